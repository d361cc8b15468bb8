#pragma once
// Test keys and signatures made by Debian's minisign tool, in the form the updater reads: standard
// base64 of the public key file and of the signature file.
//
//   orv::test::MinisignSigner keys(dir);            // a fresh key pair without a password
//   keys.pubkey_base64();                           // the updater setting
//   keys.sign(bytes, {.legacy = true});             // "Ed" over the bytes; prehashed "ED" otherwise
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/base64.hpp"
#include "support/temp_dir.hpp"

namespace orv::test {

struct SignOptions {
    bool legacy = false;
    std::string trusted_comment = "timestamp:1750000000\tfile:orvellin-setup";
};

class MinisignSigner {
  public:

    explicit MinisignSigner(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        run("minisign -G -W -f -p " + q(pub()) + " -s " + q(sec()));
    }

    std::string pubkey_file() const { return orv::testing::slurp(pub()); }
    std::string pubkey_base64() const { return base64_encode(pubkey_file()); }

    // The signature file's text for `bytes`.
    std::string sign_file(const std::string& bytes, const SignOptions& o = {}) const {
        auto in = dir_ / "payload.bin";
        auto out = dir_ / "payload.minisig";
        orv::testing::spit(in, bytes);
        run("minisign -S " + std::string(o.legacy ? "-l " : "") + "-s " + q(sec()) + " -m " + q(in) + " -x " +
            q(out) + " -t " + q(o.trusted_comment));
        return orv::testing::slurp(out);
    }
    std::string sign(const std::string& bytes, const SignOptions& o = {}) const {
        return base64_encode(sign_file(bytes, o));
    }

  private:
    std::filesystem::path pub() const { return dir_ / "key.pub"; }
    std::filesystem::path sec() const { return dir_ / "key.sec"; }
    static std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
    static void run(const std::string& cmd) {
        if (std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("minisign failed: " + cmd);
    }
    std::filesystem::path dir_;
};

}  // namespace orv::test
