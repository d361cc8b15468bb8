// The readers of the site's replies on any bytes; the first byte picks the reader, the rest is the body
// (or the header value). Every reply a reader gives can be sent to the window as JSON, an excerpt stays
// within its limit, and a payment page is the https address received.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "net/url.hpp"
#include "site/actions.hpp"
#include "site/news.hpp"
#include "site/public.hpp"
#include "site/site.hpp"

using namespace orv;

namespace {

void sendable(const Result<nlohmann::ordered_json>& reply, const char* what) {
    if (!reply.ok()) return;
    try {
        (void)reply->dump();
    } catch (const std::exception& e) {
        fuzz::finding(std::string(what) + " gave a reply that cannot be sent: " + e.what());
    }
}

std::size_t scalars(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body = fuzz::text_of(data + 1, size - 1);
    switch (data[0] % 7) {
    case 0:
        sendable(site::launch_at_reply(body), "the launch date");
        break;
    case 1:
        sendable(site::realm_status_reply(body), "the realm status");
        break;
    case 2:
        sendable(site::articles_reply(body, site::ArticleKind::News, "https://site.example/", "ru"), "the news");
        sendable(site::articles_reply(body, site::ArticleKind::Changelog, "https://site.example", "en"),
                 "the changelog");
        break;
    case 3: {
        const std::string text = site::html_to_text(body);
        fuzz::expect(scalars(text) <= 161, "an excerpt over its limit: " + text);
        break;
    }
    case 4:
        (void)site::refusal_text(403, body);
        break;
    case 5:
        (void)site::too_many_requests_text(std::string(body));
        break;
    case 6: {
        auto j = nlohmann::ordered_json::parse(body, nullptr, false);
        if (j.is_discarded()) break;
        auto page = site::payment_page(j);
        if (!page.ok()) break;
        auto parsed = net::Url::parse(*page);
        fuzz::expect(parsed && parsed->scheme() == "https", "a payment page that is not https: " + *page);
        fuzz::expect(*page == j["redirect_url"].get<std::string>(), "the payment page is not the address received");
        break;
    }
    }
    return 0;
}
