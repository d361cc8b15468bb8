// The framework on the headless backend: routing, arguments, capabilities, resolvers, events, windows.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include "shell/app.hpp"
#include "shell/detail.hpp"
#include "shell/headless/headless.hpp"
#include "support/temp_dir.hpp"
#include "ui/app_context.hpp"

namespace orv::shell {
namespace {

using json = nlohmann::ordered_json;
using headless::Reply;

AppContext real_context() {
    auto c = ui::app_context();
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : error_text(c.error()));
    return std::move(c).value();
}

// Answers "echo" (sync), "later" (from another thread), "twice" (resolves twice), "drop" (never answers).
bool test_handler(Invoke& inv) {
    const auto& n = inv.name();
    if (n == "echo") {
        inv.resolver().resolve(json{{"args", inv.args()}, {"window", inv.window_label()}});
        return true;
    }
    if (n == "later") {
        std::thread([r = inv.resolver()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            r.resolve("late");
        }).detach();
        return true;
    }
    if (n == "twice") {
        EXPECT_TRUE(inv.resolver().resolve(1));
        EXPECT_FALSE(inv.resolver().resolve(2));
        EXPECT_FALSE(inv.resolver().reject("no"));
        return true;
    }
    if (n == "drop") {
        std::thread([r = inv.resolver()] { (void)r; }).detach();
        return true;
    }
    if (n == "fail") {
        inv.resolver().answer(Error::msg("загрузка уже идёт"));
        return true;
    }
    return false;
}

class ShellTest : public ::testing::Test {
protected:
    void start(Builder b) {
        auto r = b.build(h.backend());
        ASSERT_TRUE(r.ok());
        app = *r;
        auto s = app.core().start();
        ASSERT_TRUE(s.ok()) << error_text(s.error());
    }
    void start() { start(std::move(Builder(real_context()).dialogs().opener().process().invoke_handler(test_handler))); }
    Reply call(const std::string& label, const std::string& cmd, json args = json::object()) {
        auto r = h.wait_reply(h.invoke(label, cmd, std::move(args)));
        EXPECT_TRUE(r.has_value()) << cmd << " got no reply";
        return r.value_or(Reply{false, "no reply"});
    }
    headless::Harness h;
    AppHandle app;
};

TEST_F(ShellTest, RoutesAppCommandsAndRefusesUnknownNames) {
    start();
    auto r = call("main", "echo", {{"gameId", "duskfall"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, (json{{"args", {{"gameId", "duskfall"}}}, {"window", "main"}}));

    for (std::string name : {"Echo", "echo ", "nothing", "plugin:nothing|x"}) {
        auto f = call("main", name);
        EXPECT_FALSE(f.ok) << name;
        // The capability check comes first for plugin names.
        if (name.rfind("plugin:", 0) == 0) EXPECT_EQ(f.value, texts::not_allowed(name, "main"));
        else EXPECT_EQ(f.value, texts::not_found(name));
    }
    // A body's error is the short text as a JSON string, unchanged.
    auto e = call("main", "fail");
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.value, json("загрузка уже идёт"));
}

TEST_F(ShellTest, ArgumentHelpersNameKeyAndCommand) {
    Invoke inv("game_status", {{"gameId", 5}, {"friend", -1}, {"n", nullptr}, {"ids", {"a", 1}}, {"ok", "x"}}, "main",
               Resolver());
    EXPECT_EQ(error_text(inv.required<std::string>("gameId").error()),
              texts::wrong_arg("gameId", "game_status", "строка"));
    EXPECT_EQ(error_text(inv.required<std::string>("installPath").error()),
              texts::missing_arg("installPath", "game_status"));
    EXPECT_NE(texts::missing_arg("installPath", "game_status").find("installPath"), std::string::npos);
    EXPECT_NE(texts::missing_arg("installPath", "game_status").find("game_status"), std::string::npos);
    EXPECT_FALSE(inv.optional<std::uint64_t>("friend").ok());  // negative is not a friend id
    EXPECT_TRUE(inv.optional<std::int64_t>("friend").ok());
    auto absent = inv.optional<std::string>("installPath");
    auto null = inv.optional<std::string>("n");
    ASSERT_TRUE(absent.ok() && null.ok());
    EXPECT_FALSE(absent->has_value());
    EXPECT_FALSE(null->has_value());
    EXPECT_FALSE(inv.required<std::vector<std::string>>("ids").ok());
    EXPECT_FALSE(inv.required<bool>("ok").ok());
    EXPECT_FALSE(inv.required<JsonObject>("ok").ok());
    Invoke f("f", {{"big", 1.5}, {"u", 18446744073709551615ull}}, "main", Resolver());
    EXPECT_FALSE(f.required<std::int64_t>("big").ok());
    EXPECT_FALSE(f.required<std::int64_t>("u").ok());
    EXPECT_TRUE(f.required<std::uint64_t>("u").ok());
}

TEST_F(ShellTest, CapabilityAndOriginChecks) {
    start();
    EXPECT_EQ(app.context().capabilities.at(0).allow.size(), 112u);
    // Listed and built in.
    EXPECT_TRUE(call("main", "plugin:window|minimize").ok);
    EXPECT_TRUE(h.window("main")->minimized);
    EXPECT_EQ(call("main", "plugin:app|version").value, json("1.0.16"));
    // Not listed: refused by the capability.
    auto sz = call("main", "plugin:window|set_size", {{"width", 10}});
    EXPECT_FALSE(sz.ok);
    EXPECT_EQ(sz.value, texts::not_allowed("plugin:window|set_size", "main"));
    // Listed but not provided: the framework's not-found text.
    EXPECT_EQ(call("main", "plugin:menu|append").value, texts::not_found("plugin:menu|append"));

    // A wrong key, a malformed message and a page of another origin are refused before routing.
    auto bad_key = h.wait_reply(h.post_message("main", json{{"cmd", "echo"}, {"key", "00"}}.dump()));
    EXPECT_EQ(bad_key->value, texts::refused_call());
    EXPECT_EQ(h.wait_reply(h.post_message("main", "{"))->value, texts::refused_call());
    auto key = app.invoke_key();
    h.navigate("main", "https://pay.example/checkout");
    auto stolen = h.wait_reply(h.post_message("main", json{{"cmd", "echo"}, {"key", key}}.dump()));
    EXPECT_FALSE(stolen->ok);
    EXPECT_EQ(stolen->value, texts::refused_call());
    h.navigate("main", "app://localhost/index.html");

    // A window without a capability (a payment window) can call nothing, not even app commands.
    WindowConfig pay;
    pay.label = "payment-0";
    pay.url = "app://localhost/index.html";  // even on the app's origin
    std::vector<std::string> loaded;
    pay.on_navigation = [](const std::string& u) { return u.rfind("https://", 0) == 0; };
    pay.on_page_load = [&](const std::string& label, const std::string& u) { loaded.push_back(label + " " + u); };
    ASSERT_TRUE(app.create_window(pay).ok());
    auto p = h.wait_reply(h.post_message("payment-0", json{{"cmd", "echo"}, {"key", key}}.dump()));
    EXPECT_EQ(p->value, texts::refused_call());
    // Its navigation hooks decide where its page may go.
    EXPECT_FALSE(h.navigate("payment-0", "http://pay.example/"));
    EXPECT_TRUE(h.navigate("payment-0", "https://pay.example/"));
    EXPECT_EQ(loaded, (std::vector<std::string>{"payment-0 https://pay.example/"}));
    EXPECT_FALSE(h.request_new_window("payment-0", "https://pay.example/popup"));  // no hook: nothing opens
}

TEST_F(ShellTest, OpenerScopes) {
    start();
    orv::testing::TempDir tmp("orv-shell-logs");
    const auto logs = tmp.path;
    std::filesystem::create_directories(logs / "sub");
    struct Case {
        std::string cmd;
        json args;
        bool ok;
    } cases[] = {
        {"plugin:opener|open_url", {{"url", "https://orvellin.org/news"}}, true},
        {"plugin:opener|open_url", {{"url", "mailto:help@orvellin.org"}}, true},
        {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, false},
        {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, false},
        {"plugin:opener|open_path", {{"path", logs.string()}}, false},  // before the log folder is known
    };
    for (auto& c : cases) EXPECT_EQ(call("main", c.cmd, c.args).ok, c.ok) << c.args.dump();
    app.set_scope_dir("LOG", logs);
    Case after[] = {
        {"plugin:opener|open_path", {{"path", logs.string()}}, true},
        {"plugin:opener|open_path", {{"path", (logs / "sub" / "..").string() + "/"}}, true},
        {"plugin:opener|open_path", {{"path", (logs / "sub").string()}}, false},
        {"plugin:opener|open_path", {{"path", "/etc"}}, false},
        {"plugin:opener|open_path", {{"path", "relative"}}, false},
        {"plugin:opener|reveal_item_in_dir", {{"paths", {"/etc/hosts"}}}, true},
    };
    for (auto& c : after) EXPECT_EQ(call("main", c.cmd, c.args).ok, c.ok) << c.args.dump();
    auto refused = call("main", "plugin:opener|open_path", {{"path", "/etc"}});
    EXPECT_EQ(refused.value, texts::path_out_of_scope("/etc"));
    EXPECT_EQ(h.opened(), (std::vector<std::string>{"url:https://orvellin.org/news", "url:mailto:help@orvellin.org",
                                                    "path:" + logs.string(), "path:" + (logs / "sub" / "..").string() + "/",
                                                    "reveal:/etc/hosts"}));
}

TEST_F(ShellTest, ResolverAnswersOnceAndDroppedResolverRejects) {
    start();
    EXPECT_EQ(call("main", "twice").value, json(1));
    auto later = call("main", "later");
    EXPECT_TRUE(later.ok);
    EXPECT_EQ(later.value, json("late"));
    auto dropped = call("main", "drop");
    EXPECT_FALSE(dropped.ok);
    EXPECT_EQ(dropped.value, texts::no_answer("drop"));
}

TEST_F(ShellTest, RepliesToReloadedPagesAreDropped) {
    start();
    auto old_call = h.invoke("main", "later");
    h.reload("main");
    auto new_call = h.invoke("main", "later");
    EXPECT_TRUE(h.wait_reply(new_call).has_value());
    h.pump_until([] { return false; }, std::chrono::milliseconds(60));
    EXPECT_FALSE(h.reply(old_call).has_value());
}

TEST_F(ShellTest, EventsKeepOrderAndReachOnlyAppPages) {
    start();
    WindowConfig pay;
    pay.label = "payment-1";
    pay.url = "https://pay.example/";
    ASSERT_TRUE(app.create_window(pay).ok());
    std::thread t([a = app] {
        for (int i = 0; i < 200; ++i) a.emit("download://progress", i);
        a.emit_to("main", "tray://hidden", nullptr);
        a.emit_to("payment-1", "tray://hidden", nullptr);
    });
    t.join();
    h.pump_until([&] { return h.events("main").size() == 201; });
    auto ev = h.events("main");
    ASSERT_EQ(ev.size(), 201u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(ev[i].payload, json(i));
    EXPECT_EQ(ev[200].event, "tray://hidden");
    EXPECT_TRUE(h.events("payment-1").empty());
}

struct Counter {
    int n;
};

TEST_F(ShellTest, ManagedStateFirstRegistrationWins) {
    start(std::move(Builder(real_context()).invoke_handler([](Invoke& inv) {
        auto c = inv.state<Counter>();
        inv.resolver().answer(c.ok() ? Result<json>(json((*c)->n)) : Result<json>(c.error()));
        return true;
    })));
    EXPECT_EQ(call("main", "count").value, texts::no_state("count"));
    EXPECT_TRUE(app.manage(std::make_shared<Counter>(Counter{1})));
    EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{2})));
    EXPECT_EQ(app.try_state<Counter>()->n, 1);
    EXPECT_EQ(call("main", "count").value, json(1));
}

