/*
 * Installs addons: the requested ids become an order with requirements first, and each absent or
 * outdated addon is downloaded to a private temporary file while being hashed, unpacked into a
 * staging folder inside AddOns and moved into place. install_addons_body holds the addons lock and
 * a single context from the first state check to the last move, and each install changes that
 * context's record for the next one. In place the order of steps matters: the checks come before
 * the old files go, and the registry is saved before the new files move in.
 */
#include "addons/install.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "addons/remove.hpp"
#include "core/checks.hpp"
#include "core/hex.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "download/extract.hpp"
#include "platform/platform.hpp"
#include "platform/temp_file.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace orv::addons {

namespace {

// The requested addon is at depth 0, so a chain may hold eight addons, depths 0 to 7.
constexpr int kMaxRequireDepth = 7;

std::string theirs_text(const Addon& a) {
    return fmt::format(
        "{} уже стоит, и поставил его не лаунчер. Чтобы не потерять ваши файлы, он его не трогает", a.name);
}

// Owns the OpenSSL context, hence no copies, which would free it twice. Check ok() first: update
// and hex use the context without testing it. hex finishes the digest, so it is called once, after
// the last update.
class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        if (ctx_) EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
    }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    bool ok() const { return ctx_ != nullptr; }
    void update(std::string_view b) { EVP_DigestUpdate(ctx_, b.data(), b.size()); }
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, md, &len);
        return to_hex(std::span<const std::uint8_t>(md, len));
    }

  private:
    EVP_MD_CTX* ctx_;
};

// The timer of a response head or of a piece, as opposed to a failed connection.
bool stalled(const Error& e) {
    const auto* h = e.get<Error::Http>();
    return h && h->timeout && !h->connect;
}

// Only a stall after connecting gets the message that names the addon; a connect timeout and other
// errors pass through unchanged.
Error stall_or(Error e, const Addon& a) {
    if (stalled(e)) return Error::msg(fmt::format("{}: сервер перестал отвечать", a.name));
    return e;
}

