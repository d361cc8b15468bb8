#pragma once
// The patch service's pipe-separated endpoint table and the address of an object on a CDN host.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace orv::tact {

struct CdnEndpoint {
    std::vector<std::string> hosts;  // in the order they are tried, no duplicates
    std::string path;                // CDN path prefix, may be empty
};

// Rows in table order, each from lower-cased column name to trimmed cell.
using PsvTable = std::vector<std::map<std::string, std::string>>;

// Never fails; the text is read as UTF-8, invalid sequences replaced.
PsvTable parse_psv_table(std::string_view text);

// A name of the content network: a hash of at least 4 hex digits, optionally followed by ".index";
// else Msg "некорректный хеш TACT: {name}".
Result<void> check_tact_name(std::string_view name);

// "/{path}/{kind}/{name[0:2]}/{name[2:4]}/{name}" after the name's hash part is checked;
// kind is "config" or "data", the name a hash, optionally followed by ".index".
Result<std::string> cdn_object_path(std::string_view path, std::string_view kind, std::string_view name);
Result<std::string> cdn_object_url(const CdnEndpoint& endpoint, std::string_view host, std::string_view kind,
                                   std::string_view name);

}  // namespace orv::tact
