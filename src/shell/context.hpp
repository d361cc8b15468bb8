#pragma once
// The application context: identity, declared windows, content security policy, capabilities,
// updater settings and the embedded front end. Fixed at build time, read once at start.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace orv::shell {

// One embedded file, served to the webview under its path ("/index.html").
struct Asset {
    std::string_view path;
    std::string_view bytes;
    bool brotli = false;  // bytes are brotli-compressed; served decompressed
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel
};

// What a page may load when it asks for a new window or a navigation; true = go ahead.
using UrlDecision = std::function<bool(const std::string& url)>;

struct WindowConfig {
    std::string label;
    // "index.html" or another asset path for the app's own pages; an absolute address for an outside page.
    std::string url = "index.html";
    std::string title;
    int width = 800;   // inner size, logical pixels
    int height = 600;
    std::optional<int> min_width, min_height;
    bool resizable = true;
    bool maximizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    std::string background = "#ffffff";  // #RRGGBB shown until the page paints
    std::optional<std::string> parent;    // label of the owner window
    // Only for windows made by code (outside pages). The navigation hook judges the top frame's
    // navigations (sub-frames keep the webview's own rules); in the real window, a pop-up the
    // new-window hook allows opens in a window of its own labelled "{label}-popup-{n}", with these
    // same hooks.
    UrlDecision on_navigation;
    UrlDecision on_new_window;
    // When a page starts to load (committed) and when it has loaded: the label of its window, the address.
    std::function<void(const std::string& label, const std::string& url)> on_page_load;
};

// What the page of the listed windows may call, beyond the app's own commands.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> allow;          // full names "plugin:<ext>|<cmd>", sorted
    std::vector<std::string> open_url_scope; // glob patterns, '*' matches any run of characters
    std::vector<std::string> open_path_scope; // exact paths; "$NAME/..." takes a folder set at run time
    bool allows(std::string_view command) const;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string install_mode;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string authors;
    std::string description;
    std::vector<WindowConfig> windows;
    std::string csp;
    std::vector<Capability> capabilities;
    std::optional<UpdaterConfig> updater;
    std::optional<Icon> default_icon;
    std::map<std::string, Asset, std::less<>> assets;

    // The served bytes of an embedded file; none for an unknown path or a damaged stored file.
    std::optional<std::string> asset(std::string_view path) const;
    const Capability* capability_for(std::string_view window_label) const;
};

// Reads the context document (JSON) with the asset table and the default icon's raw RGBA bytes
// (sized by the document's "icon"). Failures name the offending key.
Result<AppContext> parse_context(std::string_view json_text, const std::vector<Asset>& assets,
                                 std::string_view icon_rgba = {});

// The content security policy text of a directive table: directives joined by "; ", sources by " ".
std::string join_csp(const std::vector<std::pair<std::string, std::vector<std::string>>>& directives);

// Content type by file extension, for the asset scheme.
std::string_view mime_type_for(std::string_view path);

}  // namespace orv::shell
