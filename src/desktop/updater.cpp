/*
 * Turns an updater endpoint into a started installer in three stages that a caller runs in order.
 * `check` fetches the manifest and passes it to `read_manifest`, which yields a `FoundUpdate` only
 * for a version above the running one. `download` takes that value, collects the installer in
 * memory and gives the bytes back only after the signature check. `install_update` then puts them
 * into a private folder through `place_installer` and starts the program. Nothing is stored
 * between the stages, so the caller carries each result to the next one.
 */
#include "desktop/updater.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "desktop/minisign.hpp"
#include "download/extract.hpp"
#include "net/url.hpp"
#include "platform/file.hpp"
#include "platform/installer_start.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace orv::desktop {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives none for text that does not fit 64 bits as well as for text that is not a number:
// 18446744073709551616 makes `from_chars` report out of range instead of wrapping to 0.
std::optional<std::uint64_t> numeric_part(std::string_view s) {
    // No leading zeros in version numbers.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Always gives at least one piece, and empty pieces are kept: "" gives one empty piece and "a..b"
// gives "a", "", "b". The callers rely on this to refuse "1.2.3-" and doubled dots. The pieces are
// views into `s`, so they must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto p = s.find(sep);
        out.push_back(s.substr(0, p));
        if (p == std::string_view::npos) return out;
        s.remove_prefix(p + 1);
    }
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::string join(const std::vector<std::string>& parts, char sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back(sep);
        out += parts[i];
    }
    return out;
}

// Refusals carry only a text. Cancellation and file errors are built with other `Error`
// constructors below, so they stay distinct from these.
Error refusal(std::string text) { return Error::msg(std::move(text)); }

}  // namespace

// ---- Semantic versions

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The build part is cut off before the dash is searched for, because it may hold dashes
    // itself: "1.0.0+a-b" has no pre-release. A second '+' fails `identifier_chars`.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!identifier_chars(id)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first dash separates, so "1.0.0-x-y" has the single identifier "x-y".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            // A numeric identifier with a leading zero is refused here, though the build part may
            // have one: "1.0.0-01" fails, while "1.0.0-0", "1.0.0-0a" and "1.0.0+01" pass. The
            // comparison of numbers by length depends on this.
            if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto ma = numeric_part(core[0]), mi = numeric_part(core[1]), pa = numeric_part(core[2]);
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

// Puts the parts back in the order `parse_semver` takes them off, so "1.2.3-rc.1+5" comes out as
// it went in.
std::string SemVer::text() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) out += "-" + join(pre, '.');
    if (!build.empty()) out += "+" + build;
    return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0) return c;
    // A pre-release comes before its release.
    if (pre.empty() || o.pre.empty()) return pre.empty() <=> o.pre.empty();
    // Identifiers are compared pairwise and the first difference decides. Numeric ones are
    // compared as text since `parse_semver` puts no limit on their length: "9" is below "10"
    // because it is shorter.
    for (std::size_t i = 0; i < std::min(pre.size(), o.pre.size()); ++i) {
        const auto &a = pre[i], &b = o.pre[i];
        const bool an = all_digits(a), bn = all_digits(b);
        if (an && bn) {
            // Same digits without leading zeros: the longer number is the larger.
            if (auto c = a.size() <=> b.size(); c != 0) return c;
            if (auto c = a.compare(b) <=> 0; c != 0) return c;
        } else if (an != bn) {
            // A number sorts below a word: 1.0.0-1 comes before 1.0.0-alpha.
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a.compare(b) <=> 0; c != 0) {
            // Byte order, in which capitals come first: "RC" is below "beta".
            return c;
        }
    }
    // All shared identifiers are equal, so the longer list is the later version: rc comes before
    // rc.1.
    return pre.size() <=> o.pre.size();
}

// ---- RFC 3339

