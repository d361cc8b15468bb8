/*
 * Turns the JSON context document, the asset table and the raw icon bytes into an AppContext, then
 * answers lookups on it. `parse_context` walks the document section by section, using a Reader to
 * fetch typed members and to word refusals with their place, and stops at the first failure. The
 * lookups lean on what parsing prepared: `allows` needs the sorted command list, and `asset` finds
 * files by path and unpacks compressed ones on request.
 */
#include "shell/context.hpp"

#include <algorithm>

#include <brotli/decode.h>
#include <nlohmann/json.hpp>

#include "core/json_types.hpp"

namespace orv::shell {

using json = nlohmann::ordered_json;

// Exact match on the full command name, with no patterns. The binary search is valid only while
// `allow` is sorted, which `read_capability` sees to; a Capability filled in by other code must
// sort the list itself. An empty list allows nothing.
bool Capability::allows(std::string_view command) const {
    return std::binary_search(allow.begin(), allow.end(), command,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

namespace {

// Unpacks a whole brotli stream held in memory, or gives none when the stream is damaged, cut
// short or followed by extra bytes.
std::optional<std::string> unbrotli(std::string_view in) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    std::size_t avail_in = in.size();
    auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    // This starting value only lets the loop run its first pass.
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The decoder gets the entire input at once, so a request for more input means a truncated
    // stream; it ends the loop and fails the check below.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buf[64 * 1024];
        std::size_t avail_out = sizeof buf;
        std::uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // `avail_out` is the room left over, so the difference is what this pass wrote: 65536 -
        // 65000 = 536 bytes.
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    }
    // Freed before the result is judged, so both returns below leave no decoder behind.
    BrotliDecoderDestroyInstance(st);
    // Success with input left over means bytes follow the end of the stream, which counts as
    // damage too.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

}  // namespace

// The path must match the table key exactly, leading slash included. Compressed files are unpacked
// anew on each call, as nothing is cached.
std::optional<std::string> AppContext::asset(std::string_view path) const {
    auto it = assets.find(path);
    if (it == assets.end()) return std::nullopt;
    if (!it->second.brotli) return std::string(it->second.bytes);
    return unbrotli(it->second.bytes);
}

// When several capabilities list the same label, the first in document order wins and the others
// are not merged in. The pointer leads into `capabilities`, so it lasts only while that vector
// stays unchanged.
const Capability* AppContext::capability_for(std::string_view window_label) const {
    for (const auto& c : capabilities)
        if (std::find(c.windows.begin(), c.windows.end(), window_label) != c.windows.end()) return &c;
    return nullptr;
}

// Example: default-src with 'self' and data:, then img-src with no sources, gives "default-src
// 'self' data:; img-src".
std::string join_csp(const std::vector<std::pair<std::string, std::vector<std::string>>>& directives) {
    std::string out;
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

// Takes the text after the last dot: "/app.min.js" gives "js". The comparison is case-sensitive,
// so "PNG" ends up as the octet-stream fallback, as does a path without a dot.
std::string_view mime_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"html", "text/html"},         {"js", "text/javascript"},  {"mjs", "text/javascript"},
        {"css", "text/css"},           {"json", "application/json"}, {"svg", "image/svg+xml"},
        {"png", "image/png"},          {"webp", "image/webp"},     {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},        {"ico", "image/x-icon"},    {"woff2", "font/woff2"},
        {"woff", "font/woff"},         {"txt", "text/plain"},      {"wasm", "application/wasm"},
    };
    for (const auto& [e, m] : table)
        if (e == ext) return m;
    return "application/octet-stream";
}

namespace {

// Members of one object, read with core's JsonType; refusals name the place ("windows[0]: width ...").
struct Reader {
    // Borrowed, not copied: the JSON object has to outlive the Reader.
    const json& j;
    std::string where;

