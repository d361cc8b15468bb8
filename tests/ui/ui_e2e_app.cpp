// The launcher with its real page on the GTK backend, for the page's WebDriver test. Its folders and
// catalog address come from the environment like the launcher's own; the opener and the folder picker
// answer to the test, and no host outside the machine is reached.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "ui/app_context.hpp"

using namespace orv;

int main(int argc, char** argv) {
    auto ctx = ui::app_context();
    if (!ctx.ok()) {
        std::fprintf(stderr, "%s\n", error_text(ctx.error()).c_str());
        return shell::kBuildFailedExit;
    }
    auto b = app::make_builder(std::move(*ctx));
    b.args(std::vector<std::string>(argv, argv + argc));
    // One test-only command: the core emits an event, from another thread as its jobs do.
    b.invoke_handler([](shell::Invoke& inv) {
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