Result<ReleaseDate> parse_rfc3339(std::string_view s) {
    // Reads fields at fixed positions, as in "2025-06-01T09:05:00Z", then the optional fraction
    // and the offset, which must end the text. Ranges are checked last, so a wrong shape is
    // reported before an impossible date.
    auto bad = [](std::string why) { return refusal(std::move(why)); };
    // Reading past the end gives none instead of failing, which lets all six fields be read at
    // once before the text's length is known. At most four digits are asked for, so the value fits
    // an int.
    auto num = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > s.size() || !all_digits(s.substr(at, n))) return std::nullopt;
        int v = 0;
        std::from_chars(s.data() + at, s.data() + at + n, v);
        return v;
    };
    auto sep = [&](std::size_t at, std::string_view allowed) { return at < s.size() && allowed.find(s[at]) != std::string_view::npos; };
    ReleaseDate d;
    auto y = num(0, 4), mo = num(5, 2), da = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
    if (!y || !sep(4, "-") || !mo || !sep(7, "-") || !da) return bad("premature end of input or invalid date");
    if (!sep(10, "Tt ")) return bad("invalid separator between date and time");
    if (!h || !sep(13, ":") || !mi || !sep(16, ":") || !se) return bad("invalid time");
    d.year = *y, d.month = *mo, d.day = *da, d.hour = *h, d.minute = *mi, d.second = *se;
    // The first position after the seconds; the fraction moves it on, and the offset is read from
    // wherever it then stands.
    std::size_t at = 19;
    if (sep(at, ".")) {
        std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start) return bad("invalid fraction of a second");
        // Brought to exactly nine digits to count nanoseconds: ".5" becomes "500000000", and
        // digits after the ninth are dropped without rounding.
        std::string digits(s.substr(start, std::min<std::size_t>(at - start, 9)));
        digits.resize(9, '0');
        d.nanos = static_cast<std::uint32_t>(std::stoul(digits));
    }
    if (sep(at, "Zz") && at + 1 == s.size()) {
        d.offset_seconds = 0;
    } else if (sep(at, "+-") && at + 6 == s.size() && sep(at + 3, ":")) {
        auto oh = num(at + 1, 2), om = num(at + 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return bad("invalid offset");
        // The sign applies to hours and minutes together: "-03:30" gives -(3 * 3600 + 30 * 60) =
        // -12600.
        d.offset_seconds = (s[at] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
    } else {
        return bad("invalid or missing offset");
    }
    // February has 29 here, and the leap test below takes the day away in other years: 2000 keeps
    // it, 1900 does not.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    if (d.month < 1 || d.month > 12) return bad("month out of range");
    // The month has to be checked before this line, as it indexes the table.
    if (d.day < 1 || d.day > kDays[d.month - 1] || (d.month == 2 && d.day == 29 && !leap))
        return bad("day out of range");
    // A leap second (60) is allowed by the format.
    if (d.hour > 23 || d.minute > 59 || d.second > 60) return bad("time out of range");
    return d;
}

std::string ReleaseDate::text() const {
    // Trailing zeros go but one digit stays: 500000000 prints as "5" and 0 as "0".
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
    // The sign is printed separately, so the divisions work on a positive number: -12600 prints as
    // "-03:30:00".
    const int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", year, month, day, hour, minute,
                       second, frac, offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60, off % 60);
}

// ---- Manifest

Result<std::optional<FoundUpdate>> read_manifest(const json& m, const SemVer& current, const PlatformKey& platform) {
    // Two layouts are accepted: a `platforms` object with an entry per platform, or `url` and
    // `signature` at the top level. Fields common to both are checked first, so a malformed date
    // is an error even when the version is not newer.
    if (!m.is_object()) return refusal("the updater response is not a JSON object");
    // A missing key and a null both count as not set; another type is an error. The caller decides
    // whether a field that is not set is acceptable, as `notes` and `pub_date` are.
    auto text_field = [&](const char* key) -> Result<std::optional<std::string>> {
        auto it = m.find(key);
        if (it == m.end() || it->is_null()) return std::optional<std::string>();
        if (!it->is_string()) return refusal(fmt::format("invalid type for `{}`: expected a string", key));
        return std::optional<std::string>(it->get<std::string>());
    };
    ORV_TRY(auto version_text, text_field("version"));
    if (!version_text) return refusal("the `version` field was not set on the updater response");
    auto version = parse_semver(*version_text);
    if (!version) return refusal(fmt::format("invalid value for `version`: {} is not a semantic version", *version_text));
    FoundUpdate u;
    u.version = *version;
    ORV_TRY(u.notes, text_field("notes"));
    ORV_TRY(auto pub_date, text_field("pub_date"));
    if (pub_date) {
        auto d = parse_rfc3339(*pub_date);
        if (!d.ok()) return refusal("invalid value for `pub_date`: " + user_message(d.error()));
        u.date = *d;
    }
    const json* entry = nullptr;
    auto platforms = m.find("platforms");
    const bool has_platforms = platforms != m.end() && !platforms->is_null();
    if (has_platforms && !platforms->is_object()) return refusal("invalid type for `platforms`: expected an object");
    // These two are required before the versions are compared, whereas a platform entry is looked
    // up only for a newer version. A release without this platform therefore causes no error while
    // the program is up to date.
    if (!has_platforms) {
        ORV_TRY(auto url, text_field("url"));
        if (!url) return refusal("the `url` field was not set on the updater response");
        ORV_TRY(auto sig, text_field("signature"));
        if (!sig) return refusal("the `signature` field was not set on the updater response");
        u.download_url = *url;
        u.signature = *sig;
    }
    // An equal version is no update either, and neither is one that differs only in build
    // metadata, since the comparison ignores it.
    if (!(u.version > current)) return std::optional<FoundUpdate>();
    if (has_platforms) {
        const std::string two = platform.target + "-" + platform.arch;
        const std::string three = two + "-" + platform.kind;
        // The keys in order of preference, kept as a list so that the refusal can name what was
        // looked for. With an empty `kind` only the shorter key is tried, such as "linux-x86_64".
        std::vector<std::string> tried;
        if (!platform.kind.empty()) tried.push_back(three);
        tried.push_back(two);
        for (const auto& key : tried)
            if (auto it = platforms->find(key); it != platforms->end()) {
                // The first key present wins even when its entry is malformed: the checks below
                // then refuse it and do not go on to the shorter key.
                entry = &*it;
                break;
            }
        if (!entry)
            return refusal(fmt::format("none of the platforms `{}` was found in the response `platforms` object",
                                       join(tried, ',')));
        if (!entry->is_object()) return refusal("invalid type for a platform entry: expected an object");
        auto url = entry->find("url");
        auto sig = entry->find("signature");
        if (url == entry->end() || !url->is_string()) return refusal("the platform entry has no `url` text");
        if (sig == entry->end() || !sig->is_string()) return refusal("the platform entry has no `signature` text");
        u.download_url = url->get<std::string>();
        u.signature = sig->get<std::string>();
    }
    if (!net::Url::parse(u.download_url)) return refusal("invalid value for `url`: not an absolute address");
    u.manifest = m;
    return std::optional<FoundUpdate>(std::move(u));
}

