#include <unistd.h>

#include "core/checks.hpp"
#include "platform/platform.hpp"

namespace orv::platform {

std::uint32_t processor_count() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) return 0;
    return static_cast<std::uint32_t>(n);
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> user_geo_region(const EnvLookup& env) {
    // The first locale variable that is set decides, as it does for the C library.
    for (const char* name : {"LC_ALL", "LC_ADDRESS", "LANG"}) {
        auto v = env(name);
        if (!v || v->empty()) continue;
        // language[_territory][.codeset][@modifier]; "C" and "POSIX" carry no territory.
        std::string_view s = *v;
        std::size_t us = s.find('_');
        if (us == std::string_view::npos) return std::nullopt;
        std::string_view terr = s.substr(us + 1);
        terr = terr.substr(0, terr.find_first_of(".@"));
        return region_code(terr);
    }
    return std::nullopt;
}

}  // namespace orv::platform