TEST_F(ShellTest, WindowsFromAnyThreadCloseRequestAndDestroyed) {
    bool setup_saw_hidden_main = false;
    start(std::move(Builder(real_context()).setup([&](AppHandle& a) -> Result<void> {
        auto w = a.get_window("main");
        setup_saw_hidden_main = w && !*w->is_visible();
        return ok();
    })));
    EXPECT_TRUE(setup_saw_hidden_main);
    auto main = *app.get_window("main");
    int closes = 0;
    main.on_event([&](WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::CloseRequested && ++closes == 1) e.prevent_close();
    });
    // Operations from another thread run on the main thread.
    std::atomic<bool> done{false};
    std::thread t([&] {
        EXPECT_TRUE(main.set_size(1100, 700).ok());
        EXPECT_TRUE(main.center().ok());
        EXPECT_TRUE(main.show().ok());
        EXPECT_TRUE(main.set_rounded_region(PhysicalSize{1100, 700}, 36, 36).ok());
        done = true;
    });
    ASSERT_TRUE(h.pump_until([&] { return done.load(); }));
    t.join();
    auto st = *h.window("main");
    EXPECT_TRUE(st.visible);
    EXPECT_EQ(st.size.width, 1100);
    EXPECT_EQ(st.centred, 1);
    EXPECT_EQ(st.region->height, 700);

    asio::io_context io;
    bool destroyed = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await main.async_wait_destroyed(asio::use_awaitable);
        destroyed = true;
    }, asio::detached);
    io.poll();
    h.pump();
    h.request_close("main");  // prevented
    EXPECT_TRUE(h.window("main").has_value());
    EXPECT_FALSE(h.quit_called());
    h.request_close("main");  // goes ahead: the last window closes and the loop ends
    EXPECT_FALSE(h.window("main").has_value());
    EXPECT_TRUE(h.quit_called());
    EXPECT_EQ(h.exit_code(), 0);
    io.restart();
    io.poll();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(main.show().ok());
}