// Addresses that do not parse are dropped silently. The scheme is not looked at here: a plain http
// address stays in the list and is refused by `check`.
std::vector<std::string> parse_endpoint_urls(const std::vector<std::string>& configured) {
    std::vector<std::string> out;
    for (const auto& e : configured)
        if (net::Url::parse(e)) out.push_back(e);
    return out;
}

// ---- Requests

Result<Updater> Updater::build(const std::string& ca_file, UpdaterTuning tuning, PlatformKey platform) {
    net::ClientOptions o;
    o.user_agent = "orvellin-updater/" ORV_VERSION;
    o.ca_file = ca_file;
    ORV_TRY(auto http, net::build_http_client(o));
    return Updater(std::move(http), tuning, std::move(platform));
}

asio::awaitable<Result<std::optional<FoundUpdate>>> Updater::check(const std::string& endpoint, const SemVer& current) {
    auto url = net::Url::parse(endpoint);
    if (!url || url->scheme() != "https")
        co_return refusal("The configured updater endpoint must use a secure protocol like `https`.");
    net::Request rq;
    rq.url = endpoint;
    rq.headers = {{"Accept", "application/json"}};
    rq.timeout = tuning_.manifest_limit;
    auto r = co_await http_.send(std::move(rq));
    if (!r.ok()) co_return refusal(error_text(r.error()));
    if (r->status == 204) co_return std::optional<FoundUpdate>();
    if (r->status < 200 || r->status > 299)
        co_return refusal(fmt::format("the updater endpoint answered with status {}", net::status_text(r->status)));
    // With exceptions switched off, a syntax error comes back as a discarded value, which the next
    // line turns into a refusal.
    json doc = json::parse(r->body, nullptr, false);
    if (doc.is_discarded()) co_return refusal("the updater response is not valid JSON");
    co_return read_manifest(doc, current, platform_);
}

asio::awaitable<Result<std::string>> Updater::download(const FoundUpdate& update, const std::string& pubkey,
                                                       ChunkHook on_chunk, FinishedHook on_finished) {
    net::Request rq;
    rq.url = update.download_url;
    rq.headers = {{"Accept", "application/octet-stream"}};
    auto opened = co_await http_.open(std::move(rq));
    if (!opened.ok()) co_return refusal(error_text(opened.error()));
    // Refers into `opened`, which must therefore stay alive until the last chunk is read.
    auto& body = **opened;
    if (body.status() < 200 || body.status() > 299)
        co_return refusal(fmt::format("`Download request failed with status: {}`", net::status_text(body.status())));
    // Stays empty when the header is missing or is not entirely a number. The download still goes
    // on, and the chunk hook then gets no total.
    std::optional<std::uint64_t> length;
    if (auto cl = body.header("Content-Length")) {
        std::uint64_t v = 0;
        auto t = text::trim_space(*cl);
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) length = v;
    }
    const auto too_big = [&] {
        return refusal(fmt::format("the installer is larger than {} bytes", tuning_.max_installer_bytes));
    };
    // Refuses early on the announced length. The loop counts the received bytes as well, because
    // the length may be absent or differ from what arrives.
    if (length && *length > tuning_.max_installer_bytes) co_return too_big();
    std::string bytes;
    for (;;) {
        auto chunk = co_await body.next_chunk();
        // A cancelled download reports nothing more.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
            co_return Error::cancelled();
        if (!chunk.ok()) co_return refusal(error_text(chunk.error()));
        if (!*chunk) break;
        // Tested before appending, so `bytes` never grows beyond the limit; reaching it exactly is
        // allowed.
        if (bytes.size() + (*chunk)->size() > tuning_.max_installer_bytes) co_return too_big();
        bytes += **chunk;
        on_chunk((*chunk)->size(), length);
    }
    // Marks the end of the transfer only: the key or the signature can still fail after this hook
    // has run.
    on_finished();
    // Nothing is written or run before the signature over these exact bytes holds.
    ORV_CO_TRY(auto key, read_minisign_key(pubkey));
    ORV_CO_CHECK(verify_minisign(bytes, update.signature, key));
    co_return bytes;
}

