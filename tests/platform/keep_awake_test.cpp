// The sleep inhibitor against a stand-in logind on the test session's bus: the hold is logind's
// descriptor, kept open until released; a refusal and a missing service or bus come back as errors.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/keep_awake.hpp"

namespace orv::platform {
namespace {

using namespace std::chrono_literals;

// Describes the one method served: four strings in, one handle out. GLib uses it to check incoming
// calls, so on_call can unpack its arguments without testing their types.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "</interface></node>";

// Owns logind's name on the bus at `address` and answers Inhibit with the write end of a pipe whose
// read end it keeps, so the test sees when every copy of the hold is closed.
class FakeLogind {
public:
    // Returns once the name is owned or refused, or after 20 seconds. On a timeout the state is
    // still Starting and owns_name() gives false, so the test fails instead of hanging.
    explicit FakeLogind(std::string address) : address_(std::move(address)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, 20s, [&] { return state_ != Starting; });
    }
    ~FakeLogind() {
        if (loop_) g_main_loop_quit(loop_);
        // The join comes before the descriptor is closed, because on_call stores it from that
        // thread.
        thread_.join();
        if (read_fd_ >= 0) ::close(read_fd_);
    }
    bool owns_name() {
        std::lock_guard lk(mu_);
        return state_ == Owning;
    }

    // What the last Inhibit asked for.
    struct Seen {
        // In the order of Inhibit's arguments.
        std::string what, who, why, mode;
    };
    // Returns a copy made under the lock, since on_call writes these strings on the loop thread.
    Seen seen() {
        std::lock_guard lk(mu_);
        return seen_;
    }

    // Set by the test and read by on_call on the loop thread, hence atomic.
    std::atomic<bool> refuse{false};
    // Read end of the pipe made for a granted Inhibit; -1 until there has been one.
    std::atomic<int> read_fd_{-1};

private:
    // Owning comes from the name-acquired callback. Failed means that there was no connection, or
    // that the name was lost or never granted.
    enum State { Starting, Owning, Failed };

    void set(State s) {
        std::lock_guard lk(mu_);
        state_ = s;
        cv_.notify_all();
    }

    // Body of the service thread: it connects, exports the object, claims the name and serves
    // calls until the destructor quits the loop.
    void run() {
        GMainContext* ctx = g_main_context_new();
        // Has to precede the registrations below: GLib delivers their callbacks to the context
        // that is the thread's default at that time, and this loop runs only this one.
        g_main_context_push_thread_default(ctx);
        loop_ = g_main_loop_new(ctx, FALSE);
        // A connection of its own instead of the process-wide shared one. The message bus flag
        // makes GLib greet the bus daemon, without which no name can be owned.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        guint owner = 0, object = 0;
        if (bus) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeLogind::on_call, nullptr, nullptr, {}};
            // Exported before the name is requested, so a client that sees the name owned also
            // finds the object behind it.
            object = g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
            // The registration keeps its own reference to the interface description.
            g_dbus_node_info_unref(node);
            // Without queueing, a name already taken is reported through the second callback at
            // once, so the constructor does not sit out its timeout.
            owner = g_bus_own_name_on_connection(
                bus, "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                [](GDBusConnection*, const gchar*, gpointer self) {
                    static_cast<FakeLogind*>(self)->set(Owning);
                },
                [](GDBusConnection*, const gchar*, gpointer self) {
                    static_cast<FakeLogind*>(self)->set(Failed);
                },
                this, nullptr);
            g_main_loop_run(loop_);
            // Taken down in reverse order: the name goes first, then the object, then the
            // connection that carried both.
            g_bus_unown_name(owner);
            g_dbus_connection_unregister_object(bus, object);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        } else {
            set(Failed);
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    // Answers Inhibit on the loop thread: it records the request, then either refuses or hands
    // over the write end of a new pipe.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
        auto* self = static_cast<FakeLogind*>(data);
        const gchar *what, *who, *why, *mode;
        // The & formats borrow pointers into params, so nothing is freed here; Seen copies the
        // text.
        g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
        {
            std::lock_guard lk(self->mu_);
            self->seen_ = {what, who, why, mode};
        }
        if (self->refuse) {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Permission denied");
            return;
        }
        int ends[2];
        if (::pipe(ends) != 0) {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "no pipe");
            return;
        }
        // Stored before the reply is sent, so the test finds it as soon as hold() returns.
        self->read_fd_ = ends[0];
        GUnixFDList* fds = g_unix_fd_list_new();
        // The handle in the reply is an index into this list, not a descriptor number; the first
        // one appended gets 0.
        const gint index = g_unix_fd_list_append(fds, ends[1], nullptr);
        ::close(ends[1]);  // the list holds its own copy
        g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", index), fds);
        g_object_unref(fds);
    }

    std::string address_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mu_;
    std::condition_variable cv_;
    State state_ = Starting;
    Seen seen_;
};

// The other end of the hold: closed by everyone once poll reports a hang-up.
bool closed_within(int fd, int ms) {
    // Nobody writes to the pipe, so it wakes only when the last write end closes. A timeout makes
    // poll return 0 and the answer false.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & (POLLHUP | POLLIN)) != 0;
}

// One test only: the stand-in owns a well-known name, which parallel test processes would fight over.
TEST(KeepAwake, LogindHoldsUntilReleasedAndReportsWhyNot) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";

    // Making the inhibitor gives no error for a bad address; the failure is reported by hold().
    auto nowhere = logind_keep_awake("unix:path=/nonexistent/orv-bus");
    auto unreachable = nowhere->hold();
    ASSERT_FALSE(unreachable.ok());
    EXPECT_NE(error_text(unreachable.error()).find("bus not reachable"), std::string::npos);

    // The same inhibitor is used before the service exists, while it grants and when it refuses,
    // so a failed hold must not spoil later ones.
    auto inhibitor = logind_keep_awake(address);
    auto unknown = inhibitor->hold();
    ASSERT_FALSE(unknown.ok()) << "nobody owns logind's name on this bus yet";
    EXPECT_NE(error_text(unknown.error()).find("inhibitor refused"), std::string::npos);

    FakeLogind logind(address);
    ASSERT_TRUE(logind.owns_name());
    {
        // The inner scope is the lifetime of the hold: leaving it is the release.
        auto held = inhibitor->hold();
        ASSERT_TRUE(held.ok()) << error_text(held.error());
        auto asked = logind.seen();
        EXPECT_EQ(asked.what, "sleep:idle");
        EXPECT_EQ(asked.mode, "block");
        EXPECT_FALSE(asked.who.empty());
        EXPECT_FALSE(asked.why.empty());
        ASSERT_GE(logind.read_fd_, 0);
        EXPECT_FALSE(closed_within(logind.read_fd_, 0)) << "the hold keeps logind's descriptor open";
    }
    // Waits up to ten seconds, as other copies of the descriptor may be closed slightly later on
    // other threads.
    EXPECT_TRUE(closed_within(logind.read_fd_, 10000)) << "releasing closes it";

    logind.refuse = true;
    auto refused = inhibitor->hold();
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(error_text(refused.error()).find("Permission denied"), std::string::npos);
}

}  // namespace
}  // namespace orv::platform
