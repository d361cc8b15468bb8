/*
 * Fetches the addon list of one game and turns its JSON into List, Addon and Set values.
 * fetch_addon_list goes through the catalog addresses and hands each to fetch_at, which gets the
 * document and its signature, verifies the raw body and only then parses it. read_addon_document
 * reads and validates the lists of all games, not just the wanted one, so a bad addon of another
 * game also rejects the document and the next address is tried. No state is kept between calls.
 */
#include "addons/list.hpp"

#include <fmt/format.h>

#include "catalog/builtin.hpp"
#include "catalog/load.hpp"
#include "catalog/read_list.hpp"
#include "catalog/signature.hpp"
#include "core/checks.hpp"
#include "core/strict_json.hpp"
#include "net/url.hpp"

namespace orv::addons {

using sjson::Document;
using sjson::ObjectReader;
using sjson::Value;

namespace {

using catalog::record;
using catalog::text_or;
using catalog::texts;
using catalog::texts_or_empty;

Result<Addon> read_addon(const Document& d, const Value& v) {
    ORV_TRY(ObjectReader r, record(d, v, "struct Addon"));
    Addon a;
    ORV_TRY(a.id, r.str("id"));
    ORV_TRY(a.name, r.str("name"));
    ORV_TRY(a.author, text_or(r, "author"));
    ORV_TRY(a.category, text_or(r, "category"));
    // find gives null for a missing key, so summary and features then stay empty and tested stays
    // false.
    ORV_TRY(const Value* summary, r.find("summary"));
    if (summary) {
        ORV_TRY(a.summary, catalog::parse_localized(d, *summary));
    }
    ORV_TRY(const Value* features, r.find("features"));
    if (features) {
        ORV_TRY(a.features, catalog::parse_localized_list(d, *features));
    }
    ORV_TRY(const Value* tested, r.find("tested"));
    if (tested) {
        ORV_TRY(a.tested, sjson::as_bool(d, *tested));
    }
    ORV_TRY(a.command, text_or(r, "command"));
    ORV_TRY(a.released, text_or(r, "released"));
    ORV_TRY(a.icon, r.opt_str("icon"));
    ORV_TRY(a.images, texts_or_empty(r, "images"));
    ORV_TRY(a.page, text_or(r, "page"));
    ORV_TRY(a.version, r.str("version"));
    ORV_TRY(a.url, r.str("url"));
    ORV_TRY(a.sha256, r.str("sha256"));
    ORV_TRY(a.size, r.u64("size"));
    ORV_TRY(const Value* folders, r.need("folders"));
    ORV_TRY(a.folders, texts(d, *folders));
    ORV_TRY(a.requires_, texts_or_empty(r, "requires"));
    return a;
}

// The addon ids are taken as they stand: neither this nor validate checks that the list has them.
Result<Set> read_set(const Document& d, const Value& v) {
    ORV_TRY(ObjectReader r, record(d, v, "struct Set"));
    Set s;
    ORV_TRY(s.id, r.str("id"));
    ORV_TRY(const Value* name, r.need("name"));
    ORV_TRY(s.name, catalog::parse_localized(d, *name));
    ORV_TRY(const Value* addons, r.need("addons"));
    ORV_TRY(s.addons, texts(d, *addons));
    return s;
}

// Both keys may be missing; an empty object reads as an empty list.
Result<List> read_list_record(const Document& d, const Value& v) {
    ORV_TRY(ObjectReader r, record(d, v, "struct List"));
    List l;
    ORV_TRY(const Value* addons, r.find("addons"));
    if (addons) {
        ORV_TRY(l.addons, catalog::read_list<Addon>(d, *addons, read_addon));
    }
    ORV_TRY(const Value* sets, r.find("sets"));
    if (sets) {
        ORV_TRY(l.sets, catalog::read_list<Set>(d, *sets, read_set));
    }
    return l;
}

Result<void> validate(const Addon& a) {
    ORV_CHECK(require_https(a.url));
    // An addon without folders is refused because addon_state judges by the folders: with none to
    // look for, a recorded addon would count as installed whatever is on disk.
    bool good = !a.folders.empty();
    for (const auto& f : a.folders) good = good && valid_addon_folder(f);
    if (!good) return Error::msg(fmt::format("{}: неверные папки", a.id));
    return ok();
}

// Icon and images of every addon kept only on the list's own origin.
void keep_same_origin(List& list, const net::Url& base) {
    for (auto& a : list.addons) {
        // An icon that does not resolve on the list's origin becomes none; one that does is
        // replaced by the resolved address.
        if (a.icon) a.icon = net::resolve_same_origin_url(base, *a.icon);
        // Images that do not resolve are dropped, and the others keep their order.
        std::vector<std::string> images;
        for (const auto& img : a.images)
            if (auto abs = net::resolve_same_origin_url(base, img)) images.push_back(std::move(*abs));
        a.images = std::move(images);
    }
}

asio::awaitable<Result<List>> fetch_at(net::HttpClient& http, const std::string& url,
                                       std::string_view game_id, const ListSource& source) {
    ORV_CO_CHECK(require_https(url));
    ORV_CO_TRY(std::string body, co_await catalog::get_document(http, url, source.timeout));
    ORV_CO_TRY(std::string sig, co_await catalog::fetch_signature(http, url, source.timeout));
    const std::string key =
        source.signing_key.empty() ? std::string(catalog::content_signing_key()) : source.signing_key;
    // The signature covers the exact bytes received, so the check comes before parsing, and a
    // failure leaves the body unread.
    ORV_CO_CHECK(catalog::verify_signature_with_key(body, sig, key));
    ORV_CO_TRY(List list, read_addon_document(body, game_id));
    auto base = net::Url::parse(url);
    if (!base) co_return Error::msg(fmt::format("небезопасный адрес (требуется HTTPS): {}", url));
    keep_same_origin(list, *base);
    co_return list;
}

}  // namespace

std::optional<std::string> addon_list_url(std::string_view catalog_url) {
    // For example a/b/catalog.json and a/b/ both give a/b/addons.json, while catalog.json alone
    // gives none.
    auto slash = catalog_url.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return fmt::format("{}/addons.json", catalog_url.substr(0, slash));
}

bool valid_addon_folder(std::string_view name) {
    // The leading dot rules out '.' and '..' as well as the names of the installer's staging
    // folders.
    if (name.empty() || name.front() == '.') return false;
    // The name must be a single path component; on Windows a colon would also bring in a drive or
    // a stream.
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    return sanitize_relative_path(name).has_value();
}

Result<List> read_addon_document(std::string_view body, std::string_view game_id) {
    ORV_TRY(Document doc, sjson::parse(body));
    const Value& root = doc.root();
    if (!root.is_object()) return sjson::type_error(doc, root, "a map");
    // A repeated game id: the later list replaces the earlier one, which is then neither kept nor checked.
    std::vector<std::pair<std::string_view, List>> games;
    for (const auto& m : root.members) {
        // A list that a repeated key replaces later must still read, or the whole document fails.
        ORV_TRY(List l, read_list_record(doc, m.value));
        std::erase_if(games, [&](const auto& g) { return g.first == m.key; });
        // The stored key is a view into the parsed document, so doc has to live as long as games
        // does.
        games.emplace_back(m.key, std::move(l));
    }
    for (const auto& g : games)
        for (const auto& a : g.second.addons) ORV_CHECK(validate(a));
    std::optional<List> wanted;
    for (auto& g : games)
        if (g.first == game_id) wanted = std::move(g.second);
    return wanted ? std::move(*wanted) : List{};
}

asio::awaitable<Result<List>> fetch_addon_list(net::HttpClient& http, std::string_view game_id,
                                               const ListSource& source) {
    Error last = Error::msg("список аддонов недоступен");
    const auto builtin =
        source.builtin_catalog_urls ? *source.builtin_catalog_urls : catalog::builtin_catalog_urls();
    for (const auto& catalog_url : catalog::catalog_urls(source.env, builtin)) {
        auto url = addon_list_url(catalog_url);
        // An address without '/' is skipped and leaves last as it was, so an earlier real failure
        // is still the one reported.
        if (!url) continue;
        auto r = co_await fetch_at(http, *url, game_id, source);
        if (r.ok()) co_return std::move(r).value();
        // Whatever went wrong, be it transfer, signature, parsing or validation, the next address
        // gets its turn, and only the latest error is kept.
        last = std::move(r).error();
    }
    co_return last;
}

}  // namespace orv::addons
