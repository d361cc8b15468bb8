// Writes seed inputs for every fuzz target, all made here: generated builds, records written by the
// launcher's own writers, signed documents and zip archives. Usage: make_corpus <folder>.
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "account/login.hpp"
#include "account/session_store.hpp"
#include "catalog/builtin.hpp"
#include "catalog/catalog.hpp"
#include "core/settings.hpp"
#include "download/sidecar.hpp"
#include "install/state.hpp"
#include "support/zip_writer.hpp"
#include "platform/registry.hpp"
#include "support/tact_build.hpp"
#include "tact/blte.hpp"
#include "tact/endpoints.hpp"
#include "tact/hex.hpp"

namespace fs = std::filesystem;
using namespace orv::testgen;

// The file name is the MD5 of the content, so equal seeds in one folder collapse into a single
// file and a rerun overwrites its own seeds instead of adding to them. The folder is created on
// first use, so callers need not prepare it.
static void put(const fs::path& dir, const std::string& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / orv::tact::to_hex(md5_of(bytes)), std::ios::binary) << bytes;
}

// A catalog with every record and every optional field set.
static orv::catalog::Catalog full_catalog() {
    using namespace orv::catalog;
    // Starts from the built-in catalog and adds a second game to it, so the result holds a sparse
    // and a full record side by side.
    Catalog c = builtin_catalog();
    Game g;
    g.id = "second";
    g.name = "Second";
    g.subtitle = Localized(PerLanguage{{"ru", "\u0432\u0442\u043e\u0440\u0430\u044f"}, {"en", "second"}});
    g.version = "2.0.1";
    g.cdn = {"https://a.example/files/", "https://b.example"};
    // Two region keys that differ only in case, the second with an empty address list.
    g.cdn_by_region = {{"RU", {"https://ru.example"}}, {"ru", {}}};
    g.manifest = "manifest.json";
    g.tact = Source{"prod", "us", "0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210", {"Windows", "enUS"}};
    // The first realm ends in the greatest 32-bit value; the second leaves its text fields empty
    // and its number unset.
    g.realms = {Realm{1, "One", "pve", "x5", "logon.example", 4294967295u}, Realm{2, "Two", "", "", "", std::nullopt}};
    g.login = "https://login.example:8081";
    g.portal = "portal.example";
    g.executable = Executables{"bin/x86/Client.exe", "bin/x64/Client.exe"};
    g.languages = {"ruRU", "enUS"};
    g.icon = g.background = g.logo = g.card = g.video = "https://art.example/a.jpg";
    g.accent = "#a1b2c3";
    g.changes = {ChangeEntry{Localized("1 May"), Localized(PerLanguage{{"en", "New"}}), {Localized("a"), Localized("b")}}};
    g.changelog_url = "https://example/changes";
    g.hidden = true;
    g.stage = Stage::OpenBeta;
    g.launch_at = "2027-01-01T12:00:00+03:00";
    g.stage_label = Localized("beta");
    // A text with no language at all, next to others that have one or two.
    g.stage_note = Localized(PerLanguage{});
    g.tag = Localized("new");
    c.games.push_back(g);
    // Has to match the id of the game pushed just above.
    c.default_game = "second";
    c.news.push_back(NewsItem{"n1", Localized("title"), Localized("cat"), Localized("today"), "https://i.example/x.png",
                              "https://example/n1", Localized(PerLanguage{{"ru", "\u0442\u0435\u043a\u0441\u0442"}})});
    c.promo = Promo{Localized("promo"), Localized("more"), "https://example/promo"};
    c.region = "ru";
    c.live = true;
    return c;
}

