#include "net/url.hpp"

#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "core/text.hpp"

namespace orv::net {

namespace {

struct UrlHandle {
    CURLU* h = curl_url();
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
    ~UrlHandle() { curl_url_cleanup(h); }
};

std::optional<std::string> get_part(CURLU* h, CURLUPart part, unsigned flags) {
    char* p = nullptr;
    const CURLUcode rc = curl_url_get(h, part, &p, flags);
    // A failed punycode conversion still hands the name over: it is ours to free either way.
    std::unique_ptr<char, decltype(&curl_free)> owned(p, &curl_free);
    if (rc != CURLUE_OK || !p) return std::nullopt;
    return std::string(p);
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// What the URL standard does to any input first: C0 controls and spaces at both ends go, tabs and
// line breaks anywhere go.
std::string preprocess(std::string_view in) {
    while (!in.empty() && is_c0_or_space(in.front())) in.remove_prefix(1);
    while (!in.empty() && is_c0_or_space(in.back())) in.remove_suffix(1);
    std::string out;
    out.reserve(in.size());
    for (char c : in)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

bool tuple_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

std::optional<Url> Url::read(Curl_URL* h) {
    auto scheme = get_part(h, CURLUPART_SCHEME, 0);
    if (!scheme) return std::nullopt;
    Url u;
    u.scheme_ = text::unicode_lower(*scheme);
    // International names as punycode where the IDN library can convert them (it follows the C locale);
    // else the name itself, lower-cased, which compares the same way.
    auto host = get_part(h, CURLUPART_HOST, CURLU_PUNYCODE);
    if (!host) host = get_part(h, CURLUPART_HOST, 0);
    if (host) {
        u.host_ = text::unicode_lower(*host);
        if (u.host_ != *host && curl_url_set(h, CURLUPART_HOST, u.host_.c_str(), 0) != CURLUE_OK)
            return std::nullopt;
    }
    auto href = get_part(h, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!href) return std::nullopt;
    u.href_ = std::move(*href);
    if (auto path = get_part(h, CURLUPART_PATH, 0)) u.path_ = std::move(*path);
    if (auto port = get_part(h, CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        std::uint32_t p = 0;
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), p);
        if (ec != std::errc() || end != port->data() + port->size()) return std::nullopt;
        u.port_ = p;
    }
    return u;
}

std::optional<Url> Url::parse(std::string_view text) {
    std::string in = preprocess(text);
    UrlHandle h;
    if (!h.h || curl_url_set(h.h, CURLUPART_URL, in.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return read(h.h);
}

std::optional<Url> Url::join(std::string_view reference) const {
    std::string ref = preprocess(reference);
    std::string base = href_;
    // curl drops the last path segment for these two forms; the standard keeps the base's path.
    if (ref.empty() || ref.front() == '#') {
        base = base.substr(0, base.find('#'));
        ref = base + ref;
    }
    // In http(s) addresses the standard reads "\" as "/", also where it starts an authority ("\\host").
    if (tuple_scheme(scheme_))
        for (char& c : ref)
            if (c == '\\') c = '/';
    UrlHandle h;
    if (!h.h || curl_url_set(h.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(h.h, CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return read(h.h);
}

bool Url::has_tuple_origin() const { return tuple_scheme(scheme_) && !host_.empty(); }

bool Url::same_origin(const Url& other) const {
    return has_tuple_origin() && other.has_tuple_origin() && scheme_ == other.scheme_ &&
           host_ == other.host_ && port_ == other.port_;
}

std::optional<std::string> resolve_same_origin_url(const Url& base, std::string_view reference) {
    auto joined = base.join(reference);
    if (!joined || !joined->same_origin(base)) return std::nullopt;
    return joined->href();
}

}  // namespace orv::net
