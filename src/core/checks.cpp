#include "core/checks.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <curl/curl.h>

#include "core/text.hpp"
#include "platform/socket.hpp"

namespace fs = std::filesystem;

namespace orv {

namespace {

// Steps shared by the two path checks: split, drop empty and ".", refuse ".." and colons.
// A NUL ends the name for the operating system, so "..\0" would reach it as ".." and a longer
// name would be cut short: any text holding one is refused whole.
std::optional<std::vector<std::string_view>> split_parts(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/' && text[i] != '\\') continue;
        std::string_view part = text.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
        parts.push_back(part);
    }
    return parts;
}

bool starts_with_parts(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        // A trailing separator shows up as an empty last part; it names the same folder.
        if (q->empty() && std::next(q) == prefix.end()) return true;
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart what) {
    char* out = nullptr;
    if (curl_url_get(u, what, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

bool is_loopback_host(CURLU* u) {
    auto host = url_part(u, CURLUPART_HOST);
    if (!host) return false;
    if (text::iequals_ascii(*host, "localhost")) return true;
    if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
        // A zone id is no part of a URL's host; refuse rather than guess what it names.
        if (url_part(u, CURLUPART_ZONEID)) return false;
        std::string inner = host->substr(1, host->size() - 2);
        auto a6 = platform::parse_ipv6(inner);
        constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return a6 && *a6 == kLoopback6;
    }
    // curl writes every numeric IPv4 notation as four decimal numbers.
    auto a4 = platform::parse_ipv4(*host);
    return a4 && (*a4)[0] == 127;
}

// Whether the part before the path reads the same to curl, which sends the request, and to the
// URL standard, which the webview follows. The standard takes "\" for "/" in http(s) addresses,
// drops tab, CR and LF anywhere and percent-decodes the host; curl does none of these, so
// "http://evil.example\@127.0.0.1/" would be loopback to curl and evil.example to a page.
bool authority_reads_alike(std::string_view url) {
    if (url.find_first_of("\t\r\n") != std::string_view::npos) return false;
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return true;  // no scheme: refused by the parser anyway
    std::string_view rest = url.substr(colon + 1);
    std::size_t start = rest.find_first_not_of("/\\");
    if (start == std::string_view::npos) start = rest.size();
    if (rest.substr(0, start).find('\\') != std::string_view::npos) return false;
    std::string_view authority = rest.substr(start, rest.find_first_of("/?#", start) - start);
    if (authority.find('\\') != std::string_view::npos) return false;
    auto at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    return host.find('%') == std::string_view::npos;
}

}  // namespace

std::optional<fs::path> sanitize_relative_path(std::string_view text) {
    auto parts = split_parts(text);
    if (!parts || parts->empty()) return std::nullopt;
    fs::path out;
    for (auto p : *parts) out /= fs::path(std::string(p));
    return out;
}

std::optional<fs::path> safe_entry_path(const fs::path& root, std::string_view name) {
    auto parts = split_parts(name);
    if (!parts) return std::nullopt;
    fs::path out = root;
    for (auto p : *parts) out /= fs::path(std::string(p));
    for (const auto& c : out)
        if (c == "..") return std::nullopt;
    if (!starts_with_parts(out, root)) return std::nullopt;
    return out;
}

bool path_is_within(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    fs::path r = fs::canonical(root, ec);
    if (ec) return false;
    fs::path c = fs::canonical(candidate, ec);
    if (ec) return false;
    return starts_with_parts(c, r);
}

Result<void> require_https(std::string_view url) {
    auto refuse = [&] { return Error::msg("небезопасный адрес (требуется HTTPS): " + std::string(url)); };
    std::string trimmed(text::trim_space(url));
    if (trimmed.find('\0') != std::string::npos || !authority_reads_alike(trimmed)) return refuse();
    std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
    if (!u) return refuse();
    if (curl_url_set(u.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK) return refuse();
    auto scheme = url_part(u.get(), CURLUPART_SCHEME);
    if (!scheme) return refuse();
    if (text::iequals_ascii(*scheme, "https")) return ok();
    if (text::iequals_ascii(*scheme, "http") && is_loopback_host(u.get())) return ok();
    return refuse();
}

std::string sanitize_game_id(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    bool only_underscores = true;
    for (std::size_t i = 0; i < id.size();) {
        text::Decoded d = text::decode_utf8(id, i);
        i += d.len;
        char32_t c = d.cp.value_or(0xFFFD);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        out.push_back(keep ? static_cast<char>(c) : '_');
        if (keep) only_underscores = false;
    }
    if (out.empty() || only_underscores) return "game";
    return out;
}

std::optional<std::string> region_code(std::string_view in) {
    std::string_view t = text::trim_space(in);
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (t.size() != 2 || !letter(t[0]) || !letter(t[1])) return std::nullopt;
    std::string out(t);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The parts that count when two folders are compared: the prefix (drive letter upper-cased, or a UNC
// share as written), a root mark, then the named parts.
std::vector<std::string> folder_parts(std::string_view p) {
    std::vector<std::string> out;
    std::size_t i = 0;
    if (p.size() >= 2 && is_letter(p[0]) && p[1] == ':') {
        out.push_back(std::string{"disk:"} + static_cast<char>(p[0] & ~0x20));
        i = 2;
    } else if (p.size() > 2 && is_sep(p[0]) && is_sep(p[1]) && !is_sep(p[2])) {
        // \\server\share: the share is part of the prefix
        std::size_t j = 2;
        for (int part = 0; part < 2 && j < p.size(); ++part) {
            while (j < p.size() && !is_sep(p[j])) ++j;
            if (part == 0 && j < p.size()) ++j;
        }
        std::string prefix(p.substr(0, j));
        std::replace(prefix.begin(), prefix.end(), '/', '\\');
        out.push_back("unc:" + prefix);
        i = j;
    }
    if (i < p.size() && is_sep(p[i])) out.push_back("/");
    bool first = out.empty();
    while (i < p.size()) {
        while (i < p.size() && is_sep(p[i])) ++i;
        std::size_t j = i;
        while (j < p.size() && !is_sep(p[j])) ++j;
        if (j > i) {
            std::string_view part = p.substr(i, j - i);
            if (part != "." || first) out.emplace_back(part);
            first = false;
        }
        i = j;
    }
    return out;
}

}  // namespace

bool same_folder(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    return folder_parts(a) == folder_parts(b);
}

}  // namespace orv
