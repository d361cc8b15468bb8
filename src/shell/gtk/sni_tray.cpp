// StatusNotifierItem with a dbusmenu over GDBus: hosts call Activate on a left click and show our
// menu on a right click. The icon counts as shown only while a watcher with a host has it.
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "shell/gtk/tray.hpp"

namespace orv::shell::gtk {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

constexpr const char* kXml = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/><signal name="NewToolTip"/><signal name="NewStatus"><arg type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/><arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
 </interface>
</node>)XML";

// dbusmenu reads "_" as the mark of a mnemonic; a doubled one shows as itself.
std::string literal_label(const std::string& label) {
    std::string out;
    out.reserve(label.size());
    for (char c : label) {
        out.push_back(c);
        if (c == '_') out.push_back('_');
    }
    return out;
}

class SniTray final : public Tray {
public:
    SniTray(TrayConfig cfg, GDBusConnection* bus) : cfg_(std::move(cfg)), bus_(bus) {}
    ~SniTray() override {
        alive_->tray = nullptr;  // the small token stays for replies still on their way
        if (watch_) g_bus_unwatch_name(watch_);
        if (host_sub_) g_dbus_connection_signal_unsubscribe(bus_, host_sub_);
        for (guint id : reg_) g_dbus_connection_unregister_object(bus_, id);
        if (own_) g_bus_unown_name(own_);
        if (info_) g_dbus_node_info_unref(info_);
        g_object_unref(bus_);
    }

    Result<void> build() {
        GError* e = nullptr;
        info_ = g_dbus_node_info_new_for_xml(kXml, &e);
        if (!info_) {
            std::string t = e ? e->message : "";
            if (e) g_error_free(e);
            return Error::msg("описание значка в трее не прочитано: " + t);
        }
        static const GDBusInterfaceVTable vtable = {&SniTray::on_call, &SniTray::on_get, nullptr, {}};
        for (int i = 0; i < 2; ++i) {
            guint id = g_dbus_connection_register_object(bus_, i == 0 ? kItemPath : kMenuPath, info_->interfaces[i],
                                                         &vtable, this, nullptr, &e);
            if (!id) {
                std::string t = e ? e->message : "";
                if (e) g_error_free(e);
                return Error::msg("значок в трее не зарегистрирован: " + t);
            }
            reg_.push_back(id);
        }
        static std::atomic<int> counter{0};
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        own_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
        host_sub_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kWatcher, "StatusNotifierHostRegistered", nullptr,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SniTray::on_host, this, nullptr);
        // Registers again whenever a watcher (re)appears, e.g. after the panel restarts.
        watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, &SniTray::on_watcher_up,
                                                &SniTray::on_watcher_down, this, nullptr);
        return ok();
    }

    bool shown() const override { return registered_ && host_; }

    Result<void> set_menu(const std::vector<MenuItem>& items) override {
        cfg_.menu = items;
        ++revision_;
        g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                      g_variant_new("(ui)", revision_, 0), nullptr);
        return ok();
    }

