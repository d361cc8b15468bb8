#include "catalog/catalog.hpp"

#include "catalog/read_list.hpp"
#include "core/log.hpp"

namespace orv::catalog {

using sjson::Document;
using sjson::ObjectReader;
using sjson::Value;

namespace {

Result<bool> bool_or(const ObjectReader& r, std::string_view key, bool fallback) {
    ORV_TRY(const Value* v, r.find(key));
    if (!v) return fallback;
    return sjson::as_bool(r.doc(), *v);
}

Result<Localized> localized_or_empty(const ObjectReader& r, std::string_view key) {
    ORV_TRY(const Value* v, r.find(key));
    if (!v) return Localized();
    return parse_localized(r.doc(), *v);
}

Result<std::optional<Localized>> localized_or_null(const ObjectReader& r, std::string_view key) {
    ORV_TRY(const Value* v, r.find(key));
    if (!v || v->is_null()) return std::optional<Localized>();
    ORV_TRY(Localized l, parse_localized(r.doc(), *v));
    return std::optional<Localized>(std::move(l));
}

// A region map: a repeated region keeps its last list.
Result<std::unordered_map<std::string, std::vector<std::string>>> region_map(const ObjectReader& r,
                                                                             std::string_view key) {
    std::unordered_map<std::string, std::vector<std::string>> out;
    ORV_TRY(const Value* v, r.find(key));
    if (!v) return out;
    if (!v->is_object()) return sjson::type_error(r.doc(), *v, "a map");
    for (const auto& m : v->members) {
        ORV_TRY(auto list, texts(r.doc(), m.value));
        out[m.key] = std::move(list);
    }
    return out;
}

Result<Executables> parse_executables(const ObjectReader& parent) {
    ORV_TRY(const Value* v, parent.find("executable"));
    if (!v) return default_executables();
    ORV_TRY(ObjectReader r, record(parent.doc(), *v, "struct Executables"));
    Executables e;
    ORV_TRY(e.x86, text_or(r, "x86"));
    ORV_TRY(e.x64, text_or(r, "x64"));
    return e;
}

Result<Realm> parse_realm(const Document& d, const Value& v) {
    ORV_TRY(ObjectReader r, record(d, v, "struct Realm"));
    Realm x;
    ORV_TRY(x.id, r.u32("id"));
    ORV_TRY(x.name, r.str("name"));
    ORV_TRY(x.kind, text_or(r, "kind"));
    ORV_TRY(x.rate, text_or(r, "rate"));
    ORV_TRY(x.host, text_or(r, "host"));
    ORV_TRY(const Value* online, r.find("online"));
    if (online && !online->is_null()) {
        ORV_TRY(std::uint32_t n, sjson::as_u32(d, *online));
        x.online = n;
    }
    return x;
}

Result<ChangeEntry> parse_change(const Document& d, const Value& v) {
    ORV_TRY(ObjectReader r, record(d, v, "struct ChangeEntry"));
    ChangeEntry c;
    ORV_TRY(c.date, localized_or_empty(r, "date"));
    ORV_TRY(c.title, localized_or_empty(r, "title"));
    ORV_TRY(const Value* items, r.find("items"));
    if (items) {
        ORV_TRY(c.items, parse_localized_list(d, *items));
    }
    return c;
}

Result<NewsItem> parse_news_item(const Document& d, const Value& v) {
    ORV_TRY(ObjectReader r, record(d, v, "struct NewsItem"));
    NewsItem n;
    ORV_TRY(n.id, r.str("id"));
    ORV_TRY(const Value* title, r.need("title"));
    ORV_TRY(n.title, parse_localized(d, *title));
    ORV_TRY(n.category, localized_or_empty(r, "category"));
    ORV_TRY(n.date, localized_or_empty(r, "date"));
    ORV_TRY(n.image, text_or(r, "image"));
    ORV_TRY(n.url, text_or(r, "url"));
    ORV_TRY(n.excerpt, localized_or_empty(r, "excerpt"));
    return n;
}

Result<Links> parse_links(const ObjectReader& parent) {
    Links l;
    ORV_TRY(const Value* v, parent.find("links"));
    if (!v) return l;
    ORV_TRY(ObjectReader r, record(parent.doc(), *v, "struct Links"));
    ORV_TRY(l.website, text_or(r, "website"));
    ORV_TRY(l.forum, text_or(r, "forum"));
    ORV_TRY(l.discord, text_or(r, "discord"));
    ORV_TRY(l.shop, text_or(r, "shop"));
    ORV_TRY(l.account, text_or(r, "account"));
    ORV_TRY(l.bugtracker, text_or(r, "bugtracker"));
    return l;
}

Result<std::optional<Promo>> parse_promo(const ObjectReader& parent) {
    ORV_TRY(const Value* v, parent.find("promo"));
    if (!v || v->is_null()) return std::optional<Promo>();
    ORV_TRY(ObjectReader r, record(parent.doc(), *v, "struct Promo"));
    Promo p;
    ORV_TRY(const Value* text, r.need("text"));
    ORV_TRY(p.text, parse_localized(parent.doc(), *text));
    ORV_TRY(p.link_label, localized_or_empty(r, "link_label"));
    ORV_TRY(p.url, text_or(r, "url"));
    return std::optional<Promo>(std::move(p));
}

Result<Presence> parse_presence(const ObjectReader& parent) {
    Presence p;
    ORV_TRY(const Value* v, parent.find("presence"));
    if (!v) return p;
    ORV_TRY(ObjectReader r, record(parent.doc(), *v, "struct Presence"));
    ORV_TRY(p.app_id, text_or(r, "app_id"));
    ORV_TRY(p.image, text_or(r, "image"));
    return p;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json localized_list(const std::vector<Localized>& list) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& l : list) out.push_back(write_localized(l));
    return out;
}

}  // namespace

