// The update manifest reader on any bytes: the version and date parsers on the text, then the manifest
// as JSON against an old and a new running version. An update found is newer than the running version
// and names an installer; a version's text reads back as the same version.
#include <nlohmann/json.hpp>

#include "desktop/updater.hpp"
#include "fuzz_support.hpp"

using namespace orv;
using namespace orv::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    if (auto v = parse_semver(text)) {
        auto back = parse_semver(v->text());
        fuzz::expect(back && *back == *v && back->build == v->build, "a version reads differently: " + v->text());
    }
    (void)parse_rfc3339(text);

    auto manifest = nlohmann::json::parse(text, nullptr, false);
    if (manifest.is_discarded()) return 0;
    const PlatformKey platform{"linux", "x86_64", "elf"};
    for (std::string_view running : {"0.0.1", "1.0.16"}) {
        const auto current = *parse_semver(running);
        auto found = read_manifest(manifest, current, platform);
        if (!found.ok() || !*found) continue;
        const auto& u = **found;
        fuzz::expect(u.version > current, "an update not newer than " + std::string(running));
        fuzz::expect(!u.download_url.empty(), "an update without an installer address");
    }
    return 0;
}
