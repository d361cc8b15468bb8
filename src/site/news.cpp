/*
 * Fetches the site's article list and turns it into small plain records. site_articles builds the
 * address from the catalog's base, sends one request and hands the body to articles_reply, which
 * parses it through read_feed, keeps the asked kind and shapes each article. A body that cannot be
 * read fails the whole reply, while an article without a usable title or slug is only skipped.
 * html_to_text makes both the excerpts and the changelog headings, so its length limit holds for
 * both.
 */
#include "site/news.hpp"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/checks.hpp"
#include "core/form.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "net/url.hpp"
#include "site/site.hpp"

using ojson = nlohmann::ordered_json;

namespace orv::site {

namespace {

// Counted in decoded characters, not bytes, and without the closing "…".
constexpr std::size_t kExcerptLimit = 160;
constexpr std::string_view kChangelogPrefix = "changelog-";

// One article as the site sends it.
struct Article {
    std::string id;  // the id as text: a string as it is, any other value as compact JSON
    std::optional<std::string> title, slug, content, image_url, published_at;
    std::string category;  // the category's name, or empty
};

// Works in one pass and does not search the text it has put in. `from` must not be empty: find
// would then match at the same place again and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(s, at, hit - at);
        out.append(to);
    }
    out.append(s, at, std::string::npos);
    s = std::move(out);
}

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    // Steps by the byte length of each character, so "Ёж", four bytes in UTF-8, counts as 2. The
    // loop needs decode_utf8 to give a length of at least 1.
    for (std::size_t i = 0; i < s.size(); ++n) i += text::decode_utf8(s, i).len;
    return n;
}

// Unsigned, negative and floating numbers stay apart, so a large integer id is not rounded through
// a double.
ojson to_json(const sjson::Value& v) {
    switch (v.kind) {
        case sjson::Kind::Null: return nullptr;
        case sjson::Kind::Bool: return v.b;
        case sjson::Kind::Unsigned: return v.u;
        case sjson::Kind::Negative: return v.i;
        case sjson::Kind::Float: return v.d;
        case sjson::Kind::String: return v.s;
        case sjson::Kind::Array: {
            ojson a = ojson::array();
            for (const auto& item : v.items) a.push_back(to_json(item));
            return a;
        }
        case sjson::Kind::Object: {
            ojson o = ojson::object();
            // If a key occurs twice, the later value replaces the earlier one.
            for (const auto& m : v.members) o[m.key] = to_json(m.value);
            return o;
        }
    }
    return nullptr;
}

Result<Article> read_article(const sjson::Document& doc, const sjson::Value& v) {
    if (!v.is_object()) return sjson::type_error(doc, v, "an object");
    sjson::ObjectReader r(doc, v);
    Article a;
    ORV_TRY(const sjson::Value* id, r.need("id"));
    // The number 42 becomes "42". The replace handler makes dump put a substitute character for
    // broken UTF-8, where the default would throw.
    a.id = id->is_string() ? id->s : to_json(*id).dump(-1, ' ', false, ojson::error_handler_t::replace);
    ORV_TRY(a.title, r.opt_str("title"));
    ORV_TRY(a.slug, r.opt_str("slug"));
    ORV_TRY(a.content, r.opt_str("content"));
    ORV_TRY(a.image_url, r.opt_str("image_url"));
    ORV_TRY(a.published_at, r.opt_str("published_at"));
    ORV_TRY(const sjson::Value* cat, r.find("category"));
    // A null category counts as absent, and an object without a name leaves the category empty;
    // another type is an error.
    if (cat && !cat->is_null()) {
        if (!cat->is_object()) return sjson::type_error(doc, *cat, "an object");
        ORV_TRY(auto name, sjson::ObjectReader(doc, *cat).opt_str("name"));
        a.category = name.value_or("");
    }
    return a;
}

// One unreadable article fails the whole list. A missing "data" gives an empty list, but a "data"
// that is null is refused, since it is not an array.
Result<std::vector<Article>> read_feed(std::string_view body) {
    ORV_TRY(auto doc, sjson::parse(body));
    if (!doc.root().is_object()) return sjson::type_error(doc, doc.root(), "an object");
    ORV_TRY(const sjson::Value* data, sjson::ObjectReader(doc, doc.root()).find("data"));
    std::vector<Article> out;
    if (!data) return out;
    if (!data->is_array()) return sjson::type_error(doc, *data, "a list");
    for (const auto& item : data->items) {
        ORV_TRY(auto a, read_article(doc, item));
        out.push_back(std::move(a));
    }
    return out;
}

// An article without a slug counts as news here; articles_reply drops it later for the missing
// slug.
bool is_changelog(const Article& a) { return a.slug && a.slug->starts_with(kChangelogPrefix); }

