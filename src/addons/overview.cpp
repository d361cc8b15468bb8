/*
 * Works out what the addons of a game look like on disk and writes it as JSON. scan_addons leads:
 * addon_state compares each listed addon's folders with the record, and scan_own_addons goes
 * through the remaining folders of AddOns, reads their .toc headers and merges folders with the
 * same group key into one entry. serialize_addon_overview then turns the result into the reply.
 * Nothing here writes to disk or returns an error: a folder or file that cannot be read is treated
 * as missing.
 */
#include "addons/overview.hpp"

#include <algorithm>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace orv::addons {

namespace {

// A dangling link and a failed check both count as missing.
bool exists_following_links(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool starts_with_halvane(std::string_view name) {
    constexpr std::string_view prefix = "halvane_";
    return name.size() >= prefix.size() && text::iequals_ascii(name.substr(0, prefix.size()), prefix);
}

// Without a slash find gives npos, and substr then returns the whole name.
std::string_view first_part(std::string_view file) { return file.substr(0, file.find('/')); }

// UTF-8 continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// A stable sort by the lower-case form of a key, compared byte by byte.
template <class T, class Key>
void sort_by_lower(std::vector<T>& v, Key key) {
    std::vector<std::pair<std::string, T>> keyed;
    keyed.reserve(v.size());
    // std::move is only a cast here, so the lower-case key is made from x before the pair takes x
    // over. Each key is computed once and not at every comparison.
    for (auto& x : v) keyed.emplace_back(text::unicode_lower(key(x)), std::move(x));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    v.clear();
    for (auto& k : keyed) v.push_back(std::move(k.second));
}

// In order of preference: the first key found in a header decides the group. They are in lower
// case because read_toc_header lowers the keys it stores.
constexpr std::string_view kGroupKeys[] = {"x-forge-project-id", "x-vault-id", "x-emfi-id"};
// Tried in this order, so the plain .toc is read only when neither Mainline file can be.
constexpr std::string_view kTocSuffixes[] = {"_Mainline.toc", "-Mainline.toc", ".toc"};

}  // namespace

std::string_view state_name(AddonState s) {
    switch (s) {
        case AddonState::Absent:
            return "absent";
        case AddonState::Installed:
            return "installed";
        case AddonState::Outdated:
            return "outdated";
        case AddonState::Theirs:
            return "theirs";
    }
    // Reached only by a value outside the enumerators.
    return "absent";
}

// Ownership follows from the recorded files: with Foo/a.lua on record the addon owns Foo, and foo
// too, as ASCII case is ignored.
bool registry_owns_folder(const Record& record, std::string_view id, std::string_view folder) {
    auto it = record.addons.find(std::string(id));
    if (it == record.addons.end()) return false;
    return std::any_of(it->second.files.begin(), it->second.files.end(),
                       [&](const std::string& f) { return text::iequals_ascii(first_part(f), folder); });
}

// A folder on disk that the addon's record does not own decides first, even when the other folders
// are its own; that keeps the installer away from it.
AddonState addon_state(const Record& record, const Addon& addon) {
    for (const auto& f : addon.folders)
        if (exists_following_links(record.folder / f) && !registry_owns_folder(record, addon.id, f))
            return AddonState::Theirs;
    auto it = record.addons.find(addon.id);
    if (it == record.addons.end()) return AddonState::Absent;
    // All folders must be there: a recorded addon with one folder deleted is absent, and so gets
    // installed again.
    for (const auto& f : addon.folders)
        if (!exists_following_links(record.folder / f)) return AddonState::Absent;
    // Versions are only compared for equality: with 1.2 on record and 1.1 in the list the addon is
    // outdated too.
    return it->second.version == addon.version ? AddonState::Installed : AddonState::Outdated;
}

// Returns one name per call and leaves the iterator on the entry after it, so the caller repeats
// the call until it gets none.
std::optional<std::string> next_own_folder(fs::directory_iterator& it, const List& list,
                                           const Record& record) {
    std::error_code ec;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::directory_entry& entry = *it;
        std::error_code tec;
        if (!entry.is_directory(tec) || tec) continue;
        std::string name = entry.path().filename().string();
        // JSON text has to be valid UTF-8, and nlohmann's dump throws by default on other bytes,
        // so such names are left out.
        if (!text::is_valid_utf8(name) || starts_with_halvane(name)) continue;
        // A folder is listed when an addon declares it or has recorded files in it; the second
        // covers a folder that an installed version has and the current list no longer names.
        bool listed = std::any_of(list.addons.begin(), list.addons.end(), [&](const Addon& a) {
            return std::any_of(a.folders.begin(), a.folders.end(),
                               [&](const std::string& f) { return text::iequals_ascii(f, name); }) ||
                   registry_owns_folder(record, a.id, name);
        });
        if (listed) continue;
        // Without this step the next call would find the same folder again. name is a copy, as
        // entry does not survive the step.
        it.increment(ec);
        // A failed step becomes the end, so the name found is still returned and the next call
        // gives none.
        if (ec) it = fs::directory_iterator();
        return name;
    }
    return std::nullopt;
}

std::map<std::string, std::string> read_toc_header(std::string_view bytes) {
    std::string t = text::utf8_lossy(bytes);
    std::string_view s = t;
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (s.substr(0, bom.size()) == bom) s.remove_prefix(bom.size());
    std::map<std::string, std::string> header;
    while (!s.empty()) {
        std::size_t nl = s.find('\n');
        std::string_view line = text::trim_space(s.substr(0, nl));
        s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
        if (line.substr(0, 2) != "##") continue;
        line.remove_prefix(2);
        // Only the first colon divides, so '## Notes: a: b' stores 'a: b' under 'notes'. A
        // repeated key keeps its last value.
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        header[text::unicode_lower(text::trim_space(line.substr(0, colon)))] =
            std::string(text::trim_space(line.substr(colon + 1)));
    }
    return header;
}