std::string_view stage_name(Stage s) {
    switch (s) {
        case Stage::ClosedBeta: return "closed_beta";
        case Stage::OpenBeta: return "open_beta";
        case Stage::Live: return "live";
        case Stage::Soon: return "soon";
        case Stage::Maintenance: return "maintenance";
    }
    return "";
}

std::optional<Stage> stage_from_name(std::string_view text) {
    for (Stage s : {Stage::ClosedBeta, Stage::OpenBeta, Stage::Live, Stage::Soon, Stage::Maintenance})
        if (stage_name(s) == text) return s;
    return std::nullopt;
}

Executables default_executables() { return {"Emf.exe", "Emf.exe"}; }

Result<std::optional<Stage>> parse_stage(const Document& d, const Value& v) {
    if (v.is_null()) return std::optional<Stage>();
    if (!v.is_string()) return sjson::type_error(d, v, "enum Stage");
    auto s = stage_from_name(v.s);
    if (!s) log::warn(log::kConfig, "unknown stage in catalog, ignoring it", {log::field("stage", v.s)});
    return s;
}

Result<std::optional<Source>> parse_source(const Document& d, const Value& v) {
    if (v.is_null()) return std::optional<Source>();
    ORV_TRY(ObjectReader r, record(d, v, "struct Source"));
    Source s;
    ORV_TRY(s.product, r.str("product"));
    ORV_TRY(s.region, text_or(r, "region", "eu"));
    ORV_TRY(s.build_config, r.str("build_config"));
    ORV_TRY(s.cdn_config, r.str("cdn_config"));
    ORV_TRY(s.tags, texts_or_empty(r, "tags"));
    return std::optional<Source>(std::move(s));
}

Result<std::vector<Realm>> parse_realms(const Document& d, const Value& v) { return read_list<Realm>(d, v, parse_realm); }

