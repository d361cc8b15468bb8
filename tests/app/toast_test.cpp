// Toasts through the dispatcher with an in-memory notification service: the answer, the icon, and
// what a click does to the window and the page.
#include <gtest/gtest.h>

#include <limits>

#include "app_fixture.hpp"
#include "desktop/toast.hpp"

namespace orv::app::testing {
namespace {

namespace fs = std::filesystem;

// Sends toasts through the launcher's command, clicks them on the in-memory notifier and reads
// which chat events reached the main window. Toasts are addressed by the order they were shown,
// counted from 0, so an extra toast shifts the indices used later in the same test. A click takes
// effect once the shell is pumped. The remaining tests cover a refusing notifier, an absent one
// and a picture that cannot be written.
std::vector<json> chats(Launcher& l) {
    std::vector<json> out;
    for (auto& e : l.h.events("main"))
        if (e.event == "notify://open-chat") out.push_back(e.payload);
    return out;
}

TEST(Toast, AClickShowsTheWindowThenOpensThatFriendsChat) {
    Launcher l;
    l.h.set_tray_host(true);
    ASSERT_TRUE(l.start());
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::optional<json> friend_arg;  // none: the key is absent
        std::optional<json> payload;     // none: no chat event
    };
    // A null friend behaves like an absent one, while 0 is a real id and does open a chat. The
    // largest 64-bit value, 18446744073709551615, would lose digits if it passed through a double.
    const std::vector<Case> cases = {{std::nullopt, std::nullopt},
                                     {json(nullptr), std::nullopt},
                                     {json(0), json(0)},
                                     {json(max), json(max)}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        json args{{"title", "a<b&c"}, {"body", "a<b&c"}};
        if (cases[i].friend_arg) args["friend"] = *cases[i].friend_arg;
        EXPECT_TRUE(l.ok_value("show_notification", args).is_null()) << args;
        // Counted after showing and before clicking, so the difference belongs to the click alone.
        auto before = chats(l).size();
        // The loop index doubles as the toast index, because each pass shows exactly one toast on
        // a fresh notifier.
        l.notifier->click(i);
        l.h.pump();
        auto got = chats(l);
        if (!cases[i].payload) {
            EXPECT_EQ(got.size(), before) << args;
        } else {
            ASSERT_EQ(got.size(), before + 1) << args;
            // Texts are compared because JSON equality treats 0 and 0.0 as equal, while their
            // dumps differ.
            EXPECT_EQ(got.back().dump(), cases[i].payload->dump()) << "a JSON number, not a string";
        }
    }
    auto shown = l.notifier->shown();
    ASSERT_EQ(shown.size(), 4u);
    // Markup characters reach the notifier as typed, without escaping at this level.
    EXPECT_EQ(shown[0].title, "a<b&c");
    EXPECT_EQ(shown[0].body, "a<b&c");
    EXPECT_EQ(shown[0].icon, l.data_dir / "notification.png");
    EXPECT_TRUE(fs::is_regular_file(shown[0].icon));

    // Two friends, clicked in the other order and more than once: each toast keeps its own.
    l.ok_value("show_notification", {{"title", "t"}, {"body", "b"}, {"friend", 5}});
    l.ok_value("show_notification", {{"title", "t"}, {"body", "b"}, {"friend", 9}});
    const auto before = chats(l).size();
    // Four toasts came before, so friend 5 is toast 4 and friend 9 is toast 5. Clicking 5, 4, 5
    // must give 9, 5, 9.
    for (std::size_t i : {5u, 4u, 5u}) l.notifier->click(i);
    l.h.pump();
    auto got = chats(l);
    ASSERT_EQ(got.size(), before + 3);
    EXPECT_EQ(std::vector<json>(got.end() - 3, got.end()), (std::vector<json>{9, 5, 9}));

    // Hidden in the tray: the window is back and focused by the time the page hears of the chat.
    l.h.request_close("main");
    l.h.pump();
    ASSERT_FALSE(l.h.window("main")->visible);
    // Stays empty if the event never arrives, which the final comparison with true also rejects.
    std::optional<bool> shown_at_event;
    // The observer samples visibility as the event goes out; checking after the pump could not
    // tell which came first.
    l.h.set_observer([&](const shell::headless::Output& o) {
        if (o.event.event == "notify://open-chat") shown_at_event = l.h.window("main")->visible;
    });
    l.notifier->click(4);
    l.h.pump();
    // The observer holds references to locals of this test, so it is removed once the click has
    // been handled.
    l.h.set_observer(nullptr);
    EXPECT_EQ(shown_at_event, true);
    EXPECT_TRUE(l.h.window("main")->focused);
}

TEST(Toast, TheServicesRefusalIsTheAnswerAndNoServiceSaysSo) {
    Launcher l;
    ASSERT_TRUE(l.start());
    l.notifier->fail_with("The name org.freedesktop.Notifications was not provided by any .service files");
    auto r = l.call("show_notification", {{"title", "t"}, {"body", "b"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, json("The name org.freedesktop.Notifications was not provided by any .service files"));

    Launcher bare;
    // The notifier is taken away before start(), so the launcher comes up without one and the
    // command answers with a fixed text.
    bare.options.notifier = nullptr;
    ASSERT_TRUE(bare.start());
    r = bare.call("show_notification", {{"title", "t"}, {"body", "b"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, json(std::string(desktop::kNoNotifier)));
}

TEST(Toast, AFolderWhereThePictureGoesWarnsOnceAndToastsStillShow) {
    Launcher l;
    // A directory holding the picture's name makes writing the file fail, while the rest of the
    // data folder works.
    fs::create_directories(l.data_dir / "notification.png");
    ASSERT_TRUE(l.start());
    EXPECT_TRUE(l.ok_value("show_notification", {{"title", "t"}, {"body", "b"}}).is_null());
    EXPECT_EQ(l.notifier->shown().size(), 1u);
    log::flush();
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(l.data_dir / "logs", ec))
        text += orv::testing::slurp(e.path());
    std::size_t n = 0;
    // Each search resumes one character past the last hit, so repeated warnings are counted across
    // all log files joined together.
    for (auto at = text.find("notifications may go without a name"); at != std::string::npos;
         at = text.find("notifications may go without a name", at + 1))
        ++n;
    EXPECT_EQ(n, 1u) << text;
}

}  // namespace
}  // namespace orv::app::testing
