// Minisign checks against signatures made by the minisign tool itself.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "core/base64.hpp"
#include "desktop/minisign.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

namespace orv::desktop {
namespace {

using orv::testing::TempDir;

// Exercises verify_minisign and read_minisign_key with sound input from two signers, then with
// damaged input that has to be refused for the right reason. The helpers split a file into lines,
// change the decoded bytes of its second line and join it again, so the other lines stay as they
// were signed. Both functions under test take the whole file in a further layer of base64, which
// is why an edited file is encoded once more before use.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}
// The signature file with the bytes of its second line changed.
std::string edit_signature_bytes(const std::string& file, const std::function<void(std::vector<std::uint8_t>&)>& f) {
    auto lines = lines_of(file);
    // Needs a second line of valid base64. Decoded, it holds two algorithm bytes, then the key id
    // from offset 2.
    auto raw = *base64_decode(lines[1]);
    f(raw);
    lines[1] = base64_encode(raw);
    return join_lines(lines);
}

class Minisign : public ::testing::Test {
  protected:
    TempDir tmp{"orv-minisign"};
    test::MinisignSigner ours{tmp.path / "ours"};
    test::MinisignSigner theirs{tmp.path / "theirs"};
    // The length is explicit because the text contains a NUL: 1 + 19 + 3 bytes, and the literal's
    // own terminator makes 24. The first byte has its own literal since the E after it would be
    // read as a hex digit.
    const std::string data = std::string("\x7f" "ELF installer bytes\0\1\2", 24);
    // Members are initialised in order of declaration, so this has to stay below ours.
    MinisignKey key = *read_minisign_key(ours.pubkey_base64());
};

TEST_F(Minisign, LegacyAndPrehashedSignaturesHold) {
    for (bool legacy : {true, false}) {
        auto file = ours.sign_file(data, {.legacy = legacy});
        // Proves the two rounds really differ in format; otherwise the loop could check one format
        // twice.
        EXPECT_EQ((*base64_decode(lines_of(file)[1]))[1], legacy ? 'd' : 'D');
        EXPECT_TRUE(verify_minisign(data, base64_encode(file), key).ok()) << "legacy " << legacy;
    }
}

TEST_F(Minisign, EveryDoubtIsARefusal) {
    const std::string file = ours.sign_file(data);
    const std::string theirs_file = theirs.sign_file(data);
    // The key id is compared before the signature. Giving their signature our id gets it past that
    // first check, so the refusal must come from the signature itself.
    auto ours_id = [&](std::vector<std::uint8_t>& raw) { std::copy(key.key_id.begin(), key.key_id.end(), raw.begin() + 2); };
    struct Case {
        std::string name;
        std::string data;
        std::string signature_b64;
        std::string expected;  // part of the refusal
    };
    auto lines = lines_of(file);
    auto swapped_comment = lines;
    swapped_comment[2] = "trusted comment: timestamp:1\tfile:other";
    // The cuts hit different layers: 30 characters off the file shorten its last line under intact
    // outer base64, while 101 characters of outer base64 are 25 groups of four and one left over,
    // which cannot decode.
    const std::vector<Case> cases = {
        {"tampered installer", data + "x", base64_encode(file), "does not match its signature"},
        {"another key", data, base64_encode(theirs_file), "another key"},
        {"another key under our key id", data, base64_encode(edit_signature_bytes(theirs_file, ours_id)),
         "does not match its signature"},
        {"another key id", data,
         base64_encode(edit_signature_bytes(file, [](auto& raw) { raw[5] ^= 1; })), "another key"},
        {"swapped trusted comment", data, base64_encode(join_lines(swapped_comment)), "trusted comment"},
        {"cut signature", data, base64_encode(file.substr(0, file.size() - 30)), "signature"},
        {"cut base64", data, base64_encode(file).substr(0, 101), "not valid base64"},
        {"unknown algorithm", data,
         base64_encode(edit_signature_bytes(file, [](auto& raw) { raw[0] = 'X'; })), "unsupported"},
        {"blank", data, "", "not valid base64"},
        {"the file itself, not its base64", data, file, "not valid base64"},
    };
    for (const auto& c : cases) {
        auto r = verify_minisign(c.data, c.signature_b64, key);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_NE(user_message(r.error()).find(c.expected), std::string::npos) << c.name << ": " << user_message(r.error());
    }
}

TEST_F(Minisign, KeysOfTheWrongFormAreRefused) {
    const std::string file = ours.pubkey_file();
    auto lines = lines_of(file);
    auto raw = *base64_decode(lines[1]);
    auto with_raw = [&](std::vector<std::uint8_t> r) { return base64_encode(lines[0] + "\n" + base64_encode(r) + "\n"); };
    auto wrong_algo = raw;
    // A signature may carry D here, as the prehashed form does, but a public key may not.
    wrong_algo[1] = 'D';
    std::vector<std::uint8_t> short_key(raw.begin(), raw.begin() + 41);
    auto not_a_point = raw;
    std::fill(not_a_point.begin() + 10, not_a_point.end(), 0);  // the identity: small order
    for (const std::string& bad : {std::string(), std::string("не base64"), base64_encode(file.substr(0, 60)),
                                   with_raw(wrong_algo), with_raw(short_key), with_raw(not_a_point),
                                   base64_encode(lines[1] + "\n")})
        EXPECT_FALSE(read_minisign_key(bad).ok()) << bad;
    // The control: the unedited key is accepted, so the refusals above are due to the edits.
    EXPECT_TRUE(read_minisign_key(ours.pubkey_base64()).ok());
}

}  // namespace
}  // namespace orv::desktop