Result<std::vector<ChangeEntry>> parse_changes(const Document& d, const Value& v) {
    return read_list<ChangeEntry>(d, v, parse_change);
}

Result<std::vector<NewsItem>> parse_news_items(const Document& d, const Value& v) {
    return read_list<NewsItem>(d, v, parse_news_item);
}

Result<Game> parse_game(const Document& d, const Value& v) {
    ORV_TRY(ObjectReader r, record(d, v, "struct Game"));
    Game g;
    ORV_TRY(g.id, r.str("id"));
    ORV_TRY(g.name, r.str("name"));
    ORV_TRY(g.subtitle, localized_or_empty(r, "subtitle"));
    ORV_TRY(g.version, r.str("version"));
    ORV_TRY(const Value* cdn, r.need("cdn"));
    ORV_TRY(g.cdn, texts(d, *cdn));
    ORV_TRY(g.cdn_by_region, region_map(r, "cdn_by_region"));
    ORV_TRY(g.manifest, r.str("manifest"));
    ORV_TRY(const Value* tact, r.find("tact"));
    if (tact) {
        ORV_TRY(g.tact, parse_source(d, *tact));
    }
    ORV_TRY(const Value* realms, r.find("realms"));
    if (realms) {
        ORV_TRY(g.realms, parse_realms(d, *realms));
    }
    ORV_TRY(g.login, r.opt_str("login"));
    ORV_TRY(g.portal, r.opt_str("portal"));
    ORV_TRY(g.executable, parse_executables(r));
    ORV_TRY(g.languages, texts_or_empty(r, "languages"));
    ORV_TRY(g.icon, text_or(r, "icon"));
    ORV_TRY(g.background, text_or(r, "background"));
    ORV_TRY(g.logo, text_or(r, "logo"));
    ORV_TRY(g.card, text_or(r, "card"));
    ORV_TRY(g.video, text_or(r, "video"));
    ORV_TRY(g.accent, text_or(r, "accent"));
    ORV_TRY(const Value* changes, r.find("changes"));
    if (changes) {
        ORV_TRY(g.changes, parse_changes(d, *changes));
    }
    ORV_TRY(g.changelog_url, text_or(r, "changelog_url"));
    ORV_TRY(g.hidden, bool_or(r, "hidden", false));
    ORV_TRY(const Value* stage, r.find("stage"));
    if (stage) {
        ORV_TRY(g.stage, parse_stage(d, *stage));
    }
    ORV_TRY(g.launch_at, r.opt_str("launch_at"));
    ORV_TRY(g.stage_label, localized_or_empty(r, "stage_label"));
    ORV_TRY(g.stage_note, localized_or_empty(r, "stage_note"));
    ORV_TRY(g.tag, localized_or_null(r, "tag"));
    return g;
}

Result<Catalog> parse_catalog(std::string_view text) {
    ORV_TRY(const Document doc, sjson::parse(text));
    ORV_TRY(ObjectReader r, record(doc, doc.root(), "struct Catalog"));
    Catalog c;
    ORV_TRY(const Value* games, r.find("games"));
    if (games) {
        ORV_TRY(c.games, read_list<Game>(doc, *games, parse_game));
    }
    ORV_TRY(c.default_game, r.opt_str("default_game"));
    ORV_TRY(const Value* news, r.find("news"));
    if (news) {
        ORV_TRY(c.news, parse_news_items(doc, *news));
    }
    ORV_TRY(c.links, parse_links(r));
    ORV_TRY(c.promo, parse_promo(r));
    ORV_TRY(c.presence, parse_presence(r));
    ORV_TRY(c.region, r.opt_str("region"));
    ORV_TRY(c.live, bool_or(r, "live", false));
    return c;
}

