#pragma once
// A stand-in StatusNotifierWatcher with a host, on its own connection to the session bus: it records
// the item that registers and calls into it. Its replies arrive through the thread's default GLib
// main context, which `spin_until` turns.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace orv::testing {

inline bool spin_until(const std::function<bool()>& done, int rounds = 1000) {
    for (int i = 0; i < rounds && !done(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(5000);
    return done();
}

// A connection of its own to the session bus (not the shared one the code under test uses); null
// without a bus.
inline GDBusConnection* new_session_connection() {
    char* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!addr) return nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        addr,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(addr);
    return c;
}

class SniWatcher {
  public:
    SniWatcher() {
        conn = new_session_connection();
        if (!conn) return;
        info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vt = {&SniWatcher::on_call, &SniWatcher::on_get, nullptr, {}};
        reg_ = g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info_->interfaces[0], &vt,
                                                 this, nullptr, nullptr);
        own_ = g_bus_own_name_on_connection(
            conn, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, gpointer d) { static_cast<SniWatcher*>(d)->owned = true; },
            nullptr, this, nullptr);
        spin_until([&] { return owned; });
    }
    ~SniWatcher() {
        if (!conn) return;
        leave();
        g_dbus_connection_unregister_object(conn, reg_);
        g_dbus_node_info_unref(info_);
        g_object_unref(conn);
    }
    SniWatcher(const SniWatcher&) = delete;
    SniWatcher& operator=(const SniWatcher&) = delete;

    // The watcher goes away from the bus (as when the panel ends).
    void leave() {
        if (own_) g_bus_unown_name(own_);
        own_ = 0;
    }

    // A call into the registered item; the reply, or null on a failure or after 5 s.
    GVariant* call(const char* path, const char* iface, const char* method, GVariant* params) {
        struct Out {
            GVariant* v = nullptr;
            bool done = false;
        } out;
        g_dbus_connection_call(
            conn, item.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* src, GAsyncResult* res, gpointer data) {
                auto* o = static_cast<Out*>(data);
                o->v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
                o->done = true;
            },
            &out);
        spin_until([&] { return out.done; }, 2000);
        return out.v;
    }

    GDBusConnection* conn = nullptr;
    std::string item;  // the bus name of the registered item
    bool owned = false;

  private:
    static constexpr const char* kXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
</interface></node>)";

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* p, GDBusMethodInvocation* inv, gpointer data) {
        auto* w = static_cast<SniWatcher*>(data);
        const gchar* s = nullptr;
        g_variant_get(p, "(&s)", &s);
        w->item = s && s[0] == '/' ? sender : s;
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GError**, gpointer) {
        return g_variant_new_boolean(TRUE);
    }

    GDBusNodeInfo* info_ = nullptr;
    guint reg_ = 0, own_ = 0;
};

}  // namespace orv::testing
