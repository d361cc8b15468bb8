#include "desktop/toast.hpp"

#include "desktop/desktop.hpp"

namespace orv::desktop {

void on_toast_activated(const shell::AppHandle& app, std::optional<std::uint64_t> friend_id) {
    show_main_window(app);
    if (friend_id) app.emit_to(std::string(kMainWindow), "notify://open-chat", *friend_id);
}

void show_toast(const Toasts& toasts, const shell::AppHandle& app, const std::string& title,
                const std::string& body, std::optional<std::uint64_t> friend_id,
                std::function<void(Result<void>)> done) {
    if (!toasts.notifier) return done(Error::msg(std::string(kNoNotifier)));
    // The service may keep the handler as long as it likes: it must not keep the application alive.
    auto clicked = [h = weak_handle(app), friend_id] {
        if (auto a = h()) on_toast_activated(*a, friend_id);
    };
    toasts.notifier->show(ToastContent{title, body, toasts.icon}, std::move(done), std::move(clicked));
}

}  // namespace orv::desktop