// A changelog entry's own heading: the first second-level heading's text becomes the title, and the
// excerpt starts after it.
void take_heading(Article& a) {
    if (!a.content) return;
    const std::string& c = *a.content;
    // Matched without the '>' so that the tag may have attributes; the match is case-sensitive. If
    // a part of the heading is missing or its text is empty, the article stays as it was.
    auto open = c.find("<h2");
    if (open == std::string::npos) return;
    auto gt = c.find('>', open);
    if (gt == std::string::npos) return;
    auto close = c.find("</h2>", gt + 1);
    if (close == std::string::npos) return;
    std::string heading = html_to_text(std::string_view(c).substr(gt + 1, close - gt - 1));
    if (heading.empty()) return;
    a.title = std::move(heading);
    // The rest starts at "</h2>" itself, which html_to_text drops like other tags. substr makes a
    // new string before the assignment replaces the one `c` refers to.
    a.content = c.substr(close);
}

// The slug goes into the link unescaped, so a character that would start a new path level, a query
// or a fragment rules it out.
bool usable_slug(const std::optional<std::string>& slug) {
    return slug && !slug->empty() && slug->find_first_of("/?#") == std::string::npos;
}

}  // namespace

std::string html_to_text(std::string_view html) {
    std::string plain;
    plain.reserve(html.size());
    bool in_tag = false;
    for (char c : html) {
        if (c == '<') {
            // The space keeps neighbours apart: "<p>a</p><p>b</p>" gives "a b", not "ab".
            plain += ' ';
            in_tag = true;
        } else if (c == '>') {
            in_tag = false;
        } else if (!in_tag) {
            plain += c;
        }
    }
    // "&amp;" must stay last: "&amp;lt;" then ends as "&lt;", while decoding it first would turn
    // it into "<". Decoding follows the tag removal, so a decoded "<" does not start a tag.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kEntities{{
        {"&nbsp;", " "}, {"&quot;", "\""}, {"&#39;", "'"}, {"&laquo;", "«"}, {"&raquo;", "»"},
        {"&mdash;", "—"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"},
    }};
    for (const auto& [from, to] : kEntities) replace_all(plain, from, to);

    std::string out;
    std::size_t chars = 0;
    for (const auto& word : text::split_space(plain)) {
        std::size_t n = scalar_count(word);
        std::size_t sep = out.empty() ? 0 : 1;
        // The cut falls between words. With 155 characters held, a word of 4 still fits
        // (155+1+4=160), and a word of 5 is replaced by "…". A first word over the limit leaves
        // "…" alone.
        if (chars + sep + n > kExcerptLimit) {
            out += "…";
            break;
        }
        if (sep) out += ' ';
        out += word;
        chars += sep + n;
    }
    return out;
}

Result<ojson> articles_reply(std::string_view body, ArticleKind kind, std::string_view base,
                             std::string_view site_lang) {
    ORV_TRY(auto articles, read_feed(body));
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // Russian pages have no language part: slug "open-day" gives /news/open-day for "ru" and
    // /fr/news/open-day for "fr".
    const std::string prefix = site_lang == "ru" ? std::string() : "/" + std::string(site_lang);
    ojson out = ojson::array();
    for (auto& a : articles) {
        if (is_changelog(a) != (kind == ArticleKind::Changelog)) continue;
        // Done before the title check, because the heading may supply a title the site left out.
        if (kind == ArticleKind::Changelog) take_heading(a);
        std::string title = a.title ? std::string(text::trim_space(*a.title)) : std::string();
        if (title.empty() || !usable_slug(a.slug)) continue;
        // value_or returns a temporary, and binding it to this reference keeps it alive to the end
        // of the iteration.
        const std::string& image = a.image_url.value_or("");
        out.push_back(ojson{
            {"id", a.id},
            {"title", title},
            {"category", a.category},
            {"image", image.starts_with("https://") ? image : std::string()},
            {"url", fmt::format("{}{}/news/{}", base, prefix, *a.slug)},
            {"excerpt", html_to_text(a.content.value_or(""))},
            {"published_at", a.published_at.value_or("")},
        });
    }
    return out;
}

asio::awaitable<Result<ojson>> site_articles(PublicServices s, ArticleKind kind, std::string lang, std::string game) {
    std::string base = read_site_base(s.catalog);
    if (base.empty()) co_return Error::msg("у каталога нет адреса сайта");
    std::string_view root = base;
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    std::string url = std::string(root) + "/api/v1/articles";
    ORV_CO_CHECK(require_https(url));
    if (!net::Url::parse(url)) co_return Error::msg("не удалось разобрать адрес сайта: " + url);
    const std::string code = site_language(lang);
    const bool news = kind == ArticleKind::News;
    url += "?" + form_encode({{"lang", code}, {"game", game}, {"kind", news ? "news" : "changelog"},
                              {"per_page", news ? "5" : "10"}});

    net::Request rq;
    rq.url = url;
    rq.headers = {{"Accept", "application/json"}};
    rq.timeout = s.tuning.articles_limit;
    auto sending = s.http.send(std::move(rq));
    ORV_CO_TRY(auto r, co_await std::move(sending));
    // Other statuses go on to the parser, so an unexpected body is then reported as a reading
    // error.
    if (r.status >= 400 && r.status <= 599) co_return net::status_error(r.status, url);
    // `code` is passed, not `lang`, so the links use the same language as the request. `base` may
    // keep its trailing slashes, since articles_reply strips them itself.
    co_return articles_reply(r.body, kind, base, code);
}

}  // namespace orv::site
