// The StatusNotifierItem tray against a stand-in watcher on the session bus: registration, a left
// click (Activate), the menu's layout and clicks, relabelling, and the icon counting as gone with
// its watcher.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>

#include "shell/gtk/tray.hpp"

namespace orv::shell::gtk {
namespace {

constexpr const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
</interface></node>)";

struct Watcher {
    GDBusConnection* conn = nullptr;
    GDBusNodeInfo* info = nullptr;
    guint reg = 0, own = 0;
    std::string item;
    bool owned = false;
};

bool spin_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(5000);
    return done();
}

GVariant* call(GDBusConnection* c, const std::string& dest, const char* path, const char* iface, const char* method,
               GVariant* params) {
    struct Out {
        GVariant* v = nullptr;
        bool done = false;
    } out;
    g_dbus_connection_call(c, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           +[](GObject* src, GAsyncResult* res, gpointer data) {
                               auto* o = static_cast<Out*>(data);
                               o->v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
                               o->done = true;
                           },
                           &out);
    spin_until([&] { return out.done; });
    return out.v;
}

std::vector<std::string> labels(GDBusConnection* c, const std::string& dest) {
    const char* none[] = {nullptr};
    GVariant* r = call(c, dest, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none));
    std::vector<std::string> out;
    if (!r) return out;
    guint rev;
    GVariant* layout;
    g_variant_get(r, "(u@(ia{sv}av))", &rev, &layout);
    GVariant* kids = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(kids); ++i) {
        GVariant* v = g_variant_get_child_value(kids, i);
        GVariant* item = g_variant_get_variant(v);
        GVariant* props = g_variant_get_child_value(item, 1);
        const char* label = nullptr;
        if (g_variant_lookup(props, "label", "&s", &label)) out.push_back(label);
        g_variant_unref(props);
        g_variant_unref(item);
        g_variant_unref(v);
    }
    g_variant_unref(kids);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
}

TEST(SniTray, RegistersAnswersClicksAndFollowsItsWatcher) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    Watcher w;
    char* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(addr, nullptr);
    w.conn = g_dbus_connection_new_for_address_sync(
        addr, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(addr);
    ASSERT_NE(w.conn, nullptr);
    w.info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vt = {
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* p,
            GDBusMethodInvocation* inv, gpointer data) {
            auto* wa = static_cast<Watcher*>(data);
            const gchar* s = nullptr;
            g_variant_get(p, "(&s)", &s);
            wa->item = s && s[0] == '/' ? sender : s;
            g_dbus_method_invocation_return_value(inv, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) -> GVariant* {
            return g_variant_new_boolean(TRUE);
        },
        nullptr,
        {}};
    w.reg = g_dbus_connection_register_object(w.conn, "/StatusNotifierWatcher", w.info->interfaces[0], &vt, &w, nullptr,
                                              nullptr);
    w.own = g_bus_own_name_on_connection(
        w.conn, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer d) { static_cast<Watcher*>(d)->owned = true; }, nullptr, &w, nullptr);
    ASSERT_TRUE(spin_until([&] { return w.owned; }));

    std::vector<TrayEvent> clicks;
    std::vector<std::string> chosen;
    TrayConfig cfg;
    cfg.id = "orvellin";
    cfg.tooltip = "Orvellin";
    cfg.icon = Icon{2, 1, {255, 0, 0, 255, 0, 255, 0, 128}};
    cfg.menu = {{"open", "Open Orvellin"}, {"quit", "Quit"}};
    cfg.on_icon = [&](const TrayEvent& e) { clicks.push_back(e); };
    cfg.on_menu = [&](const std::string& id) { chosen.push_back(id); };
    auto tray = Tray::create(cfg);
    ASSERT_TRUE(tray.ok()) << error_text(tray.error());
    ASSERT_TRUE(spin_until([&] { return !w.item.empty() && (*tray)->shown(); }));

    GVariant* r = call(w.conn, w.item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       g_variant_new("(ii)", 10, 10));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].button, TrayEvent::Button::Left);
    EXPECT_TRUE(clicks[0].up);

    EXPECT_EQ(labels(w.conn, w.item), (std::vector<std::string>{"Open Orvellin", "Quit"}));
    r = call(w.conn, w.item, "/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit"}));

    ASSERT_TRUE((*tray)->set_menu({{"open", "Открыть Orvellin"}, {"quit", "Выйти"}}).ok());
    EXPECT_EQ(labels(w.conn, w.item), (std::vector<std::string>{"Открыть Orvellin", "Выйти"}));
    r = call(w.conn, w.item, "/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    EXPECT_EQ(chosen.back(), "open");
    // dbusmenu reads "_" as a mnemonic mark: a label is sent with it doubled, so it shows as given.
    ASSERT_TRUE((*tray)->set_menu({{"open", "Open_Orvellin"}, {"quit", "Quit"}}).ok());
    EXPECT_EQ(labels(w.conn, w.item), (std::vector<std::string>{"Open__Orvellin", "Quit"}));

    // The watcher goes away: the icon is no longer shown anywhere.
    g_bus_unown_name(w.own);
    EXPECT_TRUE(spin_until([&] { return !(*tray)->shown(); }));
    tray->reset();
    g_dbus_connection_unregister_object(w.conn, w.reg);
    g_dbus_node_info_unref(w.info);
    g_object_unref(w.conn);
}

}  // namespace
}  // namespace orv::shell::gtk
