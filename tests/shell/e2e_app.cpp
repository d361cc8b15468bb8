// A small program on the real window with the placeholder page, for the WebDriver test.
#include <cstdio>
#include <thread>

#include "shell/gtk/gtk_backend.hpp"
#include "support/http_server.hpp"
#include "ui/app_context.hpp"

using namespace orv;
using namespace orv::shell;

int main(int argc, char** argv) {
    auto ctx = ui::app_context();
    if (!ctx.ok()) {
        std::fprintf(stderr, "%s\n", error_text(ctx.error()).c_str());
        return 101;
    }
    // A loopback https page the app page may frame: its script reports what it could reach of the bridge.
    test::HttpServer frames(test::HttpServer::Options{.tls = true});
    frames.route("/frame.html", [](const test::ServerRequest&) {
        test::Reply r = test::text_reply(200, R"HTML(<!doctype html><script>
(async () => {
  const report = {bridge: typeof window.__ORV__ !== 'undefined', parent: 'unreachable', direct: 'no handler'};
  try { report.parent = typeof window.parent.__ORV__; } catch (e) {}
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orv;
  if (h) {
    try {
      report.direct = JSON.parse(await h.postMessage(JSON.stringify({cmd: 'echo', args: {from: 'frame'}, key: 'guess'})));
    } catch (e) { report.direct = 'threw'; }
  }
  window.parent.postMessage(report, '*');
})();
</script>)HTML");
        r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        return r;
    });
    const std::string frame_origin = frames.url("");  // https://127.0.0.1:port
    if (auto at = ctx->csp.find("frame-src "); at != std::string::npos) ctx->csp.insert(at + 10, frame_origin + " ");
    Builder b(std::move(*ctx));
    b.args(std::vector<std::string>(argv, argv + argc));
    b.single_instance({{}, [](AppHandle& app, std::vector<std::string> args, std::string) {
                           if (auto w = app.get_window("main")) {
                               (void)w->unminimize();
                               (void)w->show();
                               (void)w->set_focus();
                           }
                           app.emit_to("main", "test://second-instance", args);
                       }});
    b.dialogs().opener().process();
    b.invoke_handler([frame_origin](Invoke& inv) {
        if (inv.name() == "frame_url") {
            inv.resolver().resolve(frame_origin + "/frame.html");
            return true;
        }
        if (inv.name() == "echo") {
            inv.resolver().resolve(inv.args());
            return true;
        }
        if (inv.name() == "emit") {
            auto app = inv.app();
            auto name = inv.required<std::string>("event");
            if (!name.ok()) return inv.resolver().answer(std::move(name).error()), true;
            // From another thread, as asynchronous commands do.
            std::thread([app, name = *name, payload = inv.args().value("payload", nlohmann::ordered_json()), r = inv.resolver()] {
                app.emit(name, payload);
                r.resolve(nullptr);
            }).detach();
            return true;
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
    opts.trusted_certificates.push_back({test::test_server_certificate(), "127.0.0.1"});
    return b.run(gtk::make_backend(opts));
}
