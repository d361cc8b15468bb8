// Start-up on the headless framework: folders, files, log line, window, tray and the failures that
// must not (and the one that must) stop the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>

#include "app_fixture.hpp"
#include "desktop/desktop.hpp"
#include "core/log.hpp"
#include "platform/registry.hpp"

namespace orv::app::testing {
namespace {

namespace fs = std::filesystem;

// Starts the launcher on a headless shell inside temporary folders, then inspects what start-up
// left behind: files, registry values, log text, window and tray. Each test prepares its monitor,
// folders, variables or options before start(), because start-up reads them there. Failures around
// settings and the data folder must leave a usable program, while a missing private folder or a
// failed HTTP client must end the start. Small helpers read PNG integers and gather the log text.
std::uint32_t be32(const std::string& s, std::size_t at) {
    // Each char goes through uint8_t first, since a signed char of 0x80 would sign-extend and
    // spoil the upper bits. Bytes 00 00 00 80 give 128.
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

std::string log_text(const fs::path& logs) {
    // Flushing comes first so that lines still buffered are in the files when they are read.
    log::flush();
    std::string all;
    std::error_code ec;
    // With the error code a missing log folder yields an empty string instead of an exception.
    for (const auto& e : fs::directory_iterator(logs, ec)) all += orv::testing::slurp(e.path());
    return all;
}

TEST(Startup, MalformedSettingsGiveDefaultsAndStayByteIdentical) {
    Launcher l;
    fs::create_directories(l.data_dir);
    // Broken in two ways: the key is repeated and the closing brace is absent.
    const std::string bad = "{\"max_connections\": 4, \"max_connections\": 5";
    orv::testing::spit(l.data_dir / "settings.json", bad);
    ASSERT_TRUE(l.start());
    EXPECT_EQ(l.ok_value("get_settings"), json(settings_to_json(default_settings())));
    EXPECT_EQ(orv::testing::slurp(l.data_dir / "settings.json"), bad);
}

TEST(Startup, WritesItsFilesLogsTheStartLineAndShowsTheWindow) {
    Launcher l;
    l.h.set_monitor(shell::Monitor{2560, 1440, 1.5});
    ASSERT_TRUE(l.start());
    auto app = l.app();
    ASSERT_TRUE(app);
    EXPECT_TRUE(fs::is_directory(l.data_dir / "state"));
    EXPECT_EQ(app->settings_path, l.data_dir / "settings.json");
    // Start-up only settles the path; with no settings file present it does not write one.
    EXPECT_FALSE(fs::exists(l.data_dir / "settings.json"));

    // notification.png: a 128 x 128 RGBA PNG, and its name in the registry.
    const auto png = orv::testing::slurp(l.data_dir / "notification.png");
    // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 length, 4 type, 13 data and 4
    // checksum. The header fields read below all lie within them.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // IHDR data begins at offset 16: width at 16, height at 20, bit depth at 24 and colour type at
    // 25.
    EXPECT_EQ(be32(png, 16), 128u);
    EXPECT_EQ(be32(png, 20), 128u);
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
    // The next chunk starts at 33, so its length is at 33, its type at 37 and its data at 41. The
    // image data must follow IHDR directly and sit in one chunk, because uncompress needs the
    // complete stream.
    const std::uint32_t idat_len = be32(png, 33);
    ASSERT_EQ(png.substr(37, 4), "IDAT");
    // Each row is one filter byte plus 128 pixels of 4 bytes, 513 in all, so the image unpacks to
    // 128 * 513 = 65664 bytes.
    std::string raw(128 * (128 * 4 + 1), '\0');
    uLongf raw_len = raw.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                         reinterpret_cast<const Bytef*>(png.data() + 41), idat_len),
              Z_OK);
    EXPECT_EQ(raw_len, raw.size());
    // Index 4 skips the filter byte and the R, G and B of the first pixel. Bytes are read as
    // stored, which equals the alpha value when the row uses filter type 0.
    EXPECT_EQ(std::uint8_t(raw[1 + 3]), 0) << "corner pixel is transparent";
    // Row 64 starts at 64 * 513 = 32832; adding 1 for the filter byte, 256 for 64 pixels and 3 for
    // alpha gives 33092.
    EXPECT_EQ(std::uint8_t(raw[64 * (128 * 4 + 1) + 1 + 64 * 4 + 3]), 255) << "centre pixel is opaque";

