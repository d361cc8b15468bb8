#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "core/fs.hpp"
#include "core/settings.hpp"
#include "platform/file_faults.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using orv::Settings;
using orv::testing::slurp;
using orv::testing::spit;
using orv::testing::TempDir;

TEST(SettingsDefaults, ProcessorRule) {
    const std::pair<std::uint32_t, std::uint64_t> cases[] = {{0, 16}, {1, 8}, {2, 8}, {3, 12}, {4, 16},
                                                              {7, 28}, {8, 32}, {64, 32}};
    for (auto [n, want] : cases) EXPECT_EQ(orv::default_settings_for(n).max_connections, want) << n;
}

TEST(SettingsReader, ObjectFormUnknownKeysAndDefaultsForAbsentKeys) {
    auto s = orv::read_settings_text(R"({"keep_awake": false, "last_game": "rimefall", "unknown": [1, {"x": null}],
        "install_paths": {"a": "/games/a", "b": "/games/b", "a": "/games/a2"}, "speed_limit_kib": 512})");
    ASSERT_TRUE(s.ok()) << orv::error_text(s.error());
    Settings want = orv::default_settings();
    want.keep_awake = false;
    want.last_game = "rimefall";
    want.speed_limit_kib = 512;
    want.install_paths = {{"a", "/games/a2"}, {"b", "/games/b"}};  // inside the map the later entry wins
    EXPECT_EQ(*s, want);
    EXPECT_FALSE(orv::settings_to_json(*s).contains("unknown"));

    auto nulls = orv::read_settings_text(R"({"last_game": null})");
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(nulls->last_game, std::nullopt);
}

TEST(SettingsReader, PositionalArray) {
    auto s = orv::read_settings_text(R"([{"g": "/x"}, "g", "en", "enUS", 3, 7])");
    ASSERT_TRUE(s.ok()) << orv::error_text(s.error());
    EXPECT_EQ(s->install_paths.at("g"), fs::path("/x"));
    EXPECT_EQ(s->last_game, "g");
    EXPECT_EQ(s->ui_language, "en");
    EXPECT_EQ(s->language, "enUS");
    EXPECT_EQ(s->max_connections, 3u);
    EXPECT_EQ(s->speed_limit_kib, 7u);
    EXPECT_TRUE(s->minimize_on_launch);  // missing trailing elements take defaults
    EXPECT_TRUE(orv::read_settings_text("[]").ok());
    EXPECT_FALSE(orv::read_settings_text(
                     R"([{}, null, "a", "b", 1, 0, true, false, true, true, true, "", true, true, 1])")
                     .ok());  // fifteen elements
}

TEST(SettingsReader, ErrorsMakeTheWholeInputUnreadable) {
    for (const char* bad : {
             R"({"language": null})",
             R"({"install_paths": null})",
             R"({"max_connections": "8"})",
             R"({"max_connections": 8.0})",
             R"({"max_connections": 8.5})",
             R"({"max_connections": 1e1})",
             R"({"speed_limit_kib": -1})",
             R"({"speed_limit_kib": 18446744073709551616})",
             R"({"keep_awake": 1})",
             R"({"last_game": 5})",
             R"({"install_paths": {"a": 1}})",
             R"({"install_paths": ["a"]})",
             R"({"language": "ruRU", "language": "enUS"})",
             R"({} {})",
             R"({}x)",
             R"("settings")",
             R"(null)",
             R"({"extra_launch_args": "\ud800"})",
             "",
         }) {
        auto r = orv::read_settings_text(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_TRUE(r.error().is<orv::Error::Json>()) << bad;
    }
    EXPECT_TRUE(orv::read_settings_text("  {\"max_connections\": 0}\r\n\t ").ok());
}

TEST(SettingsReader, IpcArgumentUsesTheSameRules) {
    auto good = orv::read_settings_value(nlohmann::json::parse(R"({"max_connections": 0, "close_on_launch": true})"));
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->max_connections, 0u);
    EXPECT_TRUE(good->close_on_launch);
    EXPECT_FALSE(orv::read_settings_value(nlohmann::json::parse(R"({"max_connections": 2.0})")).ok());
    EXPECT_FALSE(orv::read_settings_value(nlohmann::json::parse(R"({"ui_language": null})")).ok());
}