    Error wrong(const char* key, std::string_view complement) const {
        return Error::json(where + ": " + key + " должен быть " + std::string(complement));
    }
    template <class T>
    Result<T> typed(const json& v, const char* key) const {
        auto got = JsonType<T>::read(v);
        if (!got) return wrong(key, JsonType<T>::complement);
        return std::move(*got);
    }
    // Absent: "нет ключа".
    template <class T>
    Result<T> need(const char* key) const {
        auto it = j.find(key);
        if (it == j.end()) return Error::json(where + ": нет ключа " + key);
        return typed<T>(*it, key);
    }
    // Absent: the fallback.
    template <class T>
    Result<T> get(const char* key, T fallback) const {
        // Only a missing key takes the fallback. A null that is present goes through the type
        // check like any other value, unlike in `opt`.
        auto it = j.find(key);
        if (it == j.end()) return fallback;
        return typed<T>(*it, key);
    }
    // Absent or null: none.
    template <class T>
    Result<std::optional<T>> opt(const char* key) const {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return std::optional<T>{};
        ORV_TRY(T v, typed<T>(*it, key));
        return std::optional<T>(std::move(v));
    }
};

using Strings = std::vector<std::string>;

// Only `label` is required. The fallbacks repeat the defaults of WindowConfig, so change them in
// both places. The parent and the hooks are not read from the document and stay empty.
Result<WindowConfig> read_window(const json& w, std::size_t i) {
    if (!w.is_object()) return Error::json("windows[" + std::to_string(i) + "] должен быть объектом");
    Reader r{w, "windows[" + std::to_string(i) + "]"};
    WindowConfig c;
    ORV_TRY(c.label, r.need<std::string>("label"));
    ORV_TRY(c.url, r.get<std::string>("url", "index.html"));
    ORV_TRY(c.title, r.get<std::string>("title", ""));
    ORV_TRY(c.width, r.get<int>("width", 800));
    ORV_TRY(c.height, r.get<int>("height", 600));
    ORV_TRY(c.min_width, r.opt<int>("minWidth"));
    ORV_TRY(c.min_height, r.opt<int>("minHeight"));
    ORV_TRY(c.resizable, r.get<bool>("resizable", true));
    ORV_TRY(c.maximizable, r.get<bool>("maximizable", true));
    ORV_TRY(c.decorations, r.get<bool>("decorations", true));
    ORV_TRY(c.visible, r.get<bool>("visible", true));
    ORV_TRY(c.focus, r.get<bool>("focus", true));
    ORV_TRY(c.background, r.get<std::string>("background", "#ffffff"));
    return c;
}

Result<Capability> read_capability(const json& c, std::size_t i) {
    if (!c.is_object()) return Error::json("capabilities[" + std::to_string(i) + "] должен быть объектом");
    Reader r{c, "capabilities[" + std::to_string(i) + "]"};
    Capability cap;
    ORV_TRY(cap.identifier, r.need<std::string>("identifier"));
    ORV_TRY(cap.windows, r.get<Strings>("windows", {}));
    ORV_TRY(cap.allow, r.get<Strings>("allow", {}));
    // `allows` searches this list by halves, so the document may name commands in any order.
    std::sort(cap.allow.begin(), cap.allow.end());
    // Without "scopes" both lists stay empty; other keys inside it are ignored.
    auto sc = c.find("scopes");
    if (sc != c.end()) {
        if (!sc->is_object()) return Error::json(r.where + ": scopes должен быть объектом");
        Reader s{*sc, r.where + ".scopes"};
        ORV_TRY(cap.open_url_scope, s.get<Strings>("opener:open_url", {}));
        ORV_TRY(cap.open_path_scope, s.get<Strings>("opener:open_path", {}));
    }
    return cap;
}

}  // namespace

