/*
 * Opens a payment page in a window of its own and holds the call until that window is destroyed.
 * show_payment checks the address, closes earlier payment windows, opens the new one and waits for
 * a one-shot signal tied to its destruction. Meanwhile the navigation handler classifies each
 * address, and reaching the site's own host closes the payment windows, which ends the wait. The
 * windows are recognised by their label prefix alone.
 */
#include "site/payment.hpp"

#include <atomic>
#include <cctype>
#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "core/checks.hpp"
#include "core/text.hpp"
#include "net/url.hpp"
#include "runtime/oneshot.hpp"

using ojson = nlohmann::ordered_json;

namespace orv::site {

namespace {

constexpr std::string_view kPrefix = "payment-";

// One counter for the whole run: labels are never reused, even after a window failed to open.
std::atomic<std::uint64_t> next_payment{0};

std::string payment_title(std::string_view host) { return fmt::format("{} · Orvellin", host); }

// The scheme of an address the URL parser does not take ("about:blank").
std::string scheme_of(std::string_view url) {
    // Gives an empty string when there is no colon, nothing before it, or a character there that a
    // scheme cannot have. "About:blank" gives "about".
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (char c : url.substr(0, colon))
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
    return text::ascii_lower(url.substr(0, colon));
}

bool is_payment_label(std::string_view label) { return label.size() >= kPrefix.size() && label.starts_with(kPrefix); }

// Fires the signal when the last copy goes, so a listener dropped without the destruction still answers.
struct DestroySignal {
    explicit DestroySignal(std::shared_ptr<Oneshot<bool>> s) : shot(std::move(s)) {}
    std::shared_ptr<Oneshot<bool>> shot;
    // The copies that count are those of the shared_ptr around this object; a DestroySignal copied
    // by itself would send as soon as one copy died.
    ~DestroySignal() { shot->send(true); }
};

}  // namespace

PaymentClass classify_payment_url(std::string_view url, std::string_view site_base) {
    auto parsed = net::Url::parse(url);
    auto site = net::Url::parse(site_base);
    // Tested first, because an https page on the site's host would otherwise count as Allowed.
    // Only hosts are compared, so a subdomain of the site is not Site.
    if (parsed && site && !parsed->host().empty() && !site->host().empty() && parsed->host() == site->host())
        return PaymentClass::Site;
    // An https address the parser cannot read has no host to compare, so it is not let through.
    if (parsed ? (parsed->scheme() == "https" || parsed->scheme() == "about") : scheme_of(url) == "about")
        return PaymentClass::Allowed;
    return PaymentClass::Forbidden;
}

void close_payment_windows(const shell::AppHandle& app) {
    for (const auto& w : app.windows())
        if (is_payment_label(w.label())) (void)w.destroy();
}

ojson close_payment(const shell::AppHandle& app) {
    close_payment_windows(app);
    return nullptr;
}

asio::awaitable<Result<ojson>> show_payment(PaymentServices s, std::string url) {
    ORV_CO_CHECK(require_https(url));
    auto parsed = net::Url::parse(url);
    if (!parsed) co_return Error::msg("не удалось разобрать адрес страницы оплаты: " + url);
    // Comes after the address checks, so a refused address leaves an open payment window alone.
    close_payment_windows(s.app);
    const std::string label = fmt::format("{}{}", kPrefix, next_payment.fetch_add(1));

    shell::WindowConfig cfg;
    cfg.label = label;
    cfg.url = url;
    cfg.title = payment_title(parsed->host());
    cfg.width = 1000;
    cfg.height = 720;
    cfg.min_width = 420;
    cfg.min_height = 560;
    if (s.app.get_window("main")) cfg.parent = "main";
    const std::string site = s.site_base;
    auto app = s.app;
    auto ex = s.executor;
    // The handlers run after this function has moved on, so they capture copies, not references to
    // its locals.
    cfg.on_navigation = [site, app, ex](const std::string& to) {
        switch (classify_payment_url(to, site)) {
            case PaymentClass::Allowed: return true;
            case PaymentClass::Site:
                // Not from inside the window's own handler: the windows go on the runtime.
                asio::co_spawn(ex, [app]() -> asio::awaitable<void> {
                    close_payment_windows(app);
                    co_return;
                }, asio::detached);
                return false;
            case PaymentClass::Forbidden: return false;
        }
        return false;
    };
    // A new window for the site's address is refused too, but that does not close the payment
    // windows.
    cfg.on_new_window = [site](const std::string& to) { return classify_payment_url(to, site) == PaymentClass::Allowed; };
    cfg.on_page_load = [app](const std::string& win, const std::string& loaded) {
        auto u = net::Url::parse(loaded);
        // A page without a host leaves the title as it is.
        if (!u || u->host().empty()) return;
        if (auto w = app.get_window(win)) (void)w->set_title(payment_title(u->host()));
    };

    auto opened = s.app.create_window(std::move(cfg));
    if (!opened.ok()) co_return Error::msg(fmt::format("окно оплаты не открылось: {}", error_text(opened.error())));

    auto shot = std::make_shared<Oneshot<bool>>();
    auto signal = std::make_shared<DestroySignal>(shot);
    opened->when_destroyed([signal]() mutable { signal.reset(); });
    // Leaves the listener as the only holder. If this frame kept its copy, the signal would not
    // fire and the wait below would not end.
    signal.reset();
    co_await shot->receive();
    co_return ojson(nullptr);
}

}  // namespace orv::site
