#include "tact/config.hpp"

#include "core/text.hpp"

namespace orv::tact {

TactConfig parse_tact_config(Bytes bytes) {
    TactConfig out;
    const std::string body = text::utf8_lossy(bytes);
    std::string_view rest = body;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        line = text::trim_space(line);
        if (line.empty() || line.front() == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::vector<std::string> values = text::split_space(line.substr(eq + 1));
        if (values.empty()) continue;
        out[std::string(text::trim_space(line.substr(0, eq)))] = std::move(values);
    }
    return out;
}

std::optional<std::string> config_ekey(const TactConfig& config, std::string_view key) {
    auto it = config.find(std::string(key));
    if (it == config.end() || it->second.empty()) return std::nullopt;
    return it->second.size() == 1 ? it->second[0] : it->second[1];
}

static Result<std::string> require_key(const TactConfig& config, const char* key) {
    if (auto v = config_ekey(config, key)) return *v;
    return Error::msg(std::string("в build config нет ") + key);
}

Result<std::string> require_download_key(const TactConfig& c) { return require_key(c, "download"); }
Result<std::string> require_encoding_key(const TactConfig& c) { return require_key(c, "encoding"); }
Result<std::string> require_install_key(const TactConfig& c) { return require_key(c, "install"); }

std::optional<std::uint64_t> config_size(const TactConfig& config, std::string_view key) {
    auto text = config_ekey(config, std::string(key) + "-size");
    if (!text) return std::nullopt;
    std::string_view s = *text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string version_from_build_name(std::string_view name) {
    std::size_t at = name.find("patch");
    if (at == std::string_view::npos) return std::string(name);
    std::string_view after = name.substr(at + 5);
    std::string_view x = after.substr(0, after.find('_'));
    std::string_view before = name.substr(0, at);
    std::size_t dash = before.rfind('-');
    std::string_view y = dash == std::string_view::npos ? before : before.substr(dash + 1);
    if (x.empty() || y.empty()) return std::string(name);
    return std::string(x) + "." + std::string(y);
}

}  // namespace orv::tact
