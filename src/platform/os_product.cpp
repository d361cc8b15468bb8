/*
 * Reads the system's display name from the first os-release file that opens. os_product loads the
 * text, os_release_pretty_name finds the line, and unquote strips its quoting.
 */
#include "platform/os_product.hpp"

#include <fstream>
#include <sstream>
#include <string_view>

namespace orv::platform {

namespace {

// Shell-style value: "double quoted" with backslash escapes, 'single quoted', or bare.
std::string unquote(std::string_view v) {
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Skips the backslash and keeps what follows, so a\"b becomes a"b; a backslash at the
            // very end is kept.
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            out.push_back(v[i]);
        }
        return out;
    }
    return std::string(v);
}

}  // namespace

std::optional<std::string> os_release_pretty_name(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        constexpr std::string_view key = "PRETTY_NAME=";
        // There is no early exit, so the last matching line wins.
        if (line.rfind(key, 0) == 0) found = unquote(std::string_view(line).substr(key.size()));
    }
    return found;
}

OsProduct os_product(const std::vector<std::filesystem::path>& files) {
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        // A file that opens ends the search even if it has no PRETTY_NAME, which leaves the
        // product name unset.
        return OsProduct{std::nullopt, os_release_pretty_name(text.str())};
    }
    return {};
}

}  // namespace orv::platform
