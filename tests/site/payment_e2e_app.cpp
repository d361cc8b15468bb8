// A small program on the real window with the payment commands, for the WebDriver test: a loopback
// payment host (https://127.0.0.1), a site host (https://localhost) and a plain http host, whose logs
// and the program's windows the test reads through commands of its own.
#include <atomic>
#include <cstdio>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "runtime/runtime.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "site/payment.hpp"
#include "support/http_server.hpp"
#include "ui/app_context.hpp"

using namespace orv;
using namespace orv::shell;
using json = nlohmann::ordered_json;

namespace {

// Assigning the whole header list, not appending to it, leaves exactly one Content-Type whatever
// text_reply had set.
test::Reply html(std::string body) {
    test::Reply r = test::text_reply(200, std::move(body));
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return r;
}

// The payment page: it reports to its own host what it finds and what happens to what it tries.
const char* const kProbe = R"HTML(<!doctype html><title>probe</title><body><script>
const q = new URL(location.href).searchParams;
const site = q.get('site'), plain = q.get('plain');
const report = (what, v) => fetch('/report?' + new URLSearchParams({what, v: JSON.stringify(v)}));
const pause = ms => new Promise(r => setTimeout(r, ms));
(async () => {
  const h = window.webkit && window.webkit.messageHandlers;
  let asset = 'loaded';
  try { await fetch('app://localhost/index.html'); } catch (e) { asset = 'refused'; }
  await report('bridge', {orv: typeof window.__ORV__, handlers: h ? Object.keys(h).length : 0,
                          orvHandler: !!(h && h.orv), asset});
  await new Promise(done => {
    const f = document.createElement('iframe');
    f.onload = done;
    f.src = site + '/frame.html';
    document.body.appendChild(f);
  });
  await report('framed', true);
  const up = window.open('/popup.html', '_blank');
  const down = window.open(site + '/popup', '_blank');
  await report('popups', {allowed: !!up, site: !!down});
  for (const to of [plain + '/plain', 'data:text/html,<p>data', 'javascript:void(0)', 'app://localhost/index.html']) {
    try { location.href = to; } catch (e) {}
    await pause(1000);
    await report('stayed', to);
  }
  while ((await (await fetch('/go')).text()) !== 'go') await pause(100);
  location.href = site + '/return?paid=1';
})();
</script>)HTML";

// Lists the request targets of one host in logged order. The probe page puts its findings in the
// query, so the payment host's list doubles as its report: report('framed', true) shows up as
// /report?what=framed&v=true.
json targets(const test::HttpServer& s) {
    json out = json::array();
    for (const auto& rq : s.requests()) out.push_back(rq.target);
    return out;
}

}  // namespace

// Starts the three hosts, registers the commands the test calls, and runs the window until the
// program ends. Returns 101 if the context cannot be built, otherwise the exit code of the run.
int main(int argc, char** argv) {
    auto ctx = ui::app_context();
    if (!ctx.ok()) {
        std::fprintf(stderr, "%s\n", error_text(ctx.error()).c_str());
        return 101;
    }
    test::HttpServer pay(test::HttpServer::Options{.tls = true});
    test::HttpServer site(test::HttpServer::Options{.tls = true});
    test::HttpServer plain;
    // Set by the release command and read by the /go route, which may run on different threads,
    // hence atomic. The probe asks /go every 100 ms and moves on to the site's /return?paid=1 once
    // it reads "go", so the test decides when that happens.
    std::atomic<bool> go{false};
    pay.route("/probe.html", [](const test::ServerRequest&) { return html(kProbe); });
    pay.route("/popup.html", [](const test::ServerRequest&) {
        return html("<!doctype html><title>popup</title><script>fetch('/report?what=popup')</script>");
    });
    pay.route("/report", [](const test::ServerRequest&) { return test::text_reply(200, "ok"); });
    pay.route("/go", [&go](const test::ServerRequest&) { return test::text_reply(200, go ? "go" : "wait"); });
    const std::string site_base = "https://localhost:" + std::to_string(site.port());
    // A way back to the site made by the server's redirect, beside the script navigation at the
    // end of the probe. The query marks which one was taken.
    pay.route("/redirect", [site_base](const test::ServerRequest&) {
        return test::redirect_reply(site_base + "/return?via=redirect");
    });
    // Any path is answered and logged, so a frame, pop-up or return that reaches the site is
    // visible in its log, not lost as a missing page.
    site.fallback([](const test::ServerRequest&) { return html("<!doctype html><title>site</title><p>site"); });
    plain.fallback([](const test::ServerRequest&) { return html("<!doctype html><title>plain</title><p>plain"); });

    Runtime runtime(1);
    Builder b(std::move(*ctx));
    b.args(std::vector<std::string>(argv, argv + argc));
    // Returns true once a command has been taken and false for an unknown name. The comma
    // expressions answer first and then yield true.
    b.invoke_handler([&](Invoke& inv) {
        const auto& name = inv.name();
        if (name == "show_payment") {
            auto url = inv.required<std::string>("url");
            // A missing or mistyped url is answered with its own error, and no payment is started.
            if (!url.ok()) return inv.resolver().answer(std::move(url).error()), true;
            site::PaymentServices s{inv.app(), site_base, runtime.executor()};
            // The handler returns long before the payment ends, so the services, the url and the
            // resolver are captured by value. The lambda itself is passed, not its result:
            // co_spawn keeps it alive, and the captures live in the lambda, not in the coroutine
            // frame.
            asio::co_spawn(runtime.executor(), [s, url = *url, r = inv.resolver()]() -> asio::awaitable<void> {
                r.answer(co_await site::show_payment(s, url));
            }, asio::detached);
            return true;
        }
        if (name == "close_payment") return inv.resolver().resolve(site::close_payment(inv.app())), true;
        if (name == "addresses")
            return inv.resolver().resolve({{"pay", pay.url("")}, {"site", site_base}, {"plain", plain.url("")}}), true;
        if (name == "log") return inv.resolver().resolve({{"pay", targets(pay)}, {"site", targets(site)}, {"plain", targets(plain)}}), true;
        // Sets the flag before answering, so when the test gets its reply the next /go request
        // already reads "go".
        if (name == "release") return go = true, inv.resolver().resolve(nullptr), true;
        if (name == "windows") {
            json out = json::array();
            // A title or address that cannot be read is listed as an empty string, so one failing
            // window does not spoil the whole answer.
            for (const auto& w : inv.app().windows())
                out.push_back({{"label", w.label()}, {"title", w.title().ok() ? *w.title() : ""}, {"url", w.url().ok() ? *w.url() : ""}});
            return inv.resolver().resolve(out), true;
        }
        return false;
    });
    b.setup([](AppHandle& app) -> Result<void> {
        if (auto w = app.get_window("main")) (void)w->show();
        return ok();
    });
    gtk::Options opts;
    opts.automation = gtk::automation_flag(argc, argv);
    opts.automation_name = "orvellin-test";
    opts.test_outside_hosts_fail = true;
    for (const char* host : {"127.0.0.1", "localhost"}) opts.trusted_certificates.push_back({test::test_server_certificate(), host});
    int code = b.run(gtk::make_backend(opts));
    // Joined before main returns, so no payment coroutine is still running while the builder and
    // the servers are destroyed.
    runtime.stop_and_join();
    return code;
}
