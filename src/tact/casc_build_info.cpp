#include "tact/casc_build_info.hpp"

#include "core/fs.hpp"
#include "core/hex.hpp"

namespace orv::tact {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view before, std::string_view after) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ' ';
        out += before;
        out += p;
        out += after;
    }
    return out;
}


}  // namespace

std::string format_build_info(const catalog::Source& source, const CdnEndpoint& endpoint,
                              const std::vector<std::string>& tags, std::string_view version) {
    const std::string cells[] = {
        source.region,
        "1",
        source.build_config,
        source.cdn_config,
        "",  // Install Key
        "",  // IM Size
        endpoint.path,
        joined(endpoint.hosts, "", ""),
        joined(endpoint.hosts, "http://", "/"),
        joined(tags, "", ""),
        "",  // Armadillo
        "",  // Last Activated
        std::string(version),
        "",  // KeyRing
        source.product,
    };
    std::string out(kBuildInfoHeader);
    out += '\n';
    bool first = true;
    for (const auto& c : cells) {
        if (!first) out += '|';
        first = false;
        out += c;
    }
    out += '\n';
    return out;
}

Result<void> write_build_info(const fs::path& root, const catalog::Source& source, const CdnEndpoint& endpoint,
                              const std::vector<std::string>& tags, std::string_view version) {
    return write_file_atomic(root / ".build.info", format_build_info(source, endpoint, tags, version));
}

Result<fs::path> stored_config_path(const fs::path& root, std::string_view hash) {
    // The hash names folders and a file: only hex text may do that.
    if (hash.size() < 4 || !is_hex(hash)) return Error::msg("некорректный хеш TACT: " + std::string(hash));
    return root / "Data" / "config" / std::string(hash.substr(0, 2)) / std::string(hash.substr(2, 2)) /
           std::string(hash);
}

Result<void> store_config_file(const fs::path& root, std::string_view hash, std::string_view bytes) {
    ORV_TRY(fs::path path, stored_config_path(root, hash));
    return write_file_atomic(path, bytes);
}

}  // namespace orv::tact
