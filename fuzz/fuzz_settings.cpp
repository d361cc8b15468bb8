// The settings reader on any bytes: a record that reads is written as the file and as the reply, and
// both read back as the same record.
#include "core/settings.hpp"
#include "fuzz_support.hpp"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto s = read_settings_text(fuzz::text_of(data, size));
    if (!s.ok()) return 0;
    auto file = settings_file_text(*s);
    fuzz::expect(file.ok(), "a record that read cannot be written");
    auto back = read_settings_text(*file);
    fuzz::expect(back.ok() && *back == *s, "the written file reads differently: " + *file);
    auto reply = read_settings_value(nlohmann::json(settings_to_json(*s)));
    fuzz::expect(reply.ok() && *reply == *s, "the reply reads differently");
    return 0;
}
