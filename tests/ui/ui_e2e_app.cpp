// The launcher with its real page on the GTK backend, for the page's WebDriver test. Its folders come
// from the environment like the launcher's own; the opener and the folder picker answer to the test,
// and no host outside the machine is reached. With ORV_TEST_CATALOG_FILE the catalog is that file,
// served and signed by a loopback content host whose key only this program trusts.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "catalog/load.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support/content_host.hpp"
#include "ui/app_context.hpp"

using namespace orv;

namespace {

// get_catalog as the product runs it, with the test host's key in place of the built-in one.
void answer_catalog(shell::Invoke& inv, const std::string& key) {
    auto state = inv.state<app::App>();
    if (!state.ok()) {
        inv.resolver().answer(std::move(state).error());
        return;
    }
    auto a = *state;
    asio::co_spawn(
        a->runtime->executor(),
        [a, inv, key]() -> asio::awaitable<void> {
            catalog::CatalogContext ctx;
            ctx.env = a->env;
            ctx.signing_key = key;
            auto c = co_await catalog::load_catalog(a->http, a->catalog, ctx);
            inv.resolver().answer(Result<nlohmann::ordered_json>(nlohmann::ordered_json::parse(catalog::catalog_reply(c))));
        },
        asio::detached);
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<test::ContentHost> host;
    if (const char* file = std::getenv("ORV_TEST_CATALOG_FILE")) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file);
            return 2;
        }
        host = std::make_unique<test::ContentHost>();
        host->publish("/launcher/catalog.json", body.str());
        ::setenv(catalog::kCatalogUrlEnv, host->url("/launcher/catalog.json").c_str(), 1);
    }
    const std::string key = host ? host->public_key_hex() : std::string();

    auto ctx = ui::app_context();
    if (!ctx.ok()) {
        std::fprintf(stderr, "%s\n", error_text(ctx.error()).c_str());
        return shell::kBuildFailedExit;
    }
    auto b = app::make_builder(std::move(*ctx));
    b.args(std::vector<std::string>(argv, argv + argc));
    // One test-only command: the core emits an event, from another thread as its jobs do.
    b.invoke_handler([key](shell::Invoke& inv) {
        if (inv.name() == "get_catalog" && !key.empty()) return answer_catalog(inv, key), true;
        if (inv.name() != "test_emit") return app::invoke_handler(inv);
        auto event = inv.required<std::string>("event");
        if (!event.ok()) return inv.resolver().answer(std::move(event).error()), true;
        std::thread([app = inv.app(), event = *event, payload = inv.args().value("payload", nlohmann::ordered_json()),
                     r = inv.resolver()] {
            app.emit(event, payload);
            r.resolve(nullptr);
        }).detach();
        return true;
    });
    shell::gtk::Options opts;
    opts.automation = shell::gtk::automation_flag(argc, argv);
    opts.automation_name = "orvellin-test";
    if (const char* log = std::getenv("ORV_TEST_OPENER_LOG")) opts.test_opener_log = log;
    if (const char* folder = std::getenv("ORV_TEST_FOLDER")) opts.test_folder_answer = std::filesystem::path(folder);
    opts.test_outside_hosts_fail = true;
    return b.run(shell::gtk::make_backend(opts));
}
