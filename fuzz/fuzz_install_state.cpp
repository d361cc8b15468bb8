// The install state file reader on any bytes: a state that reads is written as the file and reads
// back as the same state, and the written file is written again byte for byte.
#include "fuzz_support.hpp"
#include "install/state.hpp"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto state = install::read_install_state(fuzz::text_of(data, size));
    if (!state.ok()) return 0;
    auto file = install::write_install_state(*state);
    if (!file.ok()) return 0;  // a text the file cannot hold as Unicode is refused when saved, not read wrong
    auto back = install::read_install_state(*file);
    fuzz::expect(back.ok() && *back == *state, "the written state reads differently: " + *file);
    auto again = install::write_install_state(*back);
    fuzz::expect(again.ok() && *again == *file, "the state is written differently the second time");
    return 0;
}
