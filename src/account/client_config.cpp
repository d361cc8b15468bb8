/*
 * Works out which host the game client should use and writes it, with the locale when that is
 * valid, into the client's text files. write_client_config is the entry: it picks a host from the
 * catalog game, passes host and language through the validators, writes the realmlist.wtf copies
 * and then calls update_config_wtf. That one reads the old Config.wtf, drops the lines it manages
 * and puts new ones at the end.
 */
#include "account/client_config.hpp"

#include <curl/curl.h>

#include <memory>
#include <system_error>
#include <vector>

#include "core/checks.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;

namespace orv::account {

namespace {

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The host of an absolute address, lower-cased as the address standard writes it; none without one.
std::optional<std::string> address_host(const std::string& address) {
    // c_str() below ends at the first NUL, so an address with one inside would be parsed only in
    // part.
    if (address.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
    std::string out = text::ascii_lower(host);
    curl_free(host);
    if (out.empty()) return std::nullopt;
    return out;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto d = text::decode_utf8(s, i);
        if (!d.cp || !text::is_unicode_space(*d.cp)) break;
        i += d.len;
    }
    return s.substr(i);
}

// A space or tab must follow the name: with locale managed, SET locale "enUS" matches, while SET
// localeX "1" stays the player's. Case counts. The size test comes first so that t[name.size()] is
// within the line.
bool is_managed_line(std::string_view line, const std::vector<std::string_view>& names) {
    std::string_view t = trim_start(line);
    if (t.substr(0, 4) != "SET ") return false;
    t.remove_prefix(4);
    for (auto name : names) {
        if (t.size() > name.size() && t.substr(0, name.size()) == name &&
            (t[name.size()] == ' ' || t[name.size()] == '\t'))
            return true;
    }
    return false;
}

// The results are views into `text`, which must outlive them. A CR is dropped only before an LF,
// and a final LF adds no empty line: "a\r\n\nb" gives "a", "" and "b", and "a\n" gives just "a".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

std::optional<std::string> validate_realm_host(std::string_view in) {
    std::string_view t = text::trim_space(in);
    if (t.empty() || t.size() > 253) return std::nullopt;
    for (char c : t) {
        // No quote, inner space or line break gets through, so the host can stand between quotes
        // in Config.wtf and on the single line of realmlist.wtf.
        bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '_';
        if (!good) return std::nullopt;
    }
    return std::string(t);
}

std::optional<std::string> validate_locale(std::string_view in) {
    std::string_view t = text::trim_space(in);
    // " enUS " gives enUS, while en-US has five bytes and gives none. With letters only, the
    // result also serves as one folder name under Data.
    if (t.size() != 4) return std::nullopt;
    for (char c : t)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    return std::string(t);
}

Result<void> update_config_wtf(const fs::path& client_folder, std::string_view host,
                               const std::optional<std::string>& locale) {
    const fs::path wtf = client_folder / "WTF";
    const fs::path file = wtf / "Config.wtf";
    std::error_code ec;
    if (!fs::is_directory(wtf, ec)) {
        fs::create_directories(wtf, ec);
        if (ec) return Error::io(ec, "create " + wtf.string());
    }
    std::string old;
    // symlink_status looks at the link itself, so a link whose target is gone goes to read_file
    // and is not treated as a missing file.
    if (fs::exists(fs::symlink_status(file, ec))) {
        ORV_TRY(old, read_file(file));
        if (!text::is_valid_utf8(old)) return Error::io(file.string() + ": stream did not contain valid UTF-8");
    }
    std::vector<std::pair<std::string_view, std::string>> managed = {{"portal", std::string(host)}};
    if (locale)
        for (std::string_view name : {"locale", "installLocale", "textLocale", "audioLocale"})
            managed.emplace_back(name, *locale);
    // Without a locale only portal is listed, so the player's locale lines stay.
    std::vector<std::string_view> names;
    for (const auto& m : managed) names.push_back(m.first);

    std::string out;
    for (auto line : split_lines(old)) {
        if (is_managed_line(line, names)) continue;
        out.append(line);
        out.push_back('\n');
    }
    // Values are written without escaping, so they must hold no quote or line break;
    // write_client_config passes validated ones.
    for (const auto& [name, value] : managed) {
        out += "SET ";
        out += name;
        out += " \"";
        out += value;
        out += "\"\n";
    }
    // Through a sibling and a rename: a crash or a full disk mid-write keeps the player's old file.
    return write_file_atomic(file, out);
}

void write_client_config(const catalog::Game& game, const fs::path& install_folder, const fs::path& client_exe,
                         std::string_view language) {
    const fs::path client_folder = client_exe.parent_path();
    if (client_folder.empty()) return;
    if (!path_is_within(install_folder, client_folder)) return;

    // The first source that yields a host wins: a portal that is not blank, the host of login,
    // then the first realm. A login without a host falls through to the realms, but a chosen host
    // that fails validation ends the call without trying the next source.
    std::optional<std::string> chosen;
    if (game.portal && !text::trim_space(*game.portal).empty()) {
        chosen = std::string(text::trim_space(*game.portal));
    } else if (auto h = game.login ? address_host(*game.login) : std::nullopt) {
        chosen = *h;
    } else if (!game.realms.empty()) {
        chosen = game.realms.front().host;
    }
    if (!chosen) return;
    auto host = validate_realm_host(*chosen);
    if (!host) return;
    auto locale = validate_locale(language);

    if (!game.portal) {
        const std::string line = "set realmlist " + *host + "\n";
        // Only folders that exist get a copy, and a failed copy is ignored so that Config.wtf is
        // still attempted.
        std::vector<fs::path> copies = {install_folder / "realmlist.wtf", install_folder / "Data" / "realmlist.wtf"};
        if (locale) copies.push_back(install_folder / "Data" / *locale / "realmlist.wtf");
        for (const auto& c : copies)
            if (is_folder(c.parent_path())) (void)write_file_atomic(c, line);
    }

    if (auto r = update_config_wtf(client_folder, *host, locale); !r.ok())
        log::warn(log::kRoot, "could not write the client's configuration", {log::field("error", r.error())});
}

}  // namespace orv::account
