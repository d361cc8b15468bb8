#pragma once
// A client of the desktop's notification service (org.freedesktop.Notifications on the session
// bus). Calls and their callbacks run on the GLib main context of the calling thread: the main loop
// in the product.
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace orv::shell::gtk {

struct DbusToast {
    std::string app_name;
    std::string icon;           // a file path
    std::string desktop_entry;  // the "desktop-entry" hint
    std::string summary;
    std::string body;  // shown literally, escaped where the service reads markup
};

class DbusNotifications {
  public:
    DbusNotifications();
    ~DbusNotifications();
    DbusNotifications(const DbusNotifications&) = delete;
    DbusNotifications& operator=(const DbusNotifications&) = delete;

    // `done` once the service has answered (its error's text as Msg); `clicked` on each "default"
    // action of that notification from the service itself, until the notification closes.
    void show(DbusToast toast, std::function<void(Result<void>)> done, std::function<void()> clicked);

    struct Impl;  // shared with the calls still on their way

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace orv::shell::gtk
