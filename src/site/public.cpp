#include "site/public.hpp"

#include <optional>

#include "core/checks.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"

using ojson = nlohmann::ordered_json;

namespace orv::site {

namespace {

// A value that is absent or null counts as none; any other value must be a boolean.
Result<std::optional<bool>> opt_bool(const sjson::ObjectReader& r, std::string_view key) {
    ORV_TRY(const sjson::Value* v, r.find(key));
    if (!v || v->is_null()) return std::optional<bool>{};
    ORV_TRY(bool b, sjson::as_bool(r.doc(), *v));
    return std::optional<bool>(b);
}

Result<sjson::ObjectReader> object_root(const sjson::Document& doc) {
    if (!doc.root().is_object()) return sjson::type_error(doc, doc.root(), "an object");
    return sjson::ObjectReader(doc, doc.root());
}

bool has_non_space(std::string_view s) { return !text::trim_space(s).empty(); }

}  // namespace

std::string read_site_base(const catalog::CatalogSlot& catalog) {
    return catalog.read([](const catalog::Catalog* c) { return c ? c->links.website : std::string(); });
}

asio::awaitable<Result<std::string>> site_get_json(net::HttpClient http, std::string base, std::string path,
                                                   std::chrono::milliseconds limit) {
    if (base.empty()) co_return Error::msg("у каталога нет адреса сайта");
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string url = base + "/api/v1/" + path;
    ORV_CO_CHECK(require_https(url));
    net::Request rq;
    rq.url = url;
    rq.headers = {{"Accept", "application/json"}};
    rq.timeout = limit;
    auto sending = http.send(std::move(rq));
    ORV_CO_TRY(auto r, co_await std::move(sending));
    if (r.status >= 400 && r.status <= 599) co_return net::status_error(r.status, url);
    co_return std::move(r.body);
}

Result<ojson> launch_at_reply(std::string_view body) {
    ORV_TRY(auto doc, sjson::parse(body));
    ORV_TRY(auto r, object_root(doc));
    ORV_TRY(auto at, r.opt_str("launch_at"));
    if (at && has_non_space(*at)) return ojson(*at);
    return ojson(nullptr);
}

Result<ojson> realm_status_reply(std::string_view body) {
    ORV_TRY(auto doc, sjson::parse(body));
    ORV_TRY(auto r, object_root(doc));
    ORV_TRY(const sjson::Value* data, r.need("data"));
    if (!data->is_array()) return sjson::type_error(doc, *data, "a list");
    ojson out = ojson::array();
    for (const auto& item : data->items) {
        if (!item.is_object()) return sjson::type_error(doc, item, "an object");
        sjson::ObjectReader realm(doc, item);
        ORV_TRY(auto name, realm.opt_str("name"));
        ORV_TRY(auto online, opt_bool(realm, "is_online"));
        if (!name || !has_non_space(*name) || !online) continue;
        out.push_back(ojson{{"name", *name}, {"online", *online}});
    }
    return out;
}

asio::awaitable<Result<ojson>> launch_at(PublicServices s) {
    auto getting = site_get_json(s.http, read_site_base(s.catalog), "site-settings", s.tuning.json_limit);
    ORV_CO_TRY(auto body, co_await std::move(getting));
    co_return launch_at_reply(body);
}

asio::awaitable<Result<ojson>> realm_status(PublicServices s) {
    auto getting = site_get_json(s.http, read_site_base(s.catalog), "server-status", s.tuning.json_limit);
    ORV_CO_TRY(auto body, co_await std::move(getting));
    co_return realm_status_reply(body);
}

}  // namespace orv::site