TEST_F(ShellTest, DialogsProcessAndSetupFailure) {
    start();
    h.script_dialog("/games/duskfall");
    auto pick = call("main", "plugin:dialog|open", {{"options", {{"directory", true}, {"multiple", false}, {"title", "Папка"}}}});
    EXPECT_EQ(pick.value, json("/games/duskfall"));
    auto cancel = call("main", "plugin:dialog|open", {{"options", {{"directory", true}}}});
    EXPECT_TRUE(cancel.ok);
    EXPECT_TRUE(cancel.value.is_null());
    EXPECT_EQ(h.dialog_calls().at(0).title, "Папка");
    // A mistyped option is no folder request (and no crash).
    auto odd = call("main", "plugin:dialog|open", {{"options", {{"directory", "yes"}}}});
    EXPECT_EQ(odd.value, json("выбор файлов не поддерживается"));
    EXPECT_FALSE(call("main", "plugin:process|exit", {{"code", "x"}}).ok);
    call("main", "plugin:process|exit", {{"code", 3}});
    EXPECT_TRUE(h.quit_called());
    EXPECT_EQ(h.exit_code(), 3);

    headless::Harness h2;
    Builder b(real_context());
    b.setup([](AppHandle&) -> Result<void> { return Error::msg("no client"); });
    EXPECT_NE(b.run(h2.backend()), 0);
}