// ---- Install

namespace {

// The literal is in two parts because a hex escape takes every hex digit after it, and the E of
// "ELF" is one.
bool is_elf(std::string_view b) { return b.size() >= 4 && b.substr(0, 4) == "\x7f" "ELF"; }
bool is_zip(std::string_view b) { return b.size() >= 4 && b.substr(0, 4) == "PK\x03\x04"; }

Result<void> write_executable(const fs::path& path, const std::string& bytes) {
    // Owner-only and executable: the installer runs from its private folder.
    return write_file_atomic(path, bytes, 0700);
}

// A file shorter than four bytes, or one that can't be opened, counts as not ELF.
bool starts_elf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    return in.gcount() == 4 && is_elf(std::string_view(head, 4));
}

}  // namespace

// The leading bytes decide the format, not a name or a content type. A bare executable is written
// straight to its place; an archive is unpacked and searched.
Result<fs::path> place_installer(const std::string& bytes, const fs::path& dir) {
    const Error invalid = refusal("invalid updater binary format");
    if (is_elf(bytes)) {
        fs::path p = dir / "orvellin-setup";
        ORV_CHECK(write_executable(p, bytes));
        return p;
    }
    if (!is_zip(bytes)) return invalid;
    fs::path archive = dir / "update.zip";
    fs::path unpacked = dir / "unpacked";
    ORV_CHECK(write_executable(archive, bytes));
    std::error_code ec;
    fs::create_directory(unpacked, ec);
    if (ec) return Error::io(ec, "создание " + unpacked.string());
    // Every extraction failure is reported as a bad format, without its own reason.
    if (!download::extract_archive(archive, unpacked, [] { return false; }).ok()) return invalid;
    // The whole tree is searched and any ELF file counts. Shared libraries are ELF too, so a
    // program packed beside one is refused.
    std::optional<fs::path> found;
    // A failed step also ends the loop, so `ec` is checked again afterwards: a half-read tree
    // could hide a second match.
    for (auto it = fs::recursive_directory_iterator(unpacked, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file() || !starts_elf(it->path())) continue;
        if (found) return invalid;  // which one would run is not for us to guess
        found = it->path();
    }
    if (ec || !found) return invalid;
    // The found program gets the same owner-only executable mode as a bare one.
    if (::chmod(found->c_str(), 0700) != 0) return Error::io_errno(errno, "права " + found->string());
    return *found;
}

Result<void> install_update(std::string bytes, const InstallSteps& steps) {
    // The folder belongs to `dir`, so every early return below removes it with what was written.
    ORV_TRY(auto dir, platform::PrivateDir::create(steps.temp_parent, "orvellin-update-"));
    ORV_TRY(auto program, place_installer(bytes, dir.path()));
    // The installer is on disk now; its memory, possibly hundreds of megabytes, is released before
    // the new process starts.
    bytes.clear();
    bytes.shrink_to_fit();
    std::vector<std::string> args{program.string()};
    // In passive mode with one launcher argument "x" the list is: program, /P, /R, /UPDATE, /ARGS,
    // x. The launcher's own arguments come last, directly after /ARGS.
    if (steps.install_mode == "passive") args.insert(args.end(), {"/P", "/R"});
    args.insert(args.end(), {"/UPDATE", "/ARGS"});
    args.insert(args.end(), steps.launcher_args.begin(), steps.launcher_args.end());
    // As a restart does: the installer's new launcher must not hand over to this one.
    if (steps.hand_over) steps.hand_over();
    if (auto started = platform::start_detached(program, args); !started.ok()) {
        // This launcher goes on, so a later start must still find it.
        if (steps.take_back) steps.take_back();
        return started.error();
    }
    dir.keep();  // the installer runs from it
    // Must be set, unlike the two optional hooks above. The return below is reached only if it
    // comes back.
    steps.exit();
    return ok();
}

}  // namespace orv::desktop
