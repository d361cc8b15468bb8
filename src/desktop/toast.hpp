#pragma once
// Toast notifications: raised for the page, under the program's identity; a click brings the main
// window back and, for a toast about a friend, asks the page to open that friend's chat.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/app.hpp"

namespace orv::desktop {

inline constexpr std::string_view kNoNotifier = "служба уведомлений недоступна";

// What one toast shows. Texts are shown literally.
struct ToastContent {
    std::string title;
    std::string body;
    std::filesystem::path icon;  // notification.png
};

// A notification service. `done` runs once with the service's answer; `clicked` runs for each
// activation of that toast until it closes. Either may run on any thread.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void show(ToastContent toast, std::function<void(Result<void>)> done,
                      std::function<void()> clicked) = 0;
};

// The toast state App holds.
struct Toasts {
    std::shared_ptr<Notifier> notifier;  // none: every toast fails with kNoNotifier
    std::filesystem::path icon;
};

// Shows the toast; `done` gets null's counterpart (success) once the service accepted it, else its
// error as Msg.
void show_toast(const Toasts& toasts, const shell::AppHandle& app, const std::string& title,
                const std::string& body, std::optional<std::uint64_t> friend_id,
                std::function<void(Result<void>)> done);

// The click: the main window first, then the friend's chat.
void on_toast_activated(const shell::AppHandle& app, std::optional<std::uint64_t> friend_id);

}  // namespace orv::desktop
