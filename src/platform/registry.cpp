#include "platform/registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include <nlohmann/json.hpp>

#include "core/fs.hpp"
#include "core/hex.hpp"
#include "core/text.hpp"
#include "core/strict_json.hpp"
#include "platform/platform.hpp"
#include "platform/secret.hpp"

namespace fs = std::filesystem;

namespace orv::platform {

namespace {

std::string fold(std::string_view s) { return text::ascii_lower(s); }

// Trailing and doubled separators do not make another key.
std::string normal_key(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

struct Entry {
    std::string name;  // as first written
    RegistryValue value;
};
struct Key {
    std::string name;
    std::map<std::string, Entry> values;  // by folded name
};
using Tree = std::map<std::string, Key>;  // by folded key

Error damaged(const fs::path& file, std::string_view why) {
    return Error::msg("реестр повреждён: " + file.string() + ": " + std::string(why));
}

// {"<key>": {"<name>": {"type": "sz"|"dword"|"binary", "data": ...}}}
Result<Tree> parse_tree(const fs::path& file, std::string_view text) {
    auto doc = sjson::parse(text);
    if (!doc.ok()) return damaged(file, error_text(doc.error()));
    const auto& root = doc->root();
    if (!root.is_object()) return damaged(file, "ожидался объект");
    Tree tree;
    for (const auto& k : root.members) {
        if (!k.value.is_object()) return damaged(file, "ключ " + k.key);
        auto& key = tree[fold(k.key)];
        if (!key.name.empty()) return damaged(file, "ключ повторяется: " + k.key);
        key.name = k.key;
        for (const auto& v : k.value.members) {
            if (!v.value.is_object()) return damaged(file, "значение " + v.key);
            sjson::ObjectReader r(*doc, v.value);
            auto type = r.str("type");
            auto data = r.need("data");
            if (!type.ok() || !data.ok()) return damaged(file, "значение " + v.key);
            const sjson::Value& d = **data;
            RegistryValue value;
            if (*type == "sz" && d.is_string()) {
                value = d.s;
            } else if (*type == "dword" && d.kind == sjson::Kind::Unsigned && d.u <= UINT32_MAX) {
                value = static_cast<std::uint32_t>(d.u);
            } else if (*type == "binary" && d.is_string()) {
                auto bytes = from_hex(d.s);
                if (!bytes) return damaged(file, "значение " + v.key);
                value = std::move(*bytes);
            } else {
                return damaged(file, "значение " + v.key);
            }
            auto [it, fresh] = key.values.try_emplace(fold(v.key), Entry{v.key, std::move(value)});
            if (!fresh) return damaged(file, "значение повторяется: " + v.key);
        }
    }
    return tree;
}

std::string dump_tree(const Tree& tree) {
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (const auto& [_, key] : tree) {
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        for (const auto& [__, e] : key.values) {
            nlohmann::ordered_json v;
            if (auto* s = std::get_if<std::string>(&e.value)) {
                v["type"] = "sz";
                v["data"] = *s;
            } else if (auto* d = std::get_if<std::uint32_t>(&e.value)) {
                v["type"] = "dword";
                v["data"] = *d;
            } else {
                v["type"] = "binary";
                v["data"] = to_hex(std::get<std::vector<std::uint8_t>>(e.value));
            }
            values[e.name] = std::move(v);
        }
        root[key.name] = std::move(values);
    }
    return root.dump(2);
}

Result<Tree> load(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        if (ec) return Error::io(ec, file.string());
        return Tree{};
    }
    auto text = read_file(file);
    if (!text.ok()) return text.error();
    return parse_tree(file, *text);
}

// Serialises read-modify-write between processes; released when the object goes.
class FileLock {
public:
    static Result<FileLock> take(const fs::path& file) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (!ec) fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
        auto lock_path = file;
        lock_path += ".lock";
        int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return Error::io_errno(errno, lock_path.string());
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                int e = errno;
                ::close(fd);
                return Error::io_errno(e, lock_path.string());
            }
        }
        return FileLock(fd);
    }
    FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

template <class F>
Result<void> modify(const fs::path& file, F&& change) {
    auto lock = FileLock::take(file);
    if (!lock.ok()) return lock.error();
    auto tree = load(file);
    if (!tree.ok()) return tree.error();
    if (!change(*tree)) return {};
    return orv::write_file_atomic(file, dump_tree(*tree), 0600);
}

}  // namespace

std::optional<fs::path> UserRegistry::default_file(const EnvLookup& env) {
    auto dir = app_config_dir(env);
    if (!dir) return std::nullopt;
    return *dir / "registry";
}

Result<std::optional<RegistryValue>> UserRegistry::get(std::string_view key, std::string_view name) const {
    auto tree = load(file_);
    if (!tree.ok()) return tree.error();
    auto k = tree->find(fold(normal_key(key)));
    if (k == tree->end()) return std::optional<RegistryValue>{};
    auto v = k->second.values.find(fold(name));
    if (v == k->second.values.end()) return std::optional<RegistryValue>{};
    return std::optional<RegistryValue>(v->second.value);
}

Result<void> UserRegistry::set(std::string_view key, const std::vector<std::pair<std::string, RegistryValue>>& values) {
    const std::string k = normal_key(key);
    if (k.empty()) return Error::msg("пустой ключ реестра");
    return modify(file_, [&](Tree& tree) {
        auto& node = tree[fold(k)];
        if (node.name.empty()) node.name = k;
        for (const auto& [name, value] : values) {
            auto& e = node.values[fold(name)];
            if (e.name.empty()) e.name = name;
            e.value = value;
        }
        return true;
    });
}

Result<void> UserRegistry::set(std::string_view key, std::string_view name, RegistryValue value) {
    return set(key, {{std::string(name), std::move(value)}});
}

Result<bool> UserRegistry::remove(std::string_view key, std::string_view name) {
    bool existed = false;
    auto r = modify(file_, [&](Tree& tree) {
        auto k = tree.find(fold(normal_key(key)));
        if (k == tree.end()) return false;
        existed = k->second.values.erase(fold(name)) > 0;
        return existed;
    });
    if (!r.ok()) return r.error();
    return existed;
}

}  // namespace orv::platform
