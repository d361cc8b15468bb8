// The StatusNotifierItem tray against a stand-in watcher on the session bus: registration, a left
// click (Activate), the menu's layout and clicks, relabelling, and the icon counting as gone with
// its watcher.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>

#include "shell/gtk/tray.hpp"
#include "support/sni_watcher.hpp"

namespace orv::shell::gtk {
namespace {

using orv::testing::SniWatcher;
using orv::testing::spin_until;

// Returns the labels of the root's direct children in menu order. A missing reply gives an empty
// list, and an item with no string label is skipped, so comparing with a full expected list
// catches a lost, renamed or reordered entry.
std::vector<std::string> labels(SniWatcher& w) {
    const char* none[] = {nullptr};
    // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for every
    // property. The ^as format takes a null-terminated array, hence the lone null.
    GVariant* r = w.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none));
    std::vector<std::string> out;
    if (!r) return out;
    guint rev;
    GVariant* layout;
    // The @ hands back the layout node as a reference of its own, which has to be released below.
    // A node is id, properties, children, so index 2 holds the children.
    g_variant_get(r, "(u@(ia{sv}av))", &rev, &layout);
    GVariant* kids = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(kids); ++i) {
        GVariant* v = g_variant_get_child_value(kids, i);
        // Children arrive as an array of variants, so each is unwrapped before its property
        // dictionary can be read at index 1.
        GVariant* item = g_variant_get_variant(v);
        GVariant* props = g_variant_get_child_value(item, 1);
        const char* label = nullptr;
        // The &s format borrows the text from props, so it must be copied into out before props is
        // released.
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
    SniWatcher w;
    ASSERT_NE(w.conn, nullptr);
    ASSERT_TRUE(w.owned);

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
    // Registration finishes asynchronously, so both sides are awaited: the watcher has recorded an
    // item and the tray counts itself as shown. The calls below need a registered item.
    ASSERT_TRUE(spin_until([&] { return !w.item.empty() && (*tray)->shown(); }));

    GVariant* r = w.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       g_variant_new("(ii)", 10, 10));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].button, TrayEvent::Button::Left);
    EXPECT_TRUE(clicks[0].up);

    EXPECT_EQ(labels(w), (std::vector<std::string>{"Open Orvellin", "Quit"}));
    // Item ids count from 1 because 0 is the root, so 2 is the second entry, quit.
    r = w.call("/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit"}));

    ASSERT_TRUE((*tray)->set_menu({{"open", "Открыть Orvellin"}, {"quit", "Выйти"}}).ok());
    EXPECT_EQ(labels(w), (std::vector<std::string>{"Открыть Orvellin", "Выйти"}));
    // After the relabelling, id 1 must mean the first entry of the new menu.
    r = w.call("/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u));
    // The reply may be null here and unref does not accept null. The proof is the next check: the
    // last choice was quit, so open can only come from this click.
    if (r) g_variant_unref(r);
    EXPECT_EQ(chosen.back(), "open");
    // dbusmenu reads "_" as a mnemonic mark: a label is sent with it doubled, so it shows as given.
    ASSERT_TRUE((*tray)->set_menu({{"open", "Open_Orvellin"}, {"quit", "Quit"}}).ok());
    EXPECT_EQ(labels(w), (std::vector<std::string>{"Open__Orvellin", "Quit"}));

    // The watcher goes away: the icon is no longer shown anywhere.
    w.leave();
    EXPECT_TRUE(spin_until([&] { return !(*tray)->shown(); }));
    tray->reset();
}

}  // namespace
}  // namespace orv::shell::gtk