TEST(ShellContext, ProductContext) {
    auto ctx = real_context();
    EXPECT_EQ(ctx.identifier, "com.orvellin.launcher");
    EXPECT_EQ(ctx.product_name, "Orvellin");
    ASSERT_EQ(ctx.windows.size(), 1u);
    const auto& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.resizable);
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(*w.min_height, 700);
    EXPECT_EQ(w.background, "#0D0B14");
    EXPECT_EQ(ctx.csp.rfind("default-src 'self'; img-src 'self' asset: http://asset.localhost data: blob: ", 0), 0u);
    EXPECT_NE(ctx.csp.find("; script-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'"),
              std::string::npos);
    ASSERT_TRUE(ctx.updater.has_value());
    EXPECT_EQ(ctx.updater->endpoints.size(), 2u);
    EXPECT_EQ(ctx.updater->pubkey.size(), 152u);
    EXPECT_EQ(ctx.updater->install_mode, "passive");
    ASSERT_TRUE(ctx.default_icon.has_value());
    EXPECT_EQ(ctx.default_icon->rgba.size(), 4096u);
    EXPECT_TRUE(ctx.asset("/index.html").has_value());
    const auto* cap = ctx.capability_for("main");
    ASSERT_NE(cap, nullptr);
    EXPECT_TRUE(cap->allows("plugin:window|start_dragging"));
    EXPECT_FALSE(cap->allows("plugin:window|set_position"));
    EXPECT_EQ(ctx.capability_for("payment-0"), nullptr);

    EXPECT_FALSE(parse_context(R"({"productName":"x","version":"1","identifier":"i","windows":[{"title":"t"}]})", {}).ok());
    EXPECT_FALSE(parse_context("[]", {}).ok());
}