// Removes colour codes, textures and atlas marks: '|cff00ff00Foo|r Bar' becomes 'Foo Bar'. Other
// bars go alone, so 'a||b' becomes 'ab'.
std::string strip_ui_escapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '|') {
            out.push_back(s[i++]);
            continue;
        }
        if (i + 1 >= s.size()) break;  // a bar at the very end goes
        char next = s[i + 1];
        if (next == 'c' || next == 'C') {
            // The bar, the letter and 8 more bytes, when the last of them ends a character.
            std::size_t end = i + 10;
            // The cut must not split a character, or the rest would be invalid UTF-8. A code that
            // is too short loses only its bar: '|cff' leaves 'cff'.
            if (end <= s.size() &&
                (end == s.size() || !is_continuation(static_cast<unsigned char>(s[end])))) {
                i = end;
                continue;
            }
        } else if (next == 'r' || next == 'R') {
            i += 2;
            continue;
        } else if (next == 'T' || next == 'A') {
            std::size_t close = s.find(next == 'T' ? "|t" : "|a", i + 2);
            // Without the closing mark, everything from the bar to the end is dropped.
            i = close == std::string_view::npos ? s.size() : close + 2;
            continue;
        }
        ++i;  // the bar alone; scanning goes on at the next character
    }
    return std::string(text::trim_space(out));
}

std::vector<OwnAddon> scan_own_addons(const fs::path& addons_folder, const List& list, const Record& record) {
    std::error_code ec;
    fs::directory_iterator it(addons_folder, ec);
    if (ec) return {};
    std::vector<std::string> names;
    while (auto name = next_own_folder(it, list, record)) names.push_back(std::move(*name));
    // Sorted before grouping because the first folder of a group names it. Directory order is
    // unspecified; this way Foo comes before Foo_Options each time.
    sort_by_lower(names, [](const std::string& n) -> const std::string& { return n; });

    std::map<std::string, OwnAddon> groups;  // by group key, byte order
    for (const auto& f : names) {
        std::optional<std::string> bytes;
        for (auto suffix : kTocSuffixes) {
            auto r = read_file(addons_folder / f / (f + std::string(suffix)));
            if (r.ok()) {
                bytes = std::move(*r);
                break;
            }
        }
        // A folder without a readable .toc named after it is not shown.
        if (!bytes) continue;
        auto header = read_toc_header(*bytes);
        std::string key = f;
        for (auto k : kGroupKeys)
            if (auto h = header.find(std::string(k)); h != header.end()) {
                // The key's name is part of the group key, so equal ids from two different sites
                // do not merge.
                key = std::string(k) + ":" + h->second;
                break;
            }
        auto [g, fresh] = groups.try_emplace(key);
        if (fresh) {
            auto title = header.find("title");
            // The folder's name stands in when the title is missing or nothing is left of it after
            // stripping.
            g->second.name = strip_ui_escapes(title == header.end() ? "" : title->second);
            if (g->second.name.empty()) g->second.name = f;
            auto version = header.find("version");
            if (version != header.end()) g->second.version = strip_ui_escapes(version->second);
        }
        g->second.folders.push_back(f);
    }
    std::vector<OwnAddon> own;
    for (auto& [key, entry] : groups) own.push_back(std::move(entry));
    // The sort is stable, so entries whose names match in lower case stay in group key order.
    sort_by_lower(own, [](const OwnAddon& o) -> const std::string& { return o.name; });
    return own;
}

// A null record means there is no context for the game: each addon is absent, ready is false and
// own stays empty. Addons and sets keep the list's order.
AddonOverview scan_addons(const List& list, const Record* record) {
    AddonOverview o;
    for (const auto& a : list.addons)
        o.addons.emplace_back(a, record ? addon_state(*record, a) : AddonState::Absent);
    o.sets = list.sets;
    o.ready = record != nullptr;
    if (record) o.own = scan_own_addons(record->folder, list, *record);
    return o;
}

json addon_json(const Addon& a) {
    json features = json::array();
    for (const auto& f : a.features) features.push_back(catalog::write_localized(f));
    // nlohmann reads braces made up of pairs that start with a string as an object, and
    // ordered_json keeps the keys in the order written here.
    return json{{"id", a.id},
                {"name", a.name},
                {"author", a.author},
                {"category", a.category},
                {"summary", catalog::write_localized(a.summary)},
                {"features", std::move(features)},
                {"tested", a.tested},
                {"command", a.command},
                {"released", a.released},
                {"icon", a.icon ? json(*a.icon) : json(nullptr)},
                {"images", a.images},
                {"page", a.page},
                {"version", a.version},
                {"url", a.url},
                {"sha256", a.sha256},
                {"size", a.size},
                {"folders", a.folders},
                {"requires", a.requires_}};
}

json serialize_addon_overview(const AddonOverview& o) {
    json addons = json::array();
    for (const auto& [a, state] : o.addons) {
        json j = addon_json(a);
        // Added to the finished object, so state comes after the addon's own keys.
        j["state"] = state_name(state);
        addons.push_back(std::move(j));
    }
    json sets = json::array();
    for (const auto& s : o.sets)
        sets.push_back(json{{"id", s.id}, {"name", catalog::write_localized(s.name)}, {"addons", s.addons}});
    json own = json::array();
    for (const auto& e : o.own)
        own.push_back(json{{"name", e.name}, {"version", e.version}, {"folders", e.folders}});
    return json{{"ready", o.ready},
                {"addons", std::move(addons)},
                {"sets", std::move(sets)},
                {"own", std::move(own)}};
}

}  // namespace orv::addons
