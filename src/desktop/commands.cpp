#include "desktop/commands.hpp"

#include <string>

#include "desktop/desktop.hpp"

using json = nlohmann::ordered_json;

namespace orv::desktop {

Result<json> cmd_show_notification(const Toasts& toasts, const shell::Invoke& inv) {
    ORV_TRY(auto title, inv.required<std::string>("title"));
    ORV_TRY(auto body, inv.required<std::string>("body"));
    ORV_TRY(auto friend_id, inv.optional<std::uint64_t>("friend"));
    // Answered when the service has replied; the event loop goes on meanwhile.
    show_toast(toasts, inv.app(), title, body, friend_id, [r = inv.resolver()](Result<void> shown) {
        if (shown.ok()) r.resolve(nullptr);
        else r.answer(std::move(shown).error());
    });
    return json(nullptr);
}

Result<json> cmd_cancel_launcher_update(UpdateCancel& update_cancel, const shell::Invoke&) {
    update_cancel.notify_all();
    return json(nullptr);
}

Result<json> cmd_restart_launcher(const shell::Invoke& inv) {
    // Returns only when the restart failed (the lock is then ours again), or on a backend that ends
    // its loop instead of replacing the process.
    ORV_CHECK(inv.app().restart());
    return json(nullptr);
}

Result<json> cmd_tray_words(const shell::Invoke& inv) {
    ORV_TRY(auto open, inv.required<std::string>("open"));
    ORV_TRY(auto quit, inv.required<std::string>("quit"));
    auto handle = inv.app();
    const std::string tray(kTrayId);
    if (!handle.tray_exists(tray)) return json(nullptr);
    ORV_CHECK(handle.set_tray_menu(tray, build_tray_menu(open, quit)));
    return json(nullptr);
}

}  // namespace orv::desktop
