#include "catalog/load.hpp"

#include <fmt/format.h>

#include "core/checks.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace orv::catalog {

namespace {

bool is_error_status(long status) { return status >= 400 && status <= 599; }

// Invalid sequences become U+FFFD, as a lossy UTF-8 reading does.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto d = text::decode_utf8(s, i);
        if (d.cp) {
            out.append(s.substr(i, d.len));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += d.len;
    }
    return out;
}

// Every mirror and login address of every game, hidden ones included, before anything is dropped.
Result<void> check_addresses(const Catalog& c) {
    for (const auto& g : c.games) {
        for (const auto& base : g.cdn) ORV_CHECK(require_https(base));
        if (g.login) ORV_CHECK(require_https(*g.login));
    }
    return ok();
}

}  // namespace

asio::awaitable<Result<std::string>> get_document(net::HttpClient& client, const std::string& url,
                                                  std::chrono::milliseconds limit) {
    net::Request req;
    req.url = url;
    req.timeout = limit;
    ORV_CO_TRY(net::Response resp, co_await client.send(std::move(req)));
    if (is_error_status(resp.status)) co_return net::status_error(resp.status, url);
    co_return std::move(resp.body);
}

std::vector<std::string> catalog_urls(const EnvLookup& env, const std::vector<std::string>& builtin) {
    if (auto v = env(kCatalogUrlEnv); v && text::is_valid_utf8(*v) && !text::trim_space(*v).empty()) return {*v};
    return builtin;
}

std::vector<std::string> catalog_urls() { return catalog_urls(process_env(), builtin_catalog_urls()); }

asio::awaitable<Result<std::string>> fetch_signature(net::HttpClient& client, std::string_view document_url,
                                                     std::chrono::milliseconds limit) {
    std::string sig_url = fmt::format("{}.sig", document_url);
    ORV_CO_CHECK(require_https(sig_url));
    ORV_CO_TRY(std::string body, co_await get_document(client, sig_url, limit));
    co_return lossy_utf8(body);
}

asio::awaitable<Result<Catalog>> fetch_catalog_at(net::HttpClient& client, const std::string& url,
                                                  const CatalogContext& ctx) {
    ORV_CO_CHECK(require_https(url));
    ORV_CO_TRY(std::string body, co_await get_document(client, url, ctx.tuning.request_timeout));
    // Always checked: a blank key fails verification instead of switching it off.
    ORV_CO_TRY(std::string sig, co_await fetch_signature(client, url, ctx.tuning.signature_timeout));
    ORV_CO_CHECK(verify_signature_with_key(body, sig, ctx.signing_key));
    ORV_CO_TRY(Catalog c, parse_catalog(body));
    ORV_CO_CHECK(check_addresses(c));
    std::erase_if(c.games, [](const Game& g) { return g.hidden; });
    co_return c;
}

asio::awaitable<Result<RemoteCatalog>> fetch_remote_catalog(net::HttpClient& client, const CatalogContext& ctx) {
    Error last = Error::msg("каталог недоступен");
    for (const auto& url : catalog_urls(ctx.env, ctx.builtin_urls)) {
        auto r = co_await fetch_catalog_at(client, url, ctx);
        if (r.ok()) co_return RemoteCatalog{std::move(r).value(), url};
        last = std::move(r).error();
    }
    co_return last;
}

asio::awaitable<Catalog> load_catalog(net::HttpClient& client, CatalogSlot& slot, const CatalogContext& ctx) {
    Catalog c;
    auto remote = co_await fetch_remote_catalog(client, ctx);
    if (remote.ok()) {
        c = std::move(remote->catalog);
        log::info(log::kRoot, "catalog loaded from network",
                  {log::field("url", remote->url), log::field("games", c.games.size()),
                   log::field("signed", !text::trim_space(ctx.signing_key).empty())});
        c.live = true;
    } else {
        log::warn(log::kRoot, "catalog fetch failed, using the bundled copy", {log::field("error", remote.error())});
        c = builtin_catalog();
    }
    if (c.games.empty()) c = builtin_catalog();
    slot.replace(std::make_shared<const Catalog>(c));
    co_return c;
}

Result<Game> find_game(const CatalogSlot& slot, std::string_view id) {
    return slot.read([&](const Catalog* c) -> Result<Game> {
        if (!c) return Error::msg("каталог не загружен");
        for (const auto& g : c->games)
            if (g.id == id) return g;
        return Error::msg(fmt::format("игра {} не найдена", id));
    });
}

}  // namespace orv::catalog
