/*
 * Works out the per-user folders from environment variables handed in as a lookup, and creates the
 * directories the program keeps its data in. home_dir feeds roaming_data_dir and documents_dir,
 * while data_directory passes the roaming and temporary locations on to data_directory_in. When no
 * roaming folder is known, that function falls back to a checked directory under the temporary
 * one. An unknown location comes back as nullopt, whereas the functions that create private
 * directories report failures through Result.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "core/text.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace orv::platform {

namespace {

// A variable that is set, not empty, and names an absolute path (XDG ignores relative values).
std::optional<fs::path> abs_var(const EnvLookup& env, const char* name) {
    auto v = env(name);
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

// One XDG_*_DIR line of user-dirs.dirs: "$HOME/..." or an absolute path in double quotes.
std::optional<fs::path> user_dir_entry(const fs::path& file, std::string_view key, const fs::path& home) {
    // A file that cannot be opened fails the first getline, so a missing file ends as nullopt just
    // like one without the key.
    std::ifstream in(file);
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(in, line)) {
        std::string_view l = text::trim_space(line);
        // This compares a prefix, so a longer key such as XDG_DOCUMENTS_DIR_OLD gets through here
        // and is dropped by the '=' test below.
        if (l.empty() || l[0] == '#' || l.substr(0, key.size()) != key) continue;
        l.remove_prefix(key.size());
        l = text::trim_space(l);
        if (l.empty() || l[0] != '=') continue;
        l = text::trim_space(l.substr(1));
        // The size test comes first because a lone quote is both front and back, and size() - 2
        // would wrap around.
        if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
        std::string v(l.substr(1, l.size() - 2));
        fs::path p;
        if (v.rfind("$HOME", 0) == 0) {
            // 5 is the length of "$HOME". "$HOMEDIR/x" leaves "DIR/x", which names another
            // variable and is skipped.
            std::string rest = v.substr(5);
            if (!rest.empty() && rest[0] != '/') continue;
            // Set to the home folder itself means "not used".
            if (rest.empty() || rest == "/") {
                found.reset();
                continue;
            }
            // The leading slash has to go, because joining an absolute path would replace home:
            // "$HOME/Docs" leaves "/Docs", which is joined as "Docs".
            p = home / rest.substr(1);
        } else if (!v.empty() && v[0] == '/') {
            p = v;
        } else {
            continue;
        }
        found = p;  // the last line wins, as in the shell
    }
    return found;
}

}  // namespace

std::optional<fs::path> home_dir(const EnvLookup& env) {
    if (auto h = abs_var(env, "HOME")) return h;
    // Without HOME the account database still knows it.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* res = nullptr;
    // A return of 0 with a null res means the user has no entry. pw_dir points into buf, so the
    // path is copied out before buf is destroyed.
    if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir &&
        res->pw_dir[0] == '/')
        return fs::path(res->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> roaming_data_dir(const EnvLookup& env) {
    if (auto d = abs_var(env, "XDG_DATA_HOME")) return d;
    if (auto h = home_dir(env)) return *h / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> documents_dir(const EnvLookup& env) {
    auto home = home_dir(env);
    if (!home) return std::nullopt;
    fs::path config = abs_var(env, "XDG_CONFIG_HOME").value_or(*home / ".config");
    return user_dir_entry(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR", *home);
}

fs::path temp_dir(const EnvLookup& env) { return abs_var(env, "TMPDIR").value_or(fs::path("/tmp")); }

fs::path filesystem_root() { return fs::path("/"); }

Result<fs::path> private_dir(const fs::path& dir) {
    // An existing entry is accepted at this point, so the checks below decide whether it may be
    // used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error::io_errno(errno, "создание " + dir.string());
    struct stat st {};
    // lstat describes a link itself, so a link to a directory fails the S_ISDIR test.
    if (::lstat(dir.c_str(), &st) != 0) return Error::io_errno(errno, "проверка " + dir.string());
    if (!S_ISDIR(st.st_mode))
        return Error::msg("временная папка не подходит (это ссылка или не папка): " + dir.string());
    if (st.st_uid != ::geteuid())
        return Error::msg("временная папка принадлежит другому пользователю: " + dir.string());
    // 0077 selects the group and other bits: 0755 leaves 0055 and is tightened to 0700, while 0700
    // leaves 0 and needs no chmod.
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return Error::io_errno(errno, "права " + dir.string());
    return dir;
}

Result<fs::path> fresh_private_dir(const fs::path& parent, std::string_view prefix) {
    std::string name = (parent / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so name holds the real path afterwards;
    // the directory is created with mode 0700.
    if (!::mkdtemp(name.data())) return Error::io_errno(errno, "создание личной папки в " + parent.string());
    return fs::path(name);
}

Result<fs::path> data_directory(const EnvLookup& env) { return data_directory_in(roaming_data_dir(env), temp_dir(env)); }

Result<fs::path> data_directory_in(const std::optional<fs::path>& roaming, const fs::path& tmp) {
    if (roaming) {
        fs::path dir = *roaming / kAppId;
        std::error_code ec;
        fs::create_directories(dir, ec);  // failure: later readers and writers report their own
        return dir;
    }
    // Any failure here leads to the second name, and the caller then sees the error of that second
    // attempt.
    auto shared_name = private_dir(tmp / kTempDirName);
    if (shared_name) return shared_name;
    // Someone else holds the plain name (or planted a link there): use a name of our own.
    return private_dir(tmp / (std::string(kTempDirName) + "-" + std::to_string(::geteuid())));
}

}  // namespace orv::platform
