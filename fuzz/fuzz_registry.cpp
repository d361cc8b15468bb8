// The registry file reader on any bytes. A file that reads takes a change and shows it afterwards; a
// damaged file refuses the change and is left byte for byte as it was.
#include <variant>

#include "fuzz_support.hpp"
#include "platform/registry.hpp"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::text_of(data, size);
    const auto file = fuzz::scratch() / "registry";
    fuzz::write_bytes(file, bytes);
    platform::UserRegistry reg(file);

    auto got = reg.get("Software\\Orvellin\\Launcher", "InstallPath");
    (void)reg.get("software\\\\orvellin\\", "installpath");
    auto set = reg.set("Software\\Orvellin\\Fuzz", "Probe", std::uint32_t{7});
    if (!got.ok()) {
        fuzz::expect(!set.ok(), "a change was written over a damaged file");
        fuzz::expect(fuzz::read_bytes(file) == bytes, "a damaged file was changed");
        return 0;
    }
    fuzz::expect(set.ok(), "a file that reads refuses a change: " + (set.ok() ? "" : error_text(set.error())));
    auto probe = reg.get("SOFTWARE\\orvellin\\fuzz", "probe");
    fuzz::expect(probe.ok() && *probe && std::get_if<std::uint32_t>(&**probe) &&
                     std::get<std::uint32_t>(**probe) == 7,
                 "a change is not seen afterwards");
    if (got->has_value()) {
        auto again = reg.get("Software\\Orvellin\\Launcher", "InstallPath");
        fuzz::expect(again.ok() && *again == *got, "a change to another key lost a value");
    }
    return 0;
}
