#pragma once
// Absolute addresses over curl's URL parser, read the way the URL standard reads them where the two
// differ in what decides an origin: hosts lower-cased (IDN as punycode, IPv4 and IPv6 in their
// canonical forms), default ports filled in, "\" as a path separator in http(s) references.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Curl_URL;  // curl's own handle type

namespace orv::net {

class Url {
  public:
    // An absolute address; none when it does not parse.
    static std::optional<Url> parse(std::string_view text);

    // `reference` read relative to this address: a path joins it, an absolute address stands as it is,
    // an empty reference is this address without its fragment. None when the result does not parse.
    std::optional<Url> join(std::string_view reference) const;

    const std::string& scheme() const { return scheme_; }  // lower-case
    const std::string& host() const { return host_; }      // lower-case; IPv6 in brackets; empty for none
    std::uint32_t port() const { return port_; }           // the written port, else the scheme's default
    // The whole address; a port equal to the scheme's default is left out.
    const std::string& href() const { return href_; }
    // The path as written in href (percent-encoded), "/" at least for addresses with a host.
    const std::string& path() const { return path_; }

    // A tuple origin (http, https, ws, wss, ftp with a host); others are opaque and equal nothing.
    bool has_tuple_origin() const;
    bool same_origin(const Url& other) const;

  private:
    // Normalises the host inside the handle, then reads the parts.
    static std::optional<Url> read(Curl_URL* h);
    std::string scheme_, host_, href_, path_;
    std::uint32_t port_ = 0;
};

// `reference` against `base`, kept only when it stays on the base's origin: its serialised address, or none.
std::optional<std::string> resolve_same_origin_url(const Url& base, std::string_view reference);

}  // namespace orv::net