TEST(SaveSettings, ExactBytes) {
    TempDir t;
    const fs::path path = t.path / "nested" / "settings.json";
    Settings s = orv::default_settings_for(4);
    ASSERT_TRUE(orv::save_settings(path, s).ok());
    EXPECT_EQ(slurp(path),
              "{\n"
              "  \"install_paths\": {},\n"
              "  \"last_game\": null,\n"
              "  \"ui_language\": \"auto\",\n"
              "  \"language\": \"ruRU\",\n"
              "  \"max_connections\": 16,\n"
              "  \"speed_limit_kib\": 0,\n"
              "  \"minimize_on_launch\": true,\n"
              "  \"close_on_launch\": false,\n"
              "  \"close_to_tray\": true,\n"
              "  \"auto_update_games\": true,\n"
              "  \"keep_awake\": true,\n"
              "  \"extra_launch_args\": \"\",\n"
              "  \"notify_messages\": true,\n"
              "  \"notify_requests\": true\n"
              "}");
    EXPECT_FALSE(fs::exists(t.path / "nested" / "settings.json.tmp"));

    s.install_paths = {{"rimefall", "D:\\Игры\\Rimefall"}};
    s.last_game = "rimefall";
    s.extra_launch_args = "-console \"x\"\t\x01";
    ASSERT_TRUE(orv::save_settings(path, s).ok());
    const std::string text = slurp(path);
    EXPECT_NE(text.find("  \"install_paths\": {\n    \"rimefall\": \"D:\\\\Игры\\\\Rimefall\"\n  },\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  \"last_game\": \"rimefall\",\n"), std::string::npos);
    EXPECT_NE(text.find("  \"extra_launch_args\": \"-console \\\"x\\\"\\t\\u0001\",\n"), std::string::npos);
    // What was written reads back as the same record.
    auto back = orv::read_settings_text(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, s);
}

TEST(SaveSettings, Failures) {
    TempDir t;
    // A file where the folder should be: the folder cannot be made.
    spit(t.path / "blocker", "x");
    auto r = orv::save_settings(t.path / "blocker" / "settings.json", orv::default_settings());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is<orv::Error::Io>());
    // A path that is not UTF-8 cannot be written as JSON text; nothing is written.
    Settings s;
    s.install_paths = {{"g", fs::path(std::string("/games/\xff"))}};
    auto j = orv::save_settings(t.path / "settings.json", s);
    ASSERT_FALSE(j.ok());
    EXPECT_TRUE(j.error().is<orv::Error::Json>());
    EXPECT_FALSE(fs::exists(t.path / "settings.json"));
    // A rename onto a folder fails and leaves the sibling behind; the real entry is untouched.
    fs::create_directories(t.path / "dir.json" / "inner");
    auto rn = orv::save_settings(t.path / "dir.json", orv::default_settings());
    ASSERT_FALSE(rn.ok());
    EXPECT_TRUE(fs::exists(t.path / "dir.json.tmp"));
    EXPECT_TRUE(fs::is_directory(t.path / "dir.json" / "inner"));
}

TEST(SaveSettings, AFaultAtAnyStepKeepsTheOldFileWhole) {
    using orv::platform::FileOp;
    struct Case {
        FileOp op;
        int error;
        const char* shown;
    };
    const char* denied = "Нет доступа к папке игры. Выберите другую папку или закройте программы, которые её используют.";
    const Case cases[] = {
        {FileOp::Open, EACCES, denied},
        {FileOp::Write, ENOSPC, "На диске закончилось место. Освободите место или выберите другую папку."},
        {FileOp::Flush, EIO, "Не удалось прочитать или записать файлы игры."},
        {FileOp::Rename, EPERM, denied},
    };
    for (const Case& c : cases) {
        TempDir t;
        const fs::path path = t.path / "settings.json";
        Settings old = orv::default_settings();
        old.language = "en";
        ASSERT_TRUE(orv::save_settings(path, old).ok());
        const std::string before = slurp(path);

        orv::platform::FileFaults faults;
        faults.fail(c.op, "settings.json", c.error);
        auto r = orv::save_settings(path, orv::default_settings());
        ASSERT_FALSE(r.ok()) << int(c.op);
        EXPECT_EQ(orv::user_message(r.error()), c.shown) << int(c.op);
        EXPECT_EQ(faults.hits(), 1u) << int(c.op);
        EXPECT_EQ(slurp(path), before) << int(c.op);
        EXPECT_EQ(orv::load_settings_or_default(path), old) << int(c.op);
    }
}

