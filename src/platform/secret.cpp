#include "platform/secret.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <sodium.h>

#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace orv::platform {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

using Key = std::array<std::uint8_t, kKeyBytes>;

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The key file must be ours alone: a regular file of this user, no rights for others, the exact size.
Result<Key> read_key(int fd, const fs::path& file) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::io_errno(errno, "проверка " + file.string());
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0 ||
        st.st_size != static_cast<off_t>(kKeyBytes))
        return Error::msg("ключ защиты данных не подходит: " + file.string());
    Key key{};
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error::io_errno(n < 0 ? errno : EIO, "чтение " + file.string());
        got += static_cast<std::size_t>(n);
    }
    return key;
}

Result<Key> open_key(const fs::path& file) {
    Fd f{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (f.fd < 0) return Error::io_errno(errno, "открытие " + file.string());
    return read_key(f.fd, file);
}

// Written whole under a name of its own, then linked to the real name: a reader never sees half a key,
// and of two processes making one at once, the first link wins and the other uses it.
Result<Key> make_key(const fs::path& file) {
    ORV_TRY(auto dir, private_dir(file.parent_path()));
    Key key{};
    ORV_CHECK(random_bytes(key));
    fs::path tmp = dir / (".key-" + std::to_string(::getpid()) + "-" + std::to_string(randombytes_random()));
    {
        Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (f.fd < 0) return Error::io_errno(errno, "создание " + tmp.string());
        std::size_t put = 0;
        while (put < key.size()) {
            ssize_t n = ::write(f.fd, key.data() + put, key.size() - put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                int err = n < 0 ? errno : EIO;
                ::unlink(tmp.c_str());
                return Error::io_errno(err, "запись " + tmp.string());
            }
            put += static_cast<std::size_t>(n);
        }
        if (::fsync(f.fd) != 0) {
            int err = errno;
            ::unlink(tmp.c_str());
            return Error::io_errno(err, "запись " + tmp.string());
        }
    }
    int linked = ::link(tmp.c_str(), file.c_str());
    int err = errno;
    ::unlink(tmp.c_str());
    sodium_memzero(key.data(), key.size());
    if (linked != 0 && err != EEXIST) return Error::io_errno(err, "создание " + file.string());
    return open_key(file);
}

}  // namespace

std::optional<fs::path> app_config_dir(const EnvLookup& env) {
    if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty() && (*x)[0] == '/') return fs::path(*x) / std::string(kAppId);
    if (auto h = home_dir(env)) return *h / ".config" / std::string(kAppId);
    return std::nullopt;
}

std::optional<SecretProtector> SecretProtector::for_user(const EnvLookup& env) {
    auto dir = app_config_dir(env);
    if (!dir) return std::nullopt;
    return SecretProtector(*dir);
}

fs::path SecretProtector::key_file() const { return root_ / "protection" / "key"; }

Result<std::vector<std::uint8_t>> SecretProtector::protect(std::span<const std::uint8_t> plain,
                                                           std::span<const std::uint8_t> entropy) const {
    if (!sodium_ready()) return Error::msg("libsodium не запустился");
    const fs::path file = key_file();
    auto key = open_key(file);
    if (!key.ok()) {
        const auto* io = key.error().get<Error::Io>();
        if (!io || io->kind != IoKind::NotFound) return std::move(key).error();
        std::error_code ec;
        fs::create_directories(root_, ec);
        if (ec) return Error::io(ec, "создание " + root_.string());
        key = make_key(file);
        if (!key.ok()) return std::move(key).error();
    }
    // The folder is checked too: a key in a folder others may write to could be swapped.
    ORV_TRY(auto dir, private_dir(file.parent_path()));
    (void)dir;
    std::vector<std::uint8_t> blob(1 + kNonceBytes + plain.size() + kTagBytes);
    blob[0] = kVersion;
    randombytes_buf(blob.data() + 1, kNonceBytes);
    unsigned long long clen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + 1 + kNonceBytes, &clen, plain.data(), plain.size(),
                                               entropy.data(), entropy.size(), nullptr, blob.data() + 1,
                                               key->data());
    sodium_memzero(key->data(), key->size());
    blob.resize(1 + kNonceBytes + clen);
    return blob;
}

std::optional<std::vector<std::uint8_t>> SecretProtector::unprotect(std::span<const std::uint8_t> blob,
                                                                    std::span<const std::uint8_t> entropy) const {
    if (!sodium_ready()) return std::nullopt;
    if (blob.size() < 1 + kNonceBytes + kTagBytes || blob[0] != kVersion) return std::nullopt;
    const fs::path file = key_file();
    struct stat st {};
    if (::lstat(file.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0077) != 0)
        return std::nullopt;
    auto key = open_key(file);
    if (!key.ok()) return std::nullopt;
    std::vector<std::uint8_t> plain(blob.size() - 1 - kNonceBytes - kTagBytes);
    unsigned long long plen = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plen, nullptr, blob.data() + 1 + kNonceBytes,
                                                        blob.size() - 1 - kNonceBytes, entropy.data(),
                                                        entropy.size(), blob.data() + 1, key->data());
    sodium_memzero(key->data(), key->size());
    if (rc != 0) return std::nullopt;
    plain.resize(plen);
    return plain;
}

Result<void> random_bytes(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::msg(std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    return ok();
}

}  // namespace orv::platform
