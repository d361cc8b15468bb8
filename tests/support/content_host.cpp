#include "support/content_host.hpp"

#include <cstdlib>
#include <mutex>

#include <sodium.h>

#include "core/hex.hpp"

namespace orv::test {

namespace {

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();
    });
}

std::string to_hex(const std::uint8_t* p, std::size_t n) { return orv::to_hex({p, n}); }

}  // namespace

TestSigner::TestSigner() {
    init();
    crypto_sign_keypair(pk_.data(), sk_.data());
}

TestSigner::TestSigner(std::uint8_t seed) {
    init();
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> s;
    s.fill(seed);
    crypto_sign_seed_keypair(pk_.data(), sk_.data(), s.data());
}

std::string TestSigner::public_key_hex() const { return to_hex(pk_.data(), pk_.size()); }

std::string TestSigner::sign_hex(std::string_view document) const {
    std::array<std::uint8_t, crypto_sign_BYTES> sig;
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(document.data()),
                         document.size(), sk_.data());
    return to_hex(sig.data(), sig.size());
}

ContentHost::ContentHost() = default;
ContentHost::ContentHost(HttpServer::Options options) : server_(options) {}

void ContentHost::publish(const std::string& path, std::string body) {
    std::string sig = signer_.sign_hex(body) + "\n";
    publish_with_signature(path, std::move(body), std::move(sig));
}

void ContentHost::publish_with_signature(const std::string& path, std::string body, std::string signature_text) {
    server_.route(path, [body = std::move(body)](const ServerRequest&) { return text_reply(200, body); });
    server_.route(path + ".sig",
                  [sig = std::move(signature_text)](const ServerRequest&) { return text_reply(200, sig); });
}

void ContentHost::publish_unsigned(const std::string& path, std::string body) {
    server_.route(path, [body = std::move(body)](const ServerRequest&) { return text_reply(200, body); });
    server_.route(path + ".sig", [](const ServerRequest&) { return text_reply(404, "not found"); });
}

std::size_t ContentHost::hits(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests())
        if (r.path == path) ++n;
    return n;
}

}  // namespace orv::test
