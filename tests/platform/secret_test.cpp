// The per-user secret protection stand-in and the os-release product name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "platform/os_product.hpp"
#include "platform/secret.hpp"

namespace fs = std::filesystem;
namespace plat = orv::platform;
using orv::testing::TempDir;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
// Uses lstat, so a link would show its own mode, and keeps the set-id and sticky bits so that a
// stray one fails the comparison.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(Secret, OnlyTheSameKeyAndLabelOpenAnUnchangedBlob) {
    TempDir t;
    plat::SecretProtector p(t.path / "cfg");
    const auto label = bytes("orvellin-launcher/session-id");
    // The first protect creates the folder and the key; neither exists before it.
    auto blob = p.protect(bytes("refresh-token"), label);
    ASSERT_TRUE(blob.ok()) << orv::error_text(blob.error());
    EXPECT_EQ(p.unprotect(*blob, label), bytes("refresh-token"));
    EXPECT_EQ(mode_of(p.key_file()), 0600u);
    EXPECT_EQ(mode_of(p.key_file().parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(p.key_file()), 32u);
    // A fresh nonce each time: the same secret never gives the same blob.
    EXPECT_NE(*p.protect(bytes("refresh-token"), label), *blob);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> blob, label;
    };
    // Each altered copy differs from the good blob in one byte: a single bit in the middle, or the
    // first byte set to 2.
    auto flipped = *blob;
    flipped[flipped.size() / 2] ^= 1;
    auto version = *blob;
    version[0] = 2;
    // Every case changes either the blob or the label and keeps the other, so a refusal can be
    // traced to that one change.
    std::vector<Case> cases = {
        {"wrong label", *blob, bytes("orvellin-launcher/session-iX")},
        {"no label", *blob, {}},
        {"flipped byte", flipped, label},
        {"other version", version, label},
        {"truncated", std::vector<std::uint8_t>(blob->begin(), blob->end() - 1), label},
        {"cut to the header", std::vector<std::uint8_t>(blob->begin(), blob->begin() + 25), label},
        {"empty", {}, label},
    };
    for (const auto& c : cases) EXPECT_FALSE(p.unprotect(c.blob, c.label)) << c.name;

    // This root has no key yet, and a failed unprotect must leave it that way.
    plat::SecretProtector other(t.path / "other");
    EXPECT_FALSE(other.unprotect(*blob, label)) << "another key root";
    EXPECT_FALSE(fs::exists(other.key_file())) << "opening never makes a key";
}

TEST(Secret, ADamagedOrExposedKeyIsNeverReplaced) {
    TempDir t;
    plat::SecretProtector p(t.path / "cfg");
    const auto label = bytes("l");
    auto blob = p.protect(bytes("s"), label);
    ASSERT_TRUE(blob.ok());
    // Kept to build the damaged and the planted key below from the real bytes.
    const std::string key = orv::testing::slurp(p.key_file());

    // Readable by others: refused, left as it is.
    fs::permissions(p.key_file(), fs::perms::group_read, fs::perm_options::add);
    // The mode is now 0640. Both directions must refuse: protect may not use the exposed key, nor
    // make a new one in its place.
    EXPECT_FALSE(p.unprotect(*blob, label));
    EXPECT_FALSE(p.protect(bytes("s"), label).ok());
    // Replaces the whole mode, back to 0600. The old blob opening again proves that the key was
    // left unchanged.
    fs::permissions(p.key_file(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(p.unprotect(*blob, label), bytes("s"));

    // Cut short: refused and kept, so a repaired key still opens old blobs.
    orv::testing::spit(p.key_file(), key.substr(0, 31));
    // One byte short of the 32 a key has. A new key written here would make earlier blobs
    // unreadable for good.
    EXPECT_FALSE(p.protect(bytes("s"), label).ok());
    EXPECT_EQ(orv::testing::slurp(p.key_file()), key.substr(0, 31));

    // A link in place of the key is not followed.
    fs::remove(p.key_file());
    // The planted file holds the right key with the right mode, so the link itself is the only
    // ground for refusal.
    orv::testing::spit(t.path / "planted", key);
    fs::permissions(t.path / "planted", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(t.path / "planted", p.key_file());
    EXPECT_FALSE(p.unprotect(*blob, label));
    EXPECT_FALSE(p.protect(bytes("s"), label).ok());
}

TEST(Secret, RandomBytesFillTheBuffer) {
    // Both start as zeros, so a call that reported success without writing would leave them equal.
    // Two random fills of 64 bytes practically never match.
    std::array<std::uint8_t, 64> a{}, b{};
    ASSERT_TRUE(plat::random_bytes(a).ok());
    ASSERT_TRUE(plat::random_bytes(b).ok());
    EXPECT_NE(a, b);
}

TEST(OsProduct, PrettyNameFromTheFirstReadableFile) {
    TempDir t;
    orv::testing::spit(t.path / "os-release",
                       "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    // Has escaped quotes inside the value and a carriage return before the newline; neither the
    // backslashes nor the line ending may reach the name.
    orv::testing::spit(t.path / "escaped", "PRETTY_NAME=\"A \\\"B\\\" C\"\r\n");
    orv::testing::spit(t.path / "none", "NAME=x\n");
    // The missing first file is passed over and the second one supplies the name.
    auto got = plat::os_product({t.path / "missing", t.path / "os-release"});
    EXPECT_EQ(got.product_name, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_FALSE(got.build_number);
    EXPECT_EQ(plat::os_product({t.path / "escaped"}).product_name, "A \"B\" C");
    // A file that can be read but has no PRETTY_NAME line gives no name; NAME is not used instead.
    EXPECT_FALSE(plat::os_product({t.path / "none"}).product_name);
    EXPECT_FALSE(plat::os_product({t.path / "missing"}).product_name);
}

}  // namespace