Result<AppContext> parse_context(std::string_view json_text, const std::vector<Asset>& assets,
                                 std::string_view icon_rgba) {
    // The last argument turns parse exceptions off; malformed text comes back as a discarded
    // value, tested next.
    json j = json::parse(json_text.begin(), json_text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Error::json("контекст приложения не является объектом JSON");
    Reader r{j, "контекст"};
    AppContext ctx;
    ORV_TRY(ctx.product_name, r.need<std::string>("productName"));
    ORV_TRY(ctx.version, r.need<std::string>("version"));
    ORV_TRY(ctx.identifier, r.need<std::string>("identifier"));
    ORV_TRY(ctx.package_name, r.get<std::string>("packageName", ""));
    ORV_TRY(ctx.authors, r.get<std::string>("authors", ""));
    ORV_TRY(ctx.description, r.get<std::string>("description", ""));

    if (auto w = j.find("windows"); w != j.end()) {
        if (!w->is_array()) return Error::json("windows должен быть списком");
        for (std::size_t i = 0; i < w->size(); ++i) {
            ORV_TRY(auto win, read_window((*w)[i], i));
            ctx.windows.push_back(std::move(win));
        }
    }
    if (auto c = j.find("csp"); c != j.end()) {
        std::vector<std::pair<std::string, std::vector<std::string>>> dirs;
        if (!c->is_array()) return Error::json("csp должен быть списком директив");
        for (const auto& d : *c) {
            // The expected shape is a pair such as ["img-src", ["'self'", "data:"]]. A list of
            // pairs, unlike an object, can hold the same directive name twice.
            if (!d.is_array() || d.size() != 2 || !d[0].is_string() || !d[1].is_array())
                return Error::json("директива csp должна быть парой [имя, [источники]]");
            std::vector<std::string> src;
            for (const auto& s : d[1]) {
                if (!s.is_string()) return Error::json("источник csp должен быть строкой");
                src.push_back(s.get<std::string>());
            }
            dirs.emplace_back(d[0].get<std::string>(), std::move(src));
        }
        ctx.csp = join_csp(dirs);
    }
    if (auto c = j.find("capabilities"); c != j.end()) {
        if (!c->is_array()) return Error::json("capabilities должен быть списком");
        for (std::size_t i = 0; i < c->size(); ++i) {
            ORV_TRY(auto cap, read_capability((*c)[i], i));
            ctx.capabilities.push_back(std::move(cap));
        }
    }
    if (auto u = j.find("updater"); u != j.end()) {
        if (!u->is_object()) return Error::json("updater должен быть объектом");
        Reader ur{*u, "updater"};
        UpdaterConfig up;
        // Elements other than texts are skipped: a bad entry costs only itself, never the context.
        if (auto e = u->find("endpoints"); e != u->end() && e->is_array())
            for (const auto& el : *e)
                if (el.is_string()) up.endpoints.push_back(el.get<std::string>());
        // Required as soon as "updater" is present, while an absent or non-array "endpoints" just
        // leaves the list empty.
        ORV_TRY(up.pubkey, ur.need<std::string>("pubkey"));
        if (auto w = u->find("windows"); w != u->end() && w->is_object()) {
            Reader wr{*w, "updater.windows"};
            ORV_TRY(up.install_mode, wr.get<std::string>("installMode", ""));
        }
        ctx.updater = std::move(up);
    }
    if (auto ic = j.find("icon"); ic != j.end()) {
        if (!ic->is_object()) return Error::json("icon должен быть объектом");
        Reader ir{*ic, "icon"};
        Icon icon;
        ORV_TRY(icon.width, ir.get<int>("width", 0));
        ORV_TRY(icon.height, ir.get<int>("height", 0));
        // Width and height are checked as positive first, because a negative value would turn huge
        // in the cast. Widening before multiplying keeps the product out of int range limits. A 32
        // by 32 icon needs 32 * 32 * 4 = 4096 bytes.
        if (icon.width <= 0 || icon.height <= 0 ||
            icon_rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
            return Error::json("значок окна не совпадает со своим размером");
        icon.rgba.assign(icon_rgba.begin(), icon_rgba.end());
        ctx.default_icon = std::move(icon);
    }
    // For a repeated path `emplace` keeps the first entry. The key is an owned string, but the
    // Asset holds views, so the bytes behind the table must outlive the context.
    for (const auto& a : assets) ctx.assets.emplace(std::string(a.path), a);
    return ctx;
}

}  // namespace orv::shell
