/*
 * Builds a readable name for this computer from environment variables and the system's product
 * record. compute_device_name picks the host, corrects the product name, cleans both with
 * collapse_whitespace, joins what is left and cuts the result to length. Nothing is stored between
 * calls.
 */
#include "account/device_name.hpp"

#include <cstdint>
#include <optional>

#include "core/text.hpp"
#include "core/text.hpp"

namespace orv::account {

namespace {

// An optional "+" and decimal digits only, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps v far from wrapping: it is at most 4294967295 before the
        // next multiplication by ten.
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement is not searched again. `from`
    // must not be empty.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string first_scalars(const std::string& s, std::size_t n) {
    std::size_t at = 0;
    // Advances by whole code points, so the cut cannot split a character; a shorter string comes
    // back unchanged.
    for (std::size_t count = 0; at < s.size() && count < n; ++count) at += text::decode_utf8(s, at).len;
    return s.substr(0, at);
}

}  // namespace

std::string collapse_whitespace(std::string_view input) {
    std::string valid = text::utf8_lossy(input);
    std::string spaced;
    spaced.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        auto d = text::decode_utf8(valid, i);
        char32_t c = d.cp.value_or(0xFFFD);
        if (c <= 31 || (c >= 127 && c <= 159))
            spaced.push_back(' ');
        else
            spaced.append(valid, i, d.len);
        i += d.len;
    }
    std::string out;
    for (const auto& word : text::split_space(spaced)) {
        if (!out.empty()) out.push_back(' ');
        out += word;
    }
    return out;
}

std::string compute_device_name(const EnvLookup& env, const platform::OsProduct& product) {
    std::string host;
    if (auto v = env("COMPUTERNAME"); v && text::is_valid_utf8(*v))
        host = *v;
    else if (auto h = env("HOSTNAME"); h && text::is_valid_utf8(*h))
        host = *h;

    std::string name = product.product_name.value_or("");
    if (product.build_number) {
        auto build = parse_u32(*product.build_number);
        // This runs before the whitespace is collapsed because the pattern ends in a space:
        // "Windows 10 Pro" with build 22631 becomes "Windows 11 Pro", a bare "Windows 10" stays.
        if (build && *build >= 22000) name = replace_all(std::move(name), "Windows 10 ", "Windows 11 ");
    }

    // Emptiness is judged after cleaning, so a host of spaces alone counts as absent.
    host = collapse_whitespace(host);
    name = collapse_whitespace(name);
    std::string composed;
    if (!host.empty() && !name.empty())
        composed = host + " (" + name + ")";
    else if (!host.empty())
        composed = host;
    else if (!name.empty())
        composed = name;
    else
        composed = "Orvellin Launcher";
    return first_scalars(composed, 64);
}

}  // namespace orv::account