// The cast to unsigned char is needed because std::toupper is undefined for a negative char.
static std::string hex_of(const std::vector<unsigned char>& b, bool upper) {
    std::string s = orv::tact::to_hex(orv::tact::Bytes(b.data(), b.size()));
    if (upper)
        for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// ENCODED_LEN counts the closing NUL that libsodium writes, so the buffer must hold it and the
// last byte is cut off afterwards. A 64-byte signature takes 89 bytes here and comes back as 88
// characters.
static std::string base64_of(const std::vector<unsigned char>& b) {
    std::string s(sodium_base64_ENCODED_LEN(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(s.data(), s.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
    s.resize(s.size() - 1);
    return s;
}

// Signature text, a NUL, the document: signatures of a key of their own, in every accepted spelling and
// in the refused ones next to them.
static void signature_seeds(const fs::path& dir, const std::vector<std::string>& docs) {
    // Only a negative result is a failure; sodium_init returns 1 when the library was already
    // started.
    if (sodium_init() < 0) throw std::runtime_error("libsodium does not start");
    unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    // A fixed seed gives the same key pair on each run. Ed25519 signing is deterministic, so the
    // signatures, and with them the file names that put derives, stay the same too.
    std::fill(std::begin(seed), std::end(seed), 0x21);
    crypto_sign_seed_keypair(pk, sk, seed);
    // The group order L, little-endian: S + L is the non-canonical twin of S.
    static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    // Each document yields seven seeds: three spellings of the true signature, two cut ones and
    // two altered ones.
    for (const auto& doc : docs) {
        std::vector<unsigned char> sig(crypto_sign_BYTES);
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(doc.data()), doc.size(), sk);
        // The NUL is built as a one-character string, since adding the literal "\0" would append
        // nothing.
        auto with = [&](const std::string& text) { put(dir, text + std::string(1, '\0') + doc); };
        with(hex_of(sig, false) + "\n");
        with(hex_of(sig, true));
        with(" " + base64_of(sig) + "\r\n");
        // One digit short of the 128 that 64 bytes need, so the last byte is left half written.
        with(hex_of(sig, false).substr(0, 127));
        // 64 bytes encode to 88 characters ending in "==", so keeping 86 drops exactly the
        // padding.
        with(base64_of(sig).substr(0, 86));
        std::vector<unsigned char> twin = sig;
        unsigned carry = 0;
        // Adds L to S, the second half of the signature, byte by byte from the low end. A byte
        // 0x20 plus 0xed gives 0x10d: 0x0d is stored and 1 carried. S is below L and L is just
        // above 2^252, so the sum fits in 32 bytes and no carry is left over.
        for (int i = 0; i < 32; ++i) {
            unsigned v = twin[32 + i] + L[i] + carry;
            twin[32 + i] = static_cast<unsigned char>(v);
            carry = v >> 8;
        }
        with(hex_of(twin, false));
        // Only R, the first half, is replaced; S stays as signed, so the length and the range of S
        // are still right and R alone is out of place.
        std::vector<unsigned char> small = sig;
        std::fill(small.begin(), small.begin() + 32, 0);
        small[0] = 1;  // R = the identity point
        with(base64_of(small));
    }
    // An empty input, without even the NUL that separates signature and document.
    put(dir, std::string());
    // Valid base64 that decodes to a single byte, far short of a signature, followed by an empty
    // document.
    put(dir, std::string("QQ==") + '\0');
}

// A libFuzzer dictionary, <target>.dict beside the seed folders: tokens are inserted or written over
// bytes in place, which keeps a zip's offsets intact where an insertion would break them.
static void dictionary(const fs::path& file, const std::vector<std::string>& tokens) {
    // The stream does not create folders, so the parent must exist already; main calls this after
    // the seeds have been written there.
    std::ofstream out(file, std::ios::binary);
    for (const auto& t : tokens) {
        out << '"';
        // Each byte is written as a hex escape, so quotes, backslashes and NULs need no special
        // case: ".." becomes \x2e\x2e. Reading the bytes as unsigned keeps 0xff at two digits
        // instead of a sign-extended ffffffff.
        for (unsigned char c : t) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out << buf;
        }
        out << "\"\n";
    }
}

static void zip_seeds(const fs::path& dir) {
    using orv::test::make_zip;
    using orv::test::ZipItem;
    // The long run of one letter gives the compressing methods something to shrink. The number in
    // each item below is the zip compression method: 0 stored, 8 deflate, 12 bzip2, 93 zstd.
    const std::string text = "zip entry data, repeated: " + std::string(300, 'q') + " end";
    // The same entries are written once with and once without the zip64 form, so both layouts get
    // equal content.
    for (bool zip64 : {false, true}) {
        put(dir, make_zip({{"stored.txt", text, 0}, {"deflate.txt", text, 8}, {"bzip2.txt", text, 12},
                           {"zstd.txt", text, 93}}, zip64));
        put(dir, make_zip({{"sub/", "", 0}, {"sub\\", "", 0}, {"./", "", 0}, {"sub/deep/file.bin", text, 8},
                           {"/lead/sep", "x", 0}}, zip64));
    }
    // Names that must stay inside, links planted by the target, and entries that must fail.
    put(dir, make_zip({{"lnk/inside", "x", 0}, {"flnk", "replaces the link", 0}}));
    // The path goes down one level and up two, which ends one level above the target folder. The
    // ordinary entry before it shows what happens to an archive that is good up to that point.
    put(dir, make_zip({{"ok", "x", 0}, {"a/../../x", "x", 0}}));
    // A drive letter without a separator, which on Windows is relative to the current folder of
    // that drive.
    put(dir, make_zip({{"C:x", "x", 0}}));
    // The explicit length is needed because a string built from the bare literal would stop at the
    // NUL and leave only "x.".
    put(dir, make_zip({{std::string("x.\0/y", 6), "x", 0}}));  // one byte from "..\0/y"
    put(dir, make_zip({{"", "x", 0}}));
    put(dir, make_zip({{"link", "target", 0, false, false, true}}));
    ZipItem bad{"bad.txt", text, 8};
    bad.corrupt_crc = true;
    put(dir, make_zip({bad}));
    ZipItem secret{"secret.txt", text, 0};
    secret.encrypted = true;
    // Two entries in one archive: one flagged as encrypted, and one that uses method 14, LZMA.
    put(dir, make_zip({secret, {"lzma.bin", text, 14}}));
    // An archive without entries.
    put(dir, make_zip({}));
}

static void settings_seeds(const fs::path& dir) {
    orv::Settings s = orv::default_settings_for(4);
    // The untouched defaults come first, before the fields below are changed.
    put(dir, *orv::settings_file_text(s));
    s.install_paths = {{"orvellin", "/games/Orvellin"}, {"second", "C:\\Games\\Second"}};
    s.last_game = "orvellin";
    s.max_connections = 0;
    // This is 2^54 KiB, which is 2^64 bytes: one more than 64 bits can hold, so a plain
    // multiplication by 1024 would wrap to 0.
    s.speed_limit_kib = 18014398509481984ull;
    s.extra_launch_args = "-console \"quoted\"";
    put(dir, *orv::settings_file_text(s));
    put(dir, orv::settings_to_json(s).dump());
    // The positional form: the values in the object's own order with the keys dropped.
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    // Kept in a variable because items() only refers to the object; called on a temporary, it
    // would leave the loop reading a destroyed value.
    const auto obj = orv::settings_to_json(s);
    for (const auto& [_, v] : obj.items()) arr.push_back(v);
    put(dir, arr.dump());
    put(dir, "{\"keep_awake\":false,\"unknown\":[1,{\"a\":null}]}");
}

static void registry_seeds(const fs::path& dir) {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X's in place.
    // The path built after the call therefore holds the real folder name.
    char tmpl[] = "/tmp/orv-corpus-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    const fs::path file = fs::path(tmpl) / "registry";
    orv::platform::UserRegistry reg(file);
    (void)reg.set("Software\\Orvellin\\Launcher", {{"InstallPath", std::string("/games/\u043e\u0440\u0432")},
                                                    {"Version", std::uint32_t{4294967295u}},
                                                    {"Blob", std::vector<std::uint8_t>{0, 1, 0xfe, 0xff}}});
    (void)reg.set("Software\\Classes\\orvellin", "", std::string("URL:orvellin"));
    // The seed is the file that the registry class itself wrote, read back whole. This has to come
    // before the temporary folder is removed.
    std::ifstream in(file, std::ios::binary);
    put(dir, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    fs::remove_all(tmpl);
    put(dir, "{}");
}

static void sidecar_seeds(const fs::path& dir) {
    using namespace orv::download;
    // From an empty file through 1000 bytes and 8 MiB up to 1 TiB, so offsets beyond 32 bits occur
    // as well.
    for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{8} << 20, std::uint64_t{1} << 40}) {
        auto segs = cut_segments(size);
        // Progress falls with the index: the first segment is complete, the second half done, the
        // third a third done, rounded down.
        for (std::size_t i = 0; i < segs.size(); ++i) segs[i].done = (segs[i].end - segs[i].start) / (i + 1);
        DoneCounters done(segs);
        put(dir, encode_sidecar(segs, done));
        // Builds the positional form by hand. Segments with an even index carry start, end and
        // done, those with an odd index only start and end, as in [1000,[[0,500,500],[500,1000]]].
        // With no segments the text is just the size and an empty list.
        std::string pos = "[" + std::to_string(size) + ",[";
        for (std::size_t i = 0; i < segs.size(); ++i)
            pos += (i ? ",[" : "[") + std::to_string(segs[i].start) + "," + std::to_string(segs[i].end) +
                   (i % 2 ? "" : "," + std::to_string(segs[i].done)) + "]";
        put(dir, pos + "]]");
    }
    put(dir, "{\"size\":10,\"version\":2,\"segments\":[{\"start\":0,\"end\":10}]}");
}

// The mirror manifest in both forms, entries in both shapes, with a repeat that merges and one that refuses.
static void mirror_manifest_seeds(const fs::path& dir) {
    const std::string sha(64, 'a');
    const std::string obj = "{\"path\":\"Data/a.bin\",\"sha256\":\"" + sha + "\",\"size\":3}";
    // The numbers agree with each other: 8 bytes in chunks of 4 make two chunk digests. The four
    // backslashes become two in the JSON text and one in the path.
    const std::string chunked = "{\"path\":\"Data\\\\b.zip\",\"sha256\":\"" + sha + "\",\"size\":8,\"archive\":true,"
                                "\"key\":\"k/b\",\"chunk_size\":4,\"chunks\":[\"" + sha + "\",\"" + sha + "\"]}";
    // The positional shape of an entry, with null in the places it does not use.
    const std::string row = "[\"Data/c.bin\",\"" + sha + "\",5,false,null,null]";
    put(dir, "[" + obj + "," + chunked + "," + row + "]");
    put(dir, "{\"version\":\"1.2\",\"files\":[" + obj + "," + row + "]}");
    // The repeat that merges: the path differs only in its separator and the digest only in letter
    // case, so both entries describe one file.
    put(dir, "[" + obj + ",{\"path\":\"Data\\\\a.bin\",\"sha256\":\"" + std::string(64, 'A') + "\",\"size\":3}]");
    // The repeat that refuses: the path and digest are equal, but the size is 4 against 3.
    put(dir, "[" + obj + ",{\"path\":\"Data/a.bin\",\"sha256\":\"" + sha + "\",\"size\":4}]");
    put(dir, "{\"files\":[]}");
}

// State files as the launcher writes them, plus the positional form.
static void install_state_seeds(const fs::path& dir) {
    orv::install::InstallState s;
    // A default state first, so the writer's output for empty fields is a seed too.
    put(dir, *orv::install::write_install_state(s));
    s.install_path = "/games/\u0434\u0443\u0441\u043a";
    s.version = "1.0.16";
    // The second entry has a backslash path and a digest of two digits where a SHA-256 has 64.
    s.files = {{"Data/a.bin", {3, 1700000000000, std::string(64, 'a')}}, {"bin\\x64\\Client.exe", {9, 0, "AB"}}};
    s.extracted = {std::string(64, 'b')};
    s.installed = true;
    s.created = {"bin\\x64\\Client.exe"};
    put(dir, *orv::install::write_install_state(s));
    put(dir, "[\"/g\",\"1\",{\"a\":[1,2,\"cd\"]},[],true,[\"a\"]]");
}

// The session and saved login records as written, and their near misses.
static void account_seeds(const fs::path& session, const fs::path& login) {
    orv::account::store::Saved s{"https://id.example", "6f1c2d8e-4b7a-4e39-a5d2-0c9b81f3e76a", "\u0418\u0433\u0440\u043e\u043a",
                                 "p@example.net", "https://id.example/p.png", "QUJD"};
    put(session, orv::account::dump_saved(s));
    // Every value is empty except in the repeated "issuer" key, where the two values differ.
    put(session, "{\"issuer\":\"\",\"client_id\":\"\",\"display_name\":\"\",\"email\":\"\",\"picture\":\"\","
                 "\"refresh_token\":\"\",\"issuer\":\"x\"}");
    put(login, orv::account::dump_login({"p@example.net", "logon.example:3724", "dGlja2V0"}));
    // The positional form, followed by spaces and a newline after the end of the value.
    put(login, "[\"p@example.net\",\"logon.example\",\"dGlja2V0\"]  \n");
    // All the named fields plus one extra key.
    put(login, "{\"email\":\"a\",\"server\":\"b\",\"ticket\":\"c\",\"extra\":1}");
}

// An addon list with two games, sets and every optional field; ".toc" headers with escapes.
static void addon_seeds(const fs::path& list, const fs::path& toc) {
    const std::string addon = "{\"id\":\"quest\",\"name\":\"Quest\",\"author\":\"a\",\"category\":\"ui\","
        "\"summary\":{\"ru\":\"\u043a\u0432\u0435\u0441\u0442\u044b\",\"en\":\"quests\"},\"features\":[\"f\"],\"tested\":true,"
        "\"command\":\"/q\",\"released\":\"2026-01-01\",\"icon\":\"https://cdn.example.net/i.png\","
        "\"images\":[\"https://cdn.example.net/1.png\"],\"page\":\"https://example.net/q\",\"version\":\"1.2\","
        "\"url\":\"https://cdn.example.net/q.zip\",\"sha256\":\"" + std::string(64, 'c') + "\",\"size\":10,"
        "\"folders\":[\"Quest\",\"Quest_Options\"],\"requires\":[\"lib\"]}";
    // A sparse entry with a two-digit digest. The full addon above names its id under "requires",
    // and the set below lists both.
    const std::string lib = "{\"id\":\"lib\",\"name\":\"Lib\",\"version\":\"1\",\"url\":\"https://cdn.example.net/l.zip\","
                            "\"sha256\":\"ab\",\"size\":3,\"folders\":[\"Lib\"]}";
    put(list, "{\"duskfall\":{\"addons\":[" + addon + "," + lib + "],\"sets\":[{\"id\":\"s\",\"name\":\"Set\","
              "\"addons\":[\"quest\",\"lib\"]}]},\"rimefall\":{\"addons\":[]}}");
    // The same id twice in one list.
    put(list, "{\"duskfall\":{\"addons\":[" + lib + "," + lib + "]}}");
    put(list, "{}");
    // Starts with a UTF-8 byte order mark and uses CRLF at first. It also has a colour and a
    // texture escape, a key with no space after the hashes, and a second Title.
    put(toc, "\xEF\xBB\xBF## Interface: 30300\r\n## Title: |cff00ff00Quest|r |TInterface\\Icons\\x:0|t\r\n"
             "## Version: 1.2\n##X-Project-ID : q\n#comment\n## Title: later\n");
    // An escape that is never closed, two bytes that are not valid UTF-8, a header with an empty
    // name and one without a colon.
    put(toc, "## Title: |A:atlas:0:0|a\xff\xfe\n## :empty\n##NoColon\n");
}

// Site replies: site settings, realm status, the article feed, a refusal, Retry-After values, top-ups.
static void site_seeds(const fs::path& dir) {
    // The first byte is the raw number of the reader, not a digit; the rest is the reply body.
    auto with = [&](char reader, const std::string& body) { put(dir, std::string(1, reader) + body); };
    with(0, "{\"launch_at\":\"2027-01-01T12:00:00+03:00\"}");
    with(0, "{\"launch_at\":null,\"other\":1}");
    with(1, "{\"data\":[{\"name\":\"One\",\"is_online\":true},{\"name\":\" \",\"is_online\":false},{\"name\":\"Two\"}]}");
    // The ids come as a number and as a string, one article ends inside an unclosed tag, and the
    // last has a slash in its slug and a null category.
    const std::string feed = "{\"data\":[{\"id\":1,\"title\":\"T\",\"slug\":\"first\",\"content\":\"<p>A &amp; B&nbsp;"
        "&laquo;c&raquo;</p>\",\"image_url\":\"https://i.example/a.png\",\"published_at\":\"2026-12-01\","
        "\"category\":{\"name\":\"News\"}},{\"id\":\"c2\",\"title\":\"\",\"slug\":\"changelog-2\",\"content\":"
        "\"<h2>1.0.16</h2><ul><li>fix</li></ul><p\"},{\"id\":3,\"slug\":\"a/b\",\"category\":null}]}";
    with(2, feed);
    with(3, "<h1>Title</h1>\n<p>" + std::string(200, 'x') + " &mdash; " + std::string(40, 'y') + "</p><unclosed");
    // Decoding the entity once gives "&lt;", decoding it twice would give "<", so the two can be
    // told apart.
    with(3, "&amp;lt; \u0434\u043b\u0438\u043d\u043d\u044b\u0439 \u0442\u0435\u043a\u0441\u0442");
    with(4, "{\"message\":\"\u0437\u0430\u043f\u0440\u0435\u0449\u0435\u043d\u043e\"}");
    with(4, "not json");
    // Covers zero, ordinary delays, 2^64 (one past the greatest 64-bit value), the HTTP date form
    // and an empty value.
    for (const char* v : {"0", "30", "91", "3600", "18446744073709551616", "Wed, 21 Oct 2026 07:28:00 GMT", ""})
        with(5, v);
    with(6, "{\"redirect_url\":\"https://pay.example/p?id=1\"}");
    with(6, "{\"redirect_url\":\"javascript:alert(1)\"}");
}

// Update manifests: the flat form, the platform table with both keys, and dates at their limits.
static void update_manifest_seeds(const fs::path& dir) {
    // A version with both a pre-release and a build part, and a date with nanoseconds.
    put(dir, "{\"version\":\"2.0.0-beta.2+build.7\",\"notes\":\"n\",\"pub_date\":\"2026-12-19T11:00:00.123456789Z\","
             "\"url\":\"https://up.example/o.AppImage\",\"signature\":\"sig\"}");
    // 2024 is a leap year, so 29 February exists; the second 60 is a leap second, and the offset
    // includes half an hour. Of the two platform keys, the second has an empty signature.
    put(dir, "{\"version\":\"v1.0.17\",\"pub_date\":\"2024-02-29T23:59:60-05:30\",\"platforms\":{"
             "\"linux-x86_64-elf\":{\"url\":\"https://up.example/a\",\"signature\":\"s\"},"
             "\"linux-x86_64\":{\"url\":\"https://up.example/b\",\"signature\":\"\"}}}");
    put(dir, "{\"version\":\"1.0.16\",\"url\":\"https://up.example/o\",\"signature\":\"s\"}");
    put(dir, "{\"version\":\"3.0.0\",\"platforms\":{\"windows-x86_64\":{}}}");
    // A bare version, not JSON. Semantic versioning forbids leading zeros in numeric pre-release
    // parts, but "0a" is alphanumeric and build parts such as "001" are exempt.
    put(dir, "1.2.3-rc.1.0a+001");
    // Wrong in two ways: 2023 has no 29 February, and an offset hour ends at 23.
    put(dir, "2023-02-29T00:00:00+24:00");
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_corpus <folder>\n";
        return 2;
    }
    const fs::path out = argv[1];
    const BlteStyle styles[] = {{'N', false, 0}, {'Z', false, 0}, {'N', true, 7}, {'Z', true, 64}};
    // Each variant takes one style for its manifests and shifts the styles of its files by one, so
    // over the four variants a given file is encoded in all four styles.
    for (int variant = 0; variant < 4; ++variant) {
        BuildSpec spec;
        spec.tags = {{"Windows", 1}, {"OSX", 1}, {"enUS", 2}, {"x86_64", 3}};
        spec.download = {static_cast<unsigned>(variant), variant % 2 == 1, static_cast<unsigned>(variant)};
        spec.index.offset_width = variant == 3 ? 5 : 4;
        spec.index.block_kib = 1;
        spec.encoding_page_kib = 1;
        spec.manifest_blte = styles[variant];
        // Gives 6, 11, 16 and 21 files. The highest index is 20, so the fill letter goes no
        // further than 'u'; the lengths run from 1 to 261 bytes, so no content is empty and no two
        // are equal.
        for (int i = 0; i < 6 + variant * 5; ++i) {
            FileSpec f;
            f.path = "Data/file" + std::to_string(i) + ".bin";
            f.content = std::string(static_cast<std::size_t>(i * 13 + 1), static_cast<char>('a' + i));
            f.tags = {i % 2 ? "Windows" : "OSX", "enUS"};
            // Together with the next line this gives all four combinations: file 0 is only loose,
            // file 1 only archived, file 3 both and file 4 neither.
            f.loose = i % 3 == 0;
            f.archived = i % 4 != 0;
            f.blte = styles[(i + variant) % 4];
            spec.files.push_back(f);
        }
        Build b = make_build(spec);
        put(out / "download", b.download_manifest);
        put(out / "install", b.install_manifest);
        put(out / "encoding", b.encoding_table);
        put(out / "config", b.build_config);
        put(out / "config", b.cdn_config);
        for (const auto& f : b.files) put(out / "blte", f.blob);
        // Objects are sorted by what they are: indexes by the end of their path, encoded blobs by
        // their leading magic. A blob already written from the file list gets the same name in put
        // and is not doubled.
        for (const auto& [path, bytes] : b.objects) {
            if (path.ends_with(".index")) put(out / "archive_index", bytes);
            if (bytes.starts_with("BLTE")) put(out / "blte", bytes);
        }
    }
    // The first chunk holds a complete encoded blob of its own, so a decoder has to recurse; the
    // second is plain data behind its mode letter N.
    put(out / "blte", blte_from_chunks({blte_chunk('F', encode_blte("nested", {'Z', true, 0})), "Nplain"}, true));
    put(out / "endpoints", write_cdns_table({{"eu", "tpr/emf", "a.example b.example"}, {"us", "tpr/emf", "c"}}));
    // A comment before the header, a blank line after it and a lone "#" at the end surround the
    // one row.
    put(out / "endpoints", "## comment\nName!STRING:0|Path|Hosts\n\nkr|p|h\n#\n");

    const std::string builtin(orv::catalog::BUILTIN_CATALOG);
    const std::string full = orv::catalog::catalog_reply(full_catalog());
    // These three targets share the same starting inputs; the catalog and json folders get further
    // ones below.
    for (const char* t : {"catalog", "catalog_tree", "json"}) {
        put(out / t, builtin);
        put(out / t, full);
        put(out / t, "{}");
    }
    // The realm id is 2^32, one past the 32-bit range, and "games" appears twice, the second time
    // empty.
    put(out / "catalog", "{\"games\":[{\"id\":\"a\",\"name\":\"A\",\"version\":\"1\",\"cdn\":[],\"manifest\":\"m\","
                         "\"stage\":\"Live\",\"realms\":[{\"id\":4294967296,\"name\":\"r\"}]}],\"games\":[]}");
    // Numbers past the range of a double and of 64 bits, a negative zero, a surrogate pair, an
    // escaped NUL and a repeated key. The doubled backslashes leave the escapes for the JSON
    // parser to decode.
    put(out / "json", "[1,-1,1.5,1e400,-0.0,18446744073709551616,\"\\ud83d\\ude00\\u0000\",{\"a\":1,\"a\":2},[[[]]],true,null]");
    // 200 nested arrays, balanced, to reach deep recursion.
    put(out / "json", std::string(200, '[') + std::string(200, ']'));
    signature_seeds(out / "signature", {builtin, full, "", "line\r\nends\n"});
    settings_seeds(out / "settings");
    registry_seeds(out / "registry");
    sidecar_seeds(out / "sidecar");
    zip_seeds(out / "zip");
    mirror_manifest_seeds(out / "mirror_manifest");
    install_state_seeds(out / "install_state");
    account_seeds(out / "session", out / "login");
    addon_seeds(out / "addon_list", out / "toc");
    site_seeds(out / "site");
    update_manifest_seeds(out / "update_manifest");
    dictionary(out / "zip.dict", {"..", std::string("..\0", 3), std::string(1, '\0'), ":", "/", "\\", "./", "../",
                                  "PK\x01\x02", "PK\x03\x04", "PK\x05\x06", "PK\x06\x06", "PK\x06\x07",
                                  "\xff\xff\xff\xff", "\xff\xff"});
    // Has to run after the settings, registry and sidecar seeds exist, because it copies those
    // folders into the json one. It writes to a different folder than it lists, so the iteration
    // never meets its own output.
    for (const char* t : {"settings", "registry", "sidecar"})
        for (const auto& e : fs::directory_iterator(out / t)) {
            std::ifstream in(e.path(), std::ios::binary);
            put(out / "json", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
    return 0;
}
