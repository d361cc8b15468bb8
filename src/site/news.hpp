#pragma once
// The site's articles: one public request per call, sorted into news and changelog by slug, each usable
// article turned into plain texts with a link to the website and a short excerpt of its HTML.
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "site/public.hpp"

namespace orv::site {

enum class ArticleKind { News, Changelog };

// Plain text of an HTML fragment: tags become one space each (everything after an unclosed '<' goes),
// nine entities are decoded once, white space is collapsed, and at most 160 characters are kept before
// a closing "…".
std::string html_to_text(std::string_view html);

// The reply of site_news or site_changelog for the site's body. `base` is the site base as the catalog
// gives it, `site_lang` the site language code ("ru", "fr", "en"). A body of another shape is Json.
Result<nlohmann::ordered_json> articles_reply(std::string_view body, ArticleKind kind, std::string_view base,
                                              std::string_view site_lang);

// The body of site_news (kind News) and site_changelog (kind Changelog).
asio::awaitable<Result<nlohmann::ordered_json>> site_articles(PublicServices s, ArticleKind kind, std::string lang,
                                                              std::string game);

}  // namespace orv::site