TEST(ShellContext, RefusalsNameThePlaceAndTheType) {
    const std::string head = R"({"productName":"x","version":"1","identifier":"i",)";
    struct Case {
        std::string tail;  // the rest of the document after the three required members
        std::string want;  // empty: accepted
    } cases[] = {
        {R"("windows":[{"label":"main","minWidth":null}]})", ""},
        {R"("windows":[{"title":"t"}]})", "windows[0]: нет ключа label"},
        {R"("windows":[{"label":"m","width":"wide"}]})", "windows[0]: width должен быть целым числом"},
        {R"("windows":[{"label":"m","height":1.5}]})", "windows[0]: height должен быть целым числом"},
        {R"("windows":[{"label":"m","width":10000000000}]})", "windows[0]: width должен быть целым числом"},
        {R"("windows":[{"label":"m","minHeight":"1"}]})", "windows[0]: minHeight должен быть целым числом"},
        {R"("windows":[{"label":"m","resizable":1}]})", "windows[0]: resizable должен быть true или false"},
        {R"("capabilities":[{"identifier":"c","windows":["main",1]}]})",
         "capabilities[0]: windows должен быть списком строк"},
        {R"("capabilities":[{"identifier":"c","scopes":{"opener:open_url":"x"}}]})",
         "capabilities[0].scopes: opener:open_url должен быть списком строк"},
        {R"("authors":["a"]})", "контекст: authors должен быть строкой"},
        {R"("updater":{"endpoints":[]}})", "updater: нет ключа pubkey"},
    };
    for (const auto& c : cases) {
        auto r = parse_context(head + c.tail, {});
        if (c.want.empty()) {
            EXPECT_TRUE(r.ok()) << c.tail;
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.tail;
        EXPECT_NE(error_text(r.error()).find(c.want), std::string::npos) << c.tail << " → " << error_text(r.error());
    }
}

TEST(ShellContext, EmbeddedFilesAreServedDecompressed) {
    auto ctx = *ui::app_context();
    const auto& stored = ctx.assets.at("/index.html");
    ASSERT_TRUE(stored.brotli);
    auto page = ctx.asset("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->rfind("<!doctype html>", 0), 0u);
    EXPECT_NE(*page, stored.bytes);

    // A damaged or cut stored file is not served half-read.
    const std::string cut(stored.bytes.substr(0, stored.bytes.size() - 3));
    ctx.assets["/cut.html"] = Asset{"/cut.html", cut, true};
    ctx.assets["/bad.js"] = Asset{"/bad.js", "not brotli at all", true};
    ctx.assets["/plain.txt"] = Asset{"/plain.txt", "as stored", false};
    EXPECT_FALSE(ctx.asset("/cut.html").has_value());
    EXPECT_FALSE(ctx.asset("/bad.js").has_value());
    EXPECT_EQ(ctx.asset("/plain.txt"), "as stored");
    EXPECT_FALSE(ctx.asset("/missing.js").has_value());
}

TEST(ShellText, GlobAndOrigin) {
    EXPECT_TRUE(glob_match("https://*", "https://a/b"));
    EXPECT_TRUE(glob_match("mailto:*", "mailto:"));
    EXPECT_FALSE(glob_match("http://*", "https://a"));
    EXPECT_TRUE(glob_match("a*b*c", "aXbYbc"));
    EXPECT_FALSE(glob_match("a*b", "aXbY"));
    EXPECT_EQ(origin_of("app://localhost/index.html?x"), "app://localhost");
    EXPECT_EQ(origin_of("APP://localhost"), "app://localhost");
    EXPECT_EQ(origin_of("app://localhost@evil.example/"), "app://localhost@evil.example");
    EXPECT_EQ(origin_of("about:blank"), "");
}

}  // namespace
}  // namespace orv::shell
