#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/notifications.hpp"
#include "platform/platform.hpp"
#include "ui/app_context.hpp"

namespace orv::app {

namespace {

// Toasts through the desktop's notification service on the session bus.
class SessionBusNotifier final : public desktop::Notifier {
public:
    void show(desktop::ToastContent toast, std::function<void(Result<void>)> done,
              std::function<void()> clicked) override {
        shell::gtk::DbusToast t{"Orvellin", toast.icon.string(), std::string(platform::kAppId), std::move(toast.title),
                                std::move(toast.body)};
        bus_.show(std::move(t), std::move(done), std::move(clicked));
    }

private:
    shell::gtk::DbusNotifications bus_;
};

std::shared_ptr<desktop::Notifier> session_bus_notifier() { return std::make_shared<SessionBusNotifier>(); }

}  // namespace

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::optional<Result<shell::AppContext>> context;
    if (!run_on_big_stack([&] { context = ui::app_context(); })) {
        std::fprintf(stderr, "не удалось создать поток для контекста приложения\n");
        std::abort();
    }
    if (!context->ok()) {
        std::fprintf(stderr, "контекст приложения не собран: %s\n", error_text(context->error()).c_str());
        return shell::kBuildFailedExit;
    }
    shell::gtk::Options options;
    options.automation = shell::gtk::automation_flag(argc, argv);
    SetupOptions setup;
    setup.notifier = session_bus_notifier;
    auto builder = make_builder(std::move(**context), std::move(setup));
    builder.args(std::move(args));
    return builder.run(shell::gtk::make_backend(options));
}

}  // namespace orv::app
