// The saved login file reader on any bytes, straight and through the file: a record that reads is
// written as the file and reads back as the same record.
#include "account/login.hpp"
#include "fuzz_support.hpp"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    auto saved = account::parse_login(text);
    const auto file = fuzz::scratch() / "account.json";
    fuzz::write_bytes(file, text);
    auto from_file = account::read_login_file(file);
    fuzz::expect(from_file == saved, "the file reads differently from its text");
    if (!saved) return 0;
    const std::string written = account::dump_login(*saved);
    auto back = account::parse_login(written);
    fuzz::expect(back == saved, "the written login reads differently: " + written);
    return 0;
}
