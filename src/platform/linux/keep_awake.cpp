#include "platform/keep_awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <optional>
#include <string_view>

namespace orv::platform {

namespace {

// A slow bus must not hold up the end of a job for long: the job waits for this thread.
constexpr int kCallTimeoutMs = 5000;

Error failure(std::string_view what, GError* e) {
    std::string text(what);
    if (e) {
        text += ": ";
        text += e->message;
        g_error_free(e);
    }
    return Error::msg(std::move(text));
}

// The inhibition lasts while logind's descriptor is open.
class InhibitorFd final : public AwakeHold {
public:
    explicit InhibitorFd(int fd) : fd_(fd) {}
    ~InhibitorFd() override { ::close(fd_); }
    InhibitorFd(const InhibitorFd&) = delete;
    InhibitorFd& operator=(const InhibitorFd&) = delete;

private:
    int fd_;
};

class Logind final : public KeepAwake {
public:
    explicit Logind(std::optional<std::string> address) : address_(std::move(address)) {}

    Result<std::unique_ptr<AwakeHold>> hold() const override {
        GError* e = nullptr;
        gchar* address = address_ ? g_strdup(address_->c_str())
                                  : g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
        if (!address) return failure("no system bus", e);
        // A connection of our own: the shared one would end the process if the bus went away.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e);
        g_free(address);
        if (!bus) return failure("bus not reachable", e);

        GUnixFDList* fds = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "Inhibit", g_variant_new("(ssss)", "sleep:idle", "Orvellin", "Идёт загрузка игры", "block"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &e);
        // The descriptor holds the inhibition on its own; the connection is not needed any more.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        if (!reply) {
            if (fds) g_object_unref(fds);
            return failure("inhibitor refused", e);
        }
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        int fd = fds ? g_unix_fd_list_get(fds, index, &e) : -1;  // a duplicate that is ours to close
        if (fds) g_object_unref(fds);
        if (fd < 0) return failure("inhibitor sent no descriptor", e);
        return std::unique_ptr<AwakeHold>(std::make_unique<InhibitorFd>(fd));
    }

private:
    std::optional<std::string> address_;  // none: the system bus
};

}  // namespace

const KeepAwake& system_keep_awake() {
    static const Logind system{std::nullopt};
    return system;
}

std::unique_ptr<KeepAwake> logind_keep_awake(std::string address) {
    return std::make_unique<Logind>(std::move(address));
}

}  // namespace orv::platform