TEST(LoadSettings, MissingOrBrokenFilesGiveDefaultsAndAreLeftAlone) {
    TempDir t;
    const fs::path path = t.path / "settings.json";
    EXPECT_EQ(orv::load_settings_or_default(path), orv::default_settings());
    EXPECT_FALSE(fs::exists(path));
    for (const char* bad : {"{not json", R"({"language": null})", R"({"max_connections": "x"})",
                            R"({"speed_limit_kib": -1})"}) {
        spit(path, bad);
        EXPECT_EQ(orv::load_settings_or_default(path), orv::default_settings()) << bad;
        EXPECT_EQ(slurp(path), bad);
    }
    spit(path, R"({"max_connections": 0, "speed_limit_kib": 100})");
    EXPECT_EQ(orv::load_settings_or_default(path).max_connections, 0u);  // used unchanged at start
}

TEST(SetSettings, ClampsMergesPathsAndSaves) {
    TempDir t;
    const fs::path path = t.path / "settings.json";
    orv::SharedSettings shared;
    shared.value.install_paths = {{"a", "/games/a"}, {"b", "/games/b"}};
    shared.value.language = "deDE";

    const std::pair<std::uint64_t, std::uint64_t> clamp[] = {{0, 1}, {1, 1}, {64, 64}, {65, 64},
                                                             {std::numeric_limits<std::uint64_t>::max(), 64}};
    for (auto [in, stored] : clamp) {
        Settings s;
        s.max_connections = in;
        auto r = orv::set_settings(shared, path, s);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ((*r)["max_connections"], stored) << in;
        EXPECT_EQ(orv::settings_snapshot(shared).max_connections, stored);
    }

    // Only keep_awake given: everything else back to defaults, stored paths kept, new one added, known replaced.
    auto incoming = orv::read_settings_value(
        nlohmann::json::parse(R"({"keep_awake": false, "install_paths": {"b": "/other/b", "c": "/games/c"}})"));
    ASSERT_TRUE(incoming.ok());
    auto r = orv::set_settings(shared, path, *incoming);
    ASSERT_TRUE(r.ok());
    Settings now = orv::settings_snapshot(shared);
    EXPECT_EQ(now.language, "ruRU");
    EXPECT_FALSE(now.keep_awake);
    EXPECT_EQ(now.install_paths,
              (std::unordered_map<std::string, fs::path>{{"a", "/games/a"}, {"b", "/other/b"}, {"c", "/games/c"}}));
    EXPECT_EQ(r->dump(), orv::get_settings(shared).dump());
    EXPECT_EQ(r->begin().key(), "install_paths");
    auto on_disk = orv::read_settings_text(slurp(path));
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(*on_disk, now);

    EXPECT_EQ(orv::install_path_of(shared, "c"), fs::path("/games/c"));
    EXPECT_EQ(orv::install_path_of(shared, "C"), std::nullopt);  // ids compare exactly

    // A save that fails keeps the new record in memory and reports an Io error.
    fs::create_directories(t.path / "blocked.json" / "x");
    Settings s2;
    s2.ui_language = "en";
    auto failed = orv::set_settings(shared, t.path / "blocked.json", s2);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is<orv::Error::Io>());
    EXPECT_EQ(orv::settings_snapshot(shared).ui_language, "en");
}

TEST(SpeedLimit, BytesSaturate) {
    Settings s;
    s.speed_limit_kib = 100;
    EXPECT_EQ(orv::speed_limit_bytes(s), 102400u);
    s.speed_limit_kib = std::numeric_limits<std::uint64_t>::max() / 1000;
    EXPECT_EQ(orv::speed_limit_bytes(s), std::numeric_limits<std::uint64_t>::max());
}

TEST(WriteFileAtomic, ModeAndStaleSibling) {
    TempDir t;
    const fs::path secret = t.path / "secret.json";
    // A stale sibling left with wide rights must not widen the new file.
    spit(orv::tmp_sibling(secret), "old");
    ::chmod(orv::tmp_sibling(secret).c_str(), 0666);
    ASSERT_TRUE(orv::write_file_atomic(secret, "token", 0600).ok());
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(secret), "token");
    EXPECT_FALSE(fs::exists(orv::tmp_sibling(secret)));
    // A link planted as the sibling is not followed.
    spit(t.path / "target", "keep");
    fs::create_symlink(t.path / "target", orv::tmp_sibling(secret));
    EXPECT_FALSE(orv::write_file_atomic(secret, "x", 0600).ok());
    EXPECT_EQ(slurp(t.path / "target"), "keep");
    EXPECT_EQ(slurp(secret), "token");
}
