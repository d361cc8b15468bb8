// The notification client against a stand-in org.freedesktop.Notifications on the session bus: what
// Notify carries, markup only where the service reads it, clicks per notification, closes, refusals.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/gtk/notifications.hpp"
#include "support/sni_watcher.hpp"

namespace orv::shell::gtk {
namespace {

constexpr const char* kXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
</interface></node>)";

using orv::testing::new_session_connection;
using orv::testing::spin_until;

struct Server {
    struct Note {
        std::string app, icon, summary, body, desktop_entry;
        std::vector<std::string> actions;
    };
    GDBusConnection* conn = new_session_connection();
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    guint reg = 0, own = 0;
    bool owned = false;
    bool markup = false;
    guint32 next = 40;
    std::vector<Note> notes;

    Server() {
        static const GDBusInterfaceVTable vt = {&Server::on_call, nullptr, nullptr, {}};
        reg = g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0],
                                                &vt, this, nullptr, nullptr);
        own = g_bus_own_name_on_connection(
            conn, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, gpointer d) { static_cast<Server*>(d)->owned = true; },
            nullptr, this, nullptr);
        spin_until([&] { return owned; });
    }
    ~Server() {
        g_bus_unown_name(own);
        g_dbus_connection_unregister_object(conn, reg);
        g_dbus_node_info_unref(info);
        g_object_unref(conn);
    }
    static void emit(GDBusConnection* c, const char* signal, GVariant* params) {
        g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", signal, params, nullptr);
        g_dbus_connection_flush_sync(c, nullptr, nullptr);
    }
    void click(guint32 id) { emit(conn, "ActionInvoked", g_variant_new("(us)", id, "default")); }
    void close(guint32 id) { emit(conn, "NotificationClosed", g_variant_new("(uu)", id, 2u)); }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* p, GDBusMethodInvocation* inv, gpointer self) {
        auto* s = static_cast<Server*>(self);
        if (std::string(method) == "GetCapabilities") {
            const gchar* with[] = {"actions", "body", "body-markup", nullptr};
            const gchar* without[] = {"actions", "body", nullptr};
            return g_dbus_method_invocation_return_value(inv,
                                                         g_variant_new("(^as)", s->markup ? with : without));
        }
        Note n;
        const gchar *app, *icon, *summary, *body;
        guint32 replaces;
        gchar** actions = nullptr;
        GVariant* hints = nullptr;
        gint32 expire;
        g_variant_get(p, "(&su&s&s&s^as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &expire);
        n.app = app, n.icon = icon, n.summary = summary, n.body = body;
        for (gchar** a = actions; a && *a; ++a) n.actions.push_back(*a);
        const gchar* entry = nullptr;
        if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
        g_strfreev(actions);
        g_variant_unref(hints);
        s->notes.push_back(n);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", s->next++));
    }
};

DbusToast toast(const std::string& body) {
    return DbusToast{"Orvellin", "/data/notification.png", "com.orvellin.launcher", "a<b&c", body};
}

TEST(DbusNotifications, CarriesTheToastShowsTextLiterallyAndRoutesClicks) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    DbusNotifications client;
    {
        // No service on the bus: the bus's own refusal is the answer.
        std::optional<Result<void>> r;
        client.show(
            toast("x"), [&](Result<void> v) { r = std::move(v); }, [] {});
        ASSERT_TRUE(spin_until([&] { return r.has_value(); }));
        ASSERT_FALSE(r->ok());
        EXPECT_NE(error_text(r->error()).find("org.freedesktop.Notifications"), std::string::npos)
            << error_text(r->error());
    }
    Server server;
    ASSERT_TRUE(server.owned);
    std::vector<int> clicks;
    auto show = [&](const std::string& body, int tag) {
        std::optional<Result<void>> r;
        client.show(
            toast(body), [&](Result<void> v) { r = std::move(v); },
            [&clicks, tag] { clicks.push_back(tag); });
        EXPECT_TRUE(spin_until([&] { return r.has_value(); }));
        EXPECT_TRUE(r && r->ok()) << (r && !r->ok() ? error_text(r->error()) : "");
    };
    show("a<b&c", 1);  // id 40
    server.markup = true;
    show("a<b&c", 2);  // id 41
    ASSERT_EQ(server.notes.size(), 2u);
    const auto& n = server.notes[0];
    EXPECT_EQ(n.app, "Orvellin");
    EXPECT_EQ(n.icon, "/data/notification.png");
    EXPECT_EQ(n.desktop_entry, "com.orvellin.launcher");
    EXPECT_EQ(n.summary, "a<b&c");
    EXPECT_EQ(n.body, "a<b&c") << "no markup read: sent as it is";
    ASSERT_FALSE(n.actions.empty());
    EXPECT_EQ(n.actions[0], "default");
    EXPECT_EQ(server.notes[1].body, "a&lt;b&amp;c") << "markup read: escaped so it shows literally";

    // Each notification its own handler, in any order; another action, an unknown id and a forged
    // sender do nothing; a closed one clicks no more.
    server.click(41);
    server.click(40);
    server.emit(server.conn, "ActionInvoked", g_variant_new("(us)", 40u, "reply"));
    server.click(99);
    GDBusConnection* other = new_session_connection();
    ASSERT_NE(other, nullptr);
    Server::emit(other, "ActionInvoked", g_variant_new("(us)", 40u, "default"));
    server.close(41);
    server.click(41);
    server.click(40);
    spin_until([&] { return clicks.size() >= 3; });
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
    EXPECT_EQ(clicks, (std::vector<int>{2, 1, 1}));
    g_object_unref(other);
}

}  // namespace
}  // namespace orv::shell::gtk