// The staging folder and everything still in it go on every way out.
struct Staging {
    fs::path path;
    ~Staging() {
        std::error_code ec;
        // The path stays empty until make_staging has created the folder, so an early failure
        // removes nothing. Errors are dropped because a destructor has nowhere to report them.
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// The folder lies inside AddOns so that the later renames normally stay on one file system, which
// fs::rename needs. Its leading dot keeps it apart from listed addon folders, since
// valid_addon_folder refuses such names.
Result<void> make_staging(const fs::path& addons_folder, Staging& staging) {
    for (int i = 0; i < 32; ++i) {
        fs::path p = addons_folder / (".orvellin-" + platform::random_alnum(6));
        std::error_code ec;
        // True only when this call made the folder. A folder already there gives false without an
        // error, and the loop tries another random name, 32 at most.
        if (fs::create_directory(p, ec)) {
            staging.path = std::move(p);
            return ok();
        }
        if (ec) return Error::io(ec, "создание папки " + p.string());
    }
    return Error::io("создание папки в " + addons_folder.string() + ": все имена заняты");
}

// The deepest existing folder on the way to `target` must resolve inside AddOns: a planted link leads
// nowhere else.
bool target_stays_inside(const fs::path& addons_folder, const fs::path& target) {
    // For AddOns/Foo/lib/x.lua with only AddOns/Foo on disk, the walk passes over the missing lib
    // and checks AddOns/Foo, the part where a link could already lead elsewhere.
    fs::path dir = target.parent_path();
    std::error_code ec;
    while (!dir.empty() && dir != addons_folder && !fs::exists(dir, ec)) dir = dir.parent_path();
    return path_is_within(addons_folder, dir);
}

// Downloads the archive into `file` while hashing it; checks size and digest.
asio::awaitable<Result<void>> download(const AddonsServices& s, const Addon& a, platform::PrivateFile& file) {
    // Applies to the response head and to each piece separately, so a long download goes on as
    // long as data keeps coming.
    const auto limit = s.config.tuning.stall;
    net::Request req;
    req.url = a.url;
    auto opened = co_await s.http.open(std::move(req), limit);
    if (!opened.ok()) co_return stall_or(std::move(opened).error(), a);
    auto body = std::move(*opened);
    if (body->status() >= 400 && body->status() <= 599) co_return net::status_error(body->status(), a.url);
    Sha256 sha;
    if (!sha.ok()) co_return Error::io("sha256: нет контекста");
    std::uint64_t received = 0;
    for (;;) {
        auto chunk = co_await body->next_chunk(limit);
        if (!chunk.ok()) co_return stall_or(std::move(chunk).error(), a);
        if (!*chunk) break;
        const std::string& piece = **chunk;
        received += piece.size();
        // Tested before the write, so the file never grows past the listed size. With a size of
        // 100 and two pieces of 60, the second makes 120 and is refused, with 60 bytes on disk.
        if (received > a.size) co_return Error::checksum(a.name);
        sha.update(piece);
        ORV_CO_CHECK(file.write(piece));
        if (s.app.core_ptr())
            s.app.emit("addons://progress", json{{"id", a.id}, {"downloaded", received}, {"total", a.size}});
    }
    // A failed close ends the download here, before place opens the archive by its path.
    ORV_CO_CHECK(file.close());
    // The loop has refused a body that is too long; this catches one that ended early. The digest
    // may be listed in either letter case.
    if (received != a.size || !text::iequals_ascii(sha.hex(), a.sha256)) co_return Error::checksum(a.name);
    co_return ok();
}

// Steps after the download: staging, checks, old files out, registry, moves.
Result<void> place(AddonsContext& ctx, const Addon& a, const fs::path& archive, Staging& staging) {
    Record& record = ctx.record;
    const fs::path& addons_folder = record.folder;
    // Asked again although the caller has asked already: the download took time, in which a
    // foreign folder of that name may have appeared.
    if (addon_state(record, a) == AddonState::Theirs) return Error::msg(theirs_text(a));
    std::error_code ec;
    fs::create_directories(addons_folder, ec);
    if (ec) return Error::io(ec, "создание папки " + addons_folder.string());
    ORV_CHECK(make_staging(addons_folder, staging));
    ORV_CHECK(download::extract_archive(archive, staging.path, [] { return false; }));
    ORV_TRY(std::vector<std::string> staged, list_staged_files(staging.path));
    // The empty case needs its own test, since files_match_folders accepts an empty list.
    if (staged.empty() || !files_match_folders(staged, a.folders))
        return Error::msg("в архиве аддона не то, что ожидалось");
    // Every target is checked before anything changes, so a refusal leaves the old version in place.
    std::vector<std::pair<fs::path, fs::path>> moves;
    for (const auto& rel : staged) {
        auto safe = sanitize_relative_path(rel);
        if (!safe || !target_stays_inside(addons_folder, addons_folder / *safe))
            return Error::msg(fmt::format("небезопасный путь: {}", rel));
        moves.emplace_back(staging.path / *safe, addons_folder / *safe);
    }
    ORV_CHECK(remove_addon_files(record, a.id));
    // Recorded and saved before the first move. If a move then fails, the files already moved are
    // known to the registry, and addon_state does not take their folders for someone else's.
    record.addons[a.id] = Installed{a.version, staged};
    ORV_CHECK(save_addons_registry(ctx.registry_path, record));
    for (const auto& [from, to] : moves) {
        fs::create_directories(to.parent_path(), ec);
        if (ec) return Error::io(ec, "создание папки " + to.parent_path().string());
        fs::rename(from, to, ec);
        if (ec) return Error::io(ec, "перемещение " + to.string());
    }
    return ok();
}

asio::awaitable<Result<void>> install_one(const AddonsServices& s, AddonsContext& ctx,
                                          std::string_view game_id, const Addon& a) {
    ORV_CO_CHECK(require_https(a.url));
    // download holds the body to a.size, so limiting the listed size here also limits what is
    // written.
    if (a.size > s.config.tuning.max_archive)
        co_return Error::msg(fmt::format("{}: слишком большой архив", a.name));
    ORV_CO_TRY(auto file, platform::PrivateFile::create(platform::temp_dir(s.context.env), ".tmp"));
    ORV_CO_CHECK(co_await download(s, a, file));
    Result<void> placed = ok();
    {
        // The inner scope removes the staging folder before the registry is saved and the outcome
        // is returned.
        Staging staging;
        placed = place(ctx, a, file.path(), staging);
    }
    // Whatever happened above, the registry on disk matches the record; this save's failure wins.
    if (auto saved = save_addons_registry(ctx.registry_path, ctx.record); !saved.ok())
        placed = std::move(saved);
    if (!placed.ok()) co_return placed;
    log::info(log::kRoot, "addon installed",
              {log::field("game", game_id), log::field("addon", a.id), log::field("version", a.version)});
    co_return ok();
}

}  // namespace

ListSource list_source(const AddonsServices& s) {
    ListSource src;
    src.env = s.context.env;
    src.builtin_catalog_urls = s.config.builtin_catalog_urls;
    src.signing_key = s.config.signing_key;
    src.timeout = s.config.tuning.list_timeout;
    return src;
}

Result<void> resolve_requires(const List& list, std::string_view id, int depth,
                              std::vector<const Addon*>& order) {
    // An addon already in the order has its requirements before it, so repeated ids and
    // requirements shared by two addons need no second visit.
    if (std::any_of(order.begin(), order.end(), [&](const Addon* a) { return a->id == id; })) return ok();
    auto it =
        std::find_if(list.addons.begin(), list.addons.end(), [&](const Addon& a) { return a.id == id; });
    // An addon joins the order only after its requirements, so a cycle is not caught by the test
    // above but by the depth: with A and B requiring each other, A comes at 0, B at 1 and so on,
    // until A at depth 8 is refused.
    if (it == list.addons.end() || depth > kMaxRequireDepth)
        return Error::msg(fmt::format("нет такого аддона: {}", id));
    for (const auto& req : it->requires_) ORV_CHECK(resolve_requires(list, req, depth + 1, order));
    // The pointers lead into list.addons, so the list must outlive the order and stay unchanged.
    order.push_back(&*it);
    return ok();
}

Result<std::vector<std::string>> list_staged_files(const fs::path& folder) {
    std::vector<std::string> files;
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path p = it->path();
            std::error_code sec;
            // symlink_status does not follow links, so a linked folder is not walked into, and the
            // walk can neither leave the folder nor run in a circle.
            if (fs::is_directory(it->symlink_status(sec))) {
                stack.push_back(p);
                continue;
            }
            std::error_code rec;
            // fs::relative resolves links, so a link that points outside the folder comes out with
            // a leading '..' and is left out of the list.
            fs::path rel = fs::relative(p, folder, rec);
            if (rec || rel.empty() || *rel.begin() == "..") continue;
            files.push_back(text::utf8_lossy(rel.generic_string()));
        }
        // Reached after a failed open as well as a failed step, so a partly read folder is an
        // error and not a shorter list.
        if (ec) return Error::io(ec, "чтение папки " + dir.string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// With the folder Foo declared, Foo/a.lua passes, while foo/a.lua and a top-level readme.txt do
// not.
bool files_match_folders(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
    return std::all_of(files.begin(), files.end(), [&](const std::string& f) {
        auto slash = f.find('/');
        if (slash == std::string::npos) return false;
        return std::find(folders.begin(), folders.end(), f.substr(0, slash)) != folders.end();
    });
}

asio::awaitable<Result<AddonOverview>> install_addons_body(const AddonsServices& s, std::string game_id,
                                                           std::vector<std::string> ids) {
    ORV_CO_TRY(List list, co_await fetch_addon_list(s.http, game_id, list_source(s)));
    auto guard = co_await s.lock.lock();
    ORV_CO_TRY(auto found, addons_context(s.context, game_id));
    if (!found) co_return Error::msg("сначала установите игру");
    AddonsContext ctx = std::move(*found);
    std::vector<const Addon*> order;
    // All ids are resolved before the first download, so an unknown id or requirement fails the
    // command with nothing installed.
    for (const auto& id : ids) ORV_CO_CHECK(resolve_requires(list, id, 0, order));
    for (const Addon* a : order) {
        // The state is worked out at each turn, against a record that earlier installs in this
        // loop have changed. continue goes on to the next addon; break only leaves the switch and
        // leads to the install.
        switch (addon_state(ctx.record, *a)) {
            case AddonState::Installed:
                continue;
            case AddonState::Theirs:
                // Someone else's copy is an error only when it was the sole request. In a longer
                // request, or as a requirement, it is left alone and the rest is still installed.
                if (ids.size() == 1 && ids.front() == a->id) co_return Error::msg(theirs_text(*a));
                continue;
            case AddonState::Absent:
            case AddonState::Outdated:
                break;
        }
        // A failure ends the command here; addons installed earlier in the order stay in place and
        // in the registry.
        ORV_CO_CHECK(co_await install_one(s, ctx, game_id, *a));
    }
    co_return scan_addons(list, &ctx.record);
}

}  // namespace orv::addons
