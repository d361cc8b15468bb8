/*
 * Raises desktop notifications over the session D-Bus and routes clicks on them back to the
 * callbacks given with each one. A request first connects if needed, then asks the service for its
 * capabilities, then sends the notification with the body escaped or plain to suit. The two
 * asynchronous calls hand one heap-allocated request from callback to callback, and the id in the
 * final reply becomes the key for its click handler. Replies and signals arrive through the GLib
 * main context, so it must keep running after a request is made.
 */
#include "shell/gtk/notifications.hpp"

#include <gio/gio.h>

#include <map>

namespace orv::shell::gtk {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Applies to each call separately: a service that never answers can use 10 s on the capabilities
// query and another 10 s on Notify, so the failure may be reported after about 20 s.
constexpr int kCallLimitMs = 10'000;

Error dbus_error(GError* e) {
    std::string text = "служба уведомлений не ответила";
    if (e) {
        // Drops the "GDBus.Error:name:" prefix that GLib puts before remote errors, leaving the
        // readable message.
        g_dbus_error_strip_remote_error(e);
        text = e->message;
        g_error_free(e);
    }
    return Error::msg(text);
}

}  // namespace

struct DbusNotifications::Impl {
    GDBusConnection* bus = nullptr;
    guint action_sub = 0, closed_sub = 0;
    // Each raised notification keeps its own click handler until the service says it closed.
    std::map<guint32, std::function<void()>> clicks;

    ~Impl() {
        if (!bus) return;
        // The subscriptions hold a raw pointer to this object, so they must end before it goes
        // away.
        if (action_sub) g_dbus_connection_signal_unsubscribe(bus, action_sub);
        if (closed_sub) g_dbus_connection_signal_unsubscribe(bus, closed_sub);
        g_object_unref(bus);
    }

    Result<void> connect() {
        // Repeated calls reuse the connection, which also keeps the signals from being subscribed
        // twice. After a failed attempt the pointer is still null, so the next show tries again.
        if (bus) return ok();
        GError* e = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
        if (!bus) return dbus_error(e);
        // Only the service itself may click our notifications.
        action_sub =
            g_dbus_connection_signal_subscribe(bus, kName, kName, "ActionInvoked", kPath, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_action, this, nullptr);
        closed_sub =
            g_dbus_connection_signal_subscribe(bus, kName, kName, "NotificationClosed", kPath, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_closed, this, nullptr);
        return ok();
    }

    static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* params, gpointer self) {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const gchar* key = nullptr;
        // The key is borrowed from params and must not be freed or kept past this handler.
        g_variant_get(params, "(u&s)", &id, &key);
        auto* impl = static_cast<Impl*>(self);
        auto it = impl->clicks.find(id);
        if (it == impl->clicks.end() || std::string(key) != "default") return;
        auto click = it->second;  // the handler may raise another notification meanwhile
        click();
    }

    static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* params, gpointer self) {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
        guint32 id = 0, reason = 0;
        g_variant_get(params, "(uu)", &id, &reason);
        static_cast<Impl*>(self)->clicks.erase(id);
    }
};

namespace {

struct Pending {
    // Shared ownership keeps the connection and the click map alive until the reply arrives, even
    // if the DbusNotifications object is destroyed first.
    std::shared_ptr<DbusNotifications::Impl> impl;
    DbusToast toast;
    std::function<void(Result<void>)> done;
    std::function<void()> clicked;
};

void on_notified(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
    if (!r) return p->done(dbus_error(e));
    guint32 id = 0;
    g_variant_get(r, "(u)", &id);
    g_variant_unref(r);
    // Stored before done runs, so the handler is already in place when the caller learns of
    // success.
    p->impl->clicks[id] = std::move(p->clicked);
    p->done(ok());
}

void notify(std::unique_ptr<Pending> p, bool markup) {
    std::string body = p->toast.body;
    if (markup) {
        // With markup support, "R&D" must travel as "R&amp;D"; a service without it would show the
        // entity literally, so the body then goes unescaped.
        gchar* esc = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
        body = esc;
        g_free(esc);
    }
    const gchar* actions[] = {"default", "Открыть", nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(p->toast.desktop_entry.c_str()));
    // The 0 asks for a new notification rather than replacing one, and -1 leaves the expiry time
    // to the service. Building the tuple consumes the hints builder, and the call below takes the
    // floating args.
    GVariant* args = g_variant_new("(susss^asa{sv}i)", p->toast.app_name.c_str(), 0u, p->toast.icon.c_str(),
                                   p->toast.summary.c_str(), body.c_str(), actions, &hints, -1);
    // Read before the call because p.release() empties p, and the order in which arguments are
    // evaluated is not fixed.
    GDBusConnection* bus = p->impl->bus;
    g_dbus_connection_call(bus, kName, kPath, kName, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &on_notified, p.release());
}

void on_capabilities(GObject* src, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
    if (!r) {
        // Notify itself reports whatever is wrong; without the list, no markup is assumed.
        if (e) g_error_free(e);
        return notify(std::move(p), false);
    }
    bool markup = false;
    GVariantIter* it = nullptr;
    g_variant_get(r, "(as)", &it);
    const gchar* cap = nullptr;
    // Each string points into r, so r is released only after the loop.
    while (g_variant_iter_next(it, "&s", &cap))
        if (std::string(cap) == "body-markup") markup = true;
    g_variant_iter_free(it);
    g_variant_unref(r);
    notify(std::move(p), markup);
}

}  // namespace

DbusNotifications::DbusNotifications() : impl_(std::make_shared<Impl>()) {}
DbusNotifications::~DbusNotifications() = default;

// If connecting fails, done runs before this returns; otherwise it runs later from a reply
// callback. The first connection blocks the caller.
void DbusNotifications::show(DbusToast toast, std::function<void(Result<void>)> done,
                             std::function<void()> clicked) {
    if (auto c = impl_->connect(); !c.ok()) return done(std::move(c).error());
    auto* p = new Pending{impl_, std::move(toast), std::move(done), std::move(clicked)};
    g_dbus_connection_call(impl_->bus, kName, kPath, kName, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr,
                           &on_capabilities, p);
}

}  // namespace orv::shell::gtk