    platform::UserRegistry reg(l.config_home / "com.orvellin.launcher" / "registry");
    auto name = reg.get(desktop::kIdentityKey, "DisplayName");
    auto icon = reg.get(desktop::kIdentityKey, "iconuri");
    ASSERT_TRUE(name.ok() && icon.ok());
    EXPECT_EQ(*name, std::optional<platform::RegistryValue>(std::string("Orvellin")));
    EXPECT_EQ(*icon, std::optional<platform::RegistryValue>((l.data_dir / "notification.png").string()));

    // The start line with its six fields.
    auto text = log_text(l.data_dir / "logs");
    auto at = text.find("launcher started");
    ASSERT_NE(at, std::string::npos) << "log: " << text;
    // If the line has no newline yet, the length becomes huge and substr simply takes the rest of
    // the text.
    auto line = text.substr(at, text.find('\n', at) - at);
    for (const char* f : {"version", "os", "arch", "cores", "region", "content_signing"})
        EXPECT_NE(line.find(f), std::string::npos) << line;
    EXPECT_NE(line.find("linux"), std::string::npos) << line;
    EXPECT_NE(line.find("1.0.16"), std::string::npos) << line;
    EXPECT_NE(line.find("AT"), std::string::npos) << line;
    EXPECT_EQ(l.ok_value("log_directory"), json((l.data_dir / "logs").string()));

    // Window: 2560 x 1440 at 150 % is about 1707 x 960 logical, so 1280 x 800, centred and shaped.
    auto w = l.h.window("main");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->visible);
    // Window sizes are in physical pixels: 1280 * 1.5 = 1920 and 800 * 1.5 = 1200.
    EXPECT_EQ(w->size.width, 1920);
    EXPECT_EQ(w->size.height, 1200);
    EXPECT_GE(w->centred, 1);
    ASSERT_TRUE(w->region);
    // The shaping region is one pixel wider than the 1920-pixel window.
    EXPECT_EQ(w->region->width, 1921);
    EXPECT_EQ(w->region_ellipse, 36);

    // Tray: id, tooltip and the two items; a second App registration keeps the first.
    auto tray = l.h.tray("orvellin");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->config.tooltip, "Orvellin");
    ASSERT_EQ(tray->config.menu.size(), 2u);
    EXPECT_EQ(tray->config.menu[0].id, "open");
    EXPECT_EQ(tray->config.menu[0].label, "Open Orvellin");
    EXPECT_EQ(tray->config.menu[1].id, "quit");
    EXPECT_FALSE(tray->config.menu_on_left_click);
    EXPECT_FALSE(l.handle.manage(std::make_shared<App>(app->http)));
    EXPECT_EQ(l.app(), app);
}

TEST(Startup, SmallMonitorGivesTheSmallWindow) {
    Launcher l;
    l.h.set_monitor(shell::Monitor{1920, 1080, 1.5});  // 1280 x 720 logical
    ASSERT_TRUE(l.start());
    auto w = l.h.window("main");
    ASSERT_TRUE(w);
    // A height of 720 logical pixels cannot hold the 800 of the large window, so the small one is
    // 1100 x 700 logical: 1100 * 1.5 = 1650 and 700 * 1.5 = 1050.
    EXPECT_EQ(w->size.width, 1650);
    EXPECT_EQ(w->size.height, 1050);
}

TEST(Startup, CloseHidesToTrayOnlyWithATrayHost) {
    for (bool host : {true, false}) {
        Launcher l;
        l.h.set_tray_host(host);
        ASSERT_TRUE(l.start());
        l.h.request_close("main");
        // The close request takes effect while the loop is pumped, so the window is looked at only
        // afterwards.
        l.h.pump();
        auto w = l.h.window("main");
        if (host) {
            ASSERT_TRUE(w);
            EXPECT_FALSE(w->visible);
            auto evs = l.h.events("main");
            ASSERT_FALSE(evs.empty());
            EXPECT_EQ(evs.back().event, "tray://hidden");
            // The tray's "open" brings it back.
            l.h.tray_menu("orvellin", "open");
            l.h.pump();
            EXPECT_TRUE(l.h.window("main")->visible);
        } else {
            // The window may be gone altogether or merely not visible; both count as closed.
            EXPECT_TRUE(!w || !w->visible) << "without a tray the window closes";
        }
    }
}