private:
    GVariant* pixmaps() const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
        if (cfg_.icon && cfg_.icon->rgba.size() == static_cast<std::size_t>(cfg_.icon->width * cfg_.icon->height * 4)) {
            // ARGB32 in network byte order.
            std::vector<std::uint8_t> argb(cfg_.icon->rgba.size());
            for (std::size_t i = 0; i + 3 < argb.size(); i += 4) {
                argb[i] = cfg_.icon->rgba[i + 3];
                argb[i + 1] = cfg_.icon->rgba[i];
                argb[i + 2] = cfg_.icon->rgba[i + 1];
                argb[i + 3] = cfg_.icon->rgba[i + 2];
            }
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&b, "(ii@ay)", cfg_.icon->width, cfg_.icon->height, bytes);
        }
        return g_variant_builder_end(&b);
    }

    GVariant* item_props(int id) const {
        GVariantBuilder p;
        g_variant_builder_init(&p, G_VARIANT_TYPE("a{sv}"));
        if (id == 0) {
            g_variant_builder_add(&p, "{sv}", "children-display", g_variant_new_string("submenu"));
        } else if (id <= static_cast<int>(cfg_.menu.size())) {
            g_variant_builder_add(&p, "{sv}", "label", g_variant_new_string(literal_label(cfg_.menu[id - 1].label).c_str()));
            g_variant_builder_add(&p, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            g_variant_builder_add(&p, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&p);
    }

    GVariant* layout(int parent) const {
        GVariantBuilder kids;
        g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
        if (parent == 0)
            for (int i = 1; i <= static_cast<int>(cfg_.menu.size()); ++i) {
                GVariantBuilder none;
                g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
                g_variant_builder_add(&kids, "v", g_variant_new("(i@a{sv}av)", i, item_props(i), &none));
            }
        return g_variant_new("(i@a{sv}av)", parent, item_props(parent), &kids);
    }

    void fire_item(int id) {
        if (id >= 1 && id <= static_cast<int>(cfg_.menu.size()) && cfg_.on_menu) {
            std::string item = cfg_.menu[id - 1].id;
            cfg_.on_menu(item);
        }
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
        auto* t = static_cast<SniTray*>(self);
        std::string m = method;
        if (m == "Activate" || m == "SecondaryActivate") {
            g_dbus_method_invocation_return_value(inv, nullptr);
            TrayEvent ev;
            ev.button = m == "Activate" ? TrayEvent::Button::Left : TrayEvent::Button::Middle;
            if (t->cfg_.on_icon) t->cfg_.on_icon(ev);
            return;
        }
        if (m == "ContextMenu" || m == "Scroll") return g_dbus_method_invocation_return_value(inv, nullptr);
        if (m == "GetLayout") {
            gint parent = 0, depth = 0;
            g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
            return g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", t->revision_, t->layout(parent)));
        }
        if (m == "GetGroupProperties") {
            GVariantIter* ids = nullptr;
            g_variant_get(params, "(ai^a&s)", &ids, nullptr);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
            gint id;
            while (g_variant_iter_next(ids, "i", &id)) g_variant_builder_add(&b, "(i@a{sv})", id, t->item_props(id));
            g_variant_iter_free(ids);
            return g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
        }
        if (m == "GetProperty") {
            gint id = 0;
            const gchar* name = nullptr;
            g_variant_get(params, "(i&s)", &id, &name);
            GVariant* props = t->item_props(id);
            GVariant* v = g_variant_lookup_value(props, name, nullptr);
            g_variant_unref(g_variant_ref_sink(props));
            if (!v) v = g_variant_new_string("");
            return g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
        }
        if (m == "Event") {
            gint id = 0;
            const gchar* ev = nullptr;
            g_variant_get(params, "(i&svu)", &id, &ev, nullptr, nullptr);
            bool clicked = std::string(ev) == "clicked";
            g_dbus_method_invocation_return_value(inv, nullptr);
            if (clicked) t->fire_item(id);
            return;
        }
        if (m == "EventGroup") {
            GVariantIter* evs = nullptr;
            g_variant_get(params, "(a(isvu))", &evs);
            std::vector<int> clicked;
            gint id;
            const gchar* ev;
            GVariant* data;
            guint32 ts;
            while (g_variant_iter_next(evs, "(i&svu)", &id, &ev, &data, &ts)) {
                if (std::string(ev) == "clicked") clicked.push_back(id);
                g_variant_unref(data);
            }
            g_variant_iter_free(evs);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
            for (int c : clicked) t->fire_item(c);
            return;
        }
        if (m == "AboutToShow") return g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
        if (m == "AboutToShowGroup") {
            return g_dbus_method_invocation_return_value(
                inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                   g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        }
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* prop,
                            GError**, gpointer self) {
        auto* t = static_cast<SniTray*>(self);
        std::string p = prop;
        if (std::string(iface) == "com.canonical.dbusmenu") {
            if (p == "Version") return g_variant_new_uint32(3);
            if (p == "TextDirection") return g_variant_new_string("ltr");
            if (p == "Status") return g_variant_new_string("normal");
            return g_variant_new_strv(nullptr, 0);
        }
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(t->cfg_.id.c_str());
        if (p == "Title") return g_variant_new_string(t->cfg_.tooltip.c_str());
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconName") return g_variant_new_string("");
        if (p == "IconPixmap") return t->pixmaps();
        if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (p == "Menu") return g_variant_new_object_path(kMenuPath);
        if (p == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 t->cfg_.tooltip.c_str(), "");
        return nullptr;
    }

    static void on_watcher_up(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
        auto* t = static_cast<SniTray*>(self);
        g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", t->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                               &SniTray::on_registered, t->alive_);
        g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &SniTray::on_host_prop, t->alive_);
    }
    static void on_watcher_down(GDBusConnection*, const gchar*, gpointer self) {
        auto* t = static_cast<SniTray*>(self);
        t->registered_ = false;
        t->host_ = false;
    }
    // Async replies carry a token that outlives the tray, so a late reply never touches a freed one.
    struct Alive {
        SniTray* tray;
    };
    static void on_registered(GObject* src, GAsyncResult* res, gpointer data) {
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
        auto* a = static_cast<Alive*>(data);
        if (a->tray) a->tray->registered_ = r != nullptr;
        if (r) g_variant_unref(r);
    }
    static void on_host_prop(GObject* src, GAsyncResult* res, gpointer data) {
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
        auto* a = static_cast<Alive*>(data);
        if (!r) return;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        if (a->tray && v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) a->tray->host_ = g_variant_get_boolean(v);
        if (v) g_variant_unref(v);
        g_variant_unref(r);
    }
    static void on_host(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
        static_cast<SniTray*>(self)->host_ = true;
    }

    Alive* alive_ = new Alive{this};
    TrayConfig cfg_;
    GDBusConnection* bus_;
    GDBusNodeInfo* info_ = nullptr;
    std::vector<guint> reg_;
    guint own_ = 0, watch_ = 0, host_sub_ = 0;
    std::string name_;
    guint32 revision_ = 1;
    bool registered_ = false;
    bool host_ = false;
};

}  // namespace

// Null when no watcher is on the session bus (the caller falls back to the GTK status icon).
Result<std::unique_ptr<Tray>> make_sni_tray(const TrayConfig& cfg) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::unique_ptr<Tray>();
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean has = FALSE;
    if (owner) {
        g_variant_get(owner, "(b)", &has);
        g_variant_unref(owner);
    }
    if (!has) {
        g_object_unref(bus);
        return std::unique_ptr<Tray>();
    }
    auto t = std::make_unique<SniTray>(cfg, bus);
    ORV_CHECK(t->build());
    return std::unique_ptr<Tray>(std::move(t));
}

}  // namespace orv::shell::gtk
