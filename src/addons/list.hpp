#pragma once
// The signed addon list: `addons.json` beside the catalog, one `List` per game id, fetched afresh for
// every addon command (nothing is cached).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "addons/state.hpp"
#include "catalog/localized.hpp"
#include "core/env.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace orv::addons {

struct Addon {
    std::string id;
    std::string name;
    std::string author;
    std::string category;
    catalog::Localized summary;
    std::vector<catalog::Localized> features;
    bool tested = false;
    std::string command;
    std::string released;
    std::optional<std::string> icon;
    std::vector<std::string> images;
    std::string page;
    std::string version;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::vector<std::string> folders;
    std::vector<std::string> requires_;  // "requires" in JSON
    bool operator==(const Addon&) const = default;
};

struct Set {
    std::string id;
    catalog::Localized name;
    std::vector<std::string> addons;
    bool operator==(const Set&) const = default;
};

struct List {
    std::vector<Addon> addons;
    std::vector<Set> sets;
    bool operator==(const List&) const = default;
};

// Where the list lies and how it is checked. The defaults are the product's; tests bring their own.
struct ListSource {
    EnvLookup env = process_env();
    std::optional<std::vector<std::string>> builtin_catalog_urls;  // none: the built-in catalog addresses
    std::string signing_key;                                       // empty: the built-in content-signing key
    std::chrono::milliseconds timeout{8'000};  // the list and its signature, each the whole request
};

// The list address beside a catalog address (up to its last '/', then "/addons.json"); none without '/'.
std::optional<std::string> addon_list_url(std::string_view catalog_url);

// The whole document: every game's list read and every addon of every game validated. The game's
// own list, or an empty one when the document has none for it.
Result<List> read_addon_document(std::string_view body, std::string_view game_id);

// A folder name as an addon may declare it: not empty, no leading '.', no '/', '\' or ':', and a
// relative path the shared check accepts.
bool valid_addon_folder(std::string_view name);

// Every list address in turn; the first whose list is signed, reads and validates wins, with icon and
// image addresses kept only on the list's own origin. Else the last failure ("список аддонов
// недоступен" when no address was usable).
asio::awaitable<Result<List>> fetch_addon_list(net::HttpClient& http, std::string_view game_id,
                                               const ListSource& source = {});

}  // namespace orv::addons