nlohmann::ordered_json to_json(const Game& g) {
    using J = nlohmann::ordered_json;
    J by_region = J::object();
    for (const auto& [region, list] : g.cdn_by_region) by_region[region] = list;
    J tact = nullptr;
    if (g.tact) {
        tact = J::object();
        tact["product"] = g.tact->product;
        tact["region"] = g.tact->region;
        tact["build_config"] = g.tact->build_config;
        tact["cdn_config"] = g.tact->cdn_config;
        tact["tags"] = g.tact->tags;
    }
    J realms = J::array();
    for (const auto& r : g.realms) {
        J x = J::object();
        x["id"] = r.id;
        x["name"] = r.name;
        x["kind"] = r.kind;
        x["rate"] = r.rate;
        x["host"] = r.host;
        x["online"] = or_null(r.online);
        realms.push_back(std::move(x));
    }
    J changes = J::array();
    for (const auto& c : g.changes) {
        J x = J::object();
        x["date"] = write_localized(c.date);
        x["title"] = write_localized(c.title);
        x["items"] = localized_list(c.items);
        changes.push_back(std::move(x));
    }
    J out = J::object();
    out["id"] = g.id;
    out["name"] = g.name;
    out["subtitle"] = write_localized(g.subtitle);
    out["version"] = g.version;
    out["cdn"] = g.cdn;
    out["cdn_by_region"] = std::move(by_region);
    out["manifest"] = g.manifest;
    out["tact"] = std::move(tact);
    out["realms"] = std::move(realms);
    out["login"] = or_null(g.login);
    out["portal"] = or_null(g.portal);
    out["executable"] = J{{"x86", g.executable.x86}, {"x64", g.executable.x64}};
    out["languages"] = g.languages;
    out["icon"] = g.icon;
    out["background"] = g.background;
    out["logo"] = g.logo;
    out["card"] = g.card;
    out["video"] = g.video;
    out["accent"] = g.accent;
    out["changes"] = std::move(changes);
    out["changelog_url"] = g.changelog_url;
    out["hidden"] = g.hidden;
    out["stage"] = g.stage ? J(std::string(stage_name(*g.stage))) : J(nullptr);
    out["launch_at"] = or_null(g.launch_at);
    out["stage_label"] = write_localized(g.stage_label);
    out["stage_note"] = write_localized(g.stage_note);
    out["tag"] = g.tag ? write_localized(*g.tag) : J(nullptr);
    return out;
}

nlohmann::ordered_json to_json(const Catalog& c) {
    using J = nlohmann::ordered_json;
    J games = J::array();
    for (const auto& g : c.games) games.push_back(to_json(g));
    J news = J::array();
    for (const auto& n : c.news) {
        J x = J::object();
        x["id"] = n.id;
        x["title"] = write_localized(n.title);
        x["category"] = write_localized(n.category);
        x["date"] = write_localized(n.date);
        x["image"] = n.image;
        x["url"] = n.url;
        x["excerpt"] = write_localized(n.excerpt);
        news.push_back(std::move(x));
    }
    J links = J::object();
    links["website"] = c.links.website;
    links["forum"] = c.links.forum;
    links["discord"] = c.links.discord;
    links["shop"] = c.links.shop;
    links["account"] = c.links.account;
    links["bugtracker"] = c.links.bugtracker;
    J promo = nullptr;
    if (c.promo) {
        promo = J::object();
        promo["text"] = write_localized(c.promo->text);
        promo["link_label"] = write_localized(c.promo->link_label);
        promo["url"] = c.promo->url;
    }
    J out = J::object();
    out["games"] = std::move(games);
    out["default_game"] = or_null(c.default_game);
    out["news"] = std::move(news);
    out["links"] = std::move(links);
    out["promo"] = std::move(promo);
    out["presence"] = J{{"app_id", c.presence.app_id}, {"image", c.presence.image}};
    out["region"] = or_null(c.region);
    out["live"] = c.live;
    return out;
}

std::string catalog_reply(const Catalog& c) {
    // Texts were checked as UTF-8 when read; replace keeps the writer from throwing all the same.
    return to_json(c).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orv::catalog
