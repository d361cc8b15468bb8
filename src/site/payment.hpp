#pragma once
// Payment windows: an outside payment page in a window of its own ("payment-N"), kept to https pages
// of any host but the site's; a navigation to the site's host ends the payment and closes them all.
// The windows get no bridge and no capability, so their pages can call nothing.
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "shell/app.hpp"

namespace orv::site {

enum class PaymentClass { Site, Allowed, Forbidden };

// Site when the address and `site_base` both have a host and the two are equal (as the URL parser
// writes them: domain names in lower case); else Allowed for the schemes "https" and "about"; else
// Forbidden (plain http elsewhere, data, blob, javascript, file, an address that does not parse...).
PaymentClass classify_payment_url(std::string_view url, std::string_view site_base);

struct PaymentServices {
    shell::AppHandle app;
    std::string site_base;              // SITE_BASE
    asio::any_io_executor executor;     // where the return task runs
};

// Destroys every window labelled "payment-…" (never `main`); failures are ignored.
void close_payment_windows(const shell::AppHandle& app);

// The body of show_payment: null once the opened window is gone; a Msg when it could not be opened.
asio::awaitable<Result<nlohmann::ordered_json>> show_payment(PaymentServices s, std::string url);
// The body of close_payment: always null.
nlohmann::ordered_json close_payment(const shell::AppHandle& app);

}  // namespace orv::site