TEST(Startup, UncreatableDataDirectoryStillStarts) {
    Launcher l;
    fs::create_directories(l.data_home);
    // A regular file already holds the folder's name, so creating the directory must fail whatever
    // the user's permissions.
    orv::testing::spit(l.data_home / "com.orvellin.launcher", "a file where the folder should be");
    ASSERT_TRUE(l.start()) << error_text(l.started.error());
    EXPECT_TRUE(l.h.window("main")->visible);
    // With no data folder there are no log files, and the command answers null instead of a path.
    EXPECT_EQ(l.ok_value("log_directory"), json(nullptr));
    EXPECT_EQ(l.ok_value("get_settings"), json(settings_to_json(default_settings())));
    EXPECT_FALSE(fs::exists(l.config_home / "com.orvellin.launcher" / "registry"))
        << "no picture, so no registry entry";
    EXPECT_EQ(l.call("set_settings", {{"settings", json::object()}}).ok, false) << "the save fails and says so";
}

TEST(Startup, WithoutRoamingFolderNeverUsesARefusedTemporaryFolder) {
    const auto no_roaming = [](const EnvLookup&) { return std::optional<fs::path>(); };
    {
        Launcher l;
        l.options.roaming_dir = no_roaming;
        ASSERT_TRUE(l.start()) << error_text(l.started.error());
        // The plain name under the temporary folder is the first choice when nothing stands in its
        // way.
        EXPECT_EQ(l.app()->data_dir, l.tmp.path / "tmp" / "orvellin");
    }
    // Both usual names planted as links: a fresh private folder, logged, and nothing through the links.
    Launcher l;
    l.options.roaming_dir = no_roaming;
    const fs::path tmp = l.tmp.path / "tmp";
    const fs::path elsewhere = l.tmp.path / "elsewhere";
    // The second name tried carries the effective user id; planting links at both names forces the
    // third way.
    const std::string per_user = "orvellin-" + std::to_string(::geteuid());
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, tmp / "orvellin");
    fs::create_directory_symlink(elsewhere, tmp / per_user);
    ASSERT_TRUE(l.start()) << error_text(l.started.error());
    const fs::path dir = l.app()->data_dir;
    EXPECT_EQ(dir.parent_path(), tmp);
    // Searching backwards from position 0 makes this a prefix test. The name keeps the prefix but
    // must differ from the planted per-user one.
    EXPECT_EQ(dir.filename().string().rfind("orvellin-", 0), 0u) << dir;
    EXPECT_NE(dir.filename(), per_user);
    struct stat st {};
    // lstat does not follow links, so a symlink to a directory would fail the S_ISDIR check below.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // A real save is made so that the empty folder behind the links proves writes went elsewhere,
    // not that nothing was written.
    l.ok_value("set_settings", {{"settings", json::object()}});
    EXPECT_TRUE(fs::exists(dir / "settings.json"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    auto text = log_text(dir / "logs");
    auto at = text.find("data directory in a fresh private folder");
    ASSERT_NE(at, std::string::npos) << text;
    // The search starts at the message, so the path has to appear in the log after it.
    EXPECT_NE(text.find(dir.string(), at), std::string::npos) << text;

    // No private folder can be made at all: start-up stops rather than fall back to a shared one.
    Launcher none;
    none.options.roaming_dir = no_roaming;
    // The temporary folder itself does not exist, so no private folder can be created in it.
    none.vars["TMPDIR"] = (none.tmp.path / "missing").string();
    EXPECT_FALSE(none.start());
    EXPECT_FALSE(none.app());
}

TEST(Startup, FailingHttpClientEndsWithoutWindowOrApp) {
    Launcher l;
    l.options.build_http = [](std::uint64_t) -> Result<net::HttpClient> {
        // The builder's error text must reach the caller of start() unchanged.
        return Error::msg("клиент HTTP не собран");
    };
    EXPECT_FALSE(l.start());
    EXPECT_EQ(error_text(l.started.error()), "клиент HTTP не собран");
    EXPECT_FALSE(l.app());
    auto w = l.h.window("main");
    EXPECT_TRUE(!w || !w->visible);
    EXPECT_FALSE(l.h.tray("orvellin"));
}

TEST(Startup, ClientGetsMaxConnectionsAsRead) {
    Launcher l;
    fs::create_directories(l.data_dir);
    orv::testing::spit(l.data_dir / "settings.json", "{\"max_connections\": 0}");
    // Empty until the builder runs, so a builder that was never called cannot pass for one that
    // received 0.
    std::optional<std::uint64_t> seen;
    l.options.build_http = [&](std::uint64_t n) {
        seen = n;
        // A real client is still built, so start-up can finish with the value it was given.
        return net::build_http_client(n);
    };
    ASSERT_TRUE(l.start());
    EXPECT_EQ(seen, 0u);
}

}  // namespace
}  // namespace orv::app::testing
