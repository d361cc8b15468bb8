// The framework's own extensions: window, app, dialog, opener, process.
#include <algorithm>

#include <fmt/format.h>

#include "shell/detail.hpp"

namespace orv::shell::detail {

namespace {

// Cuts the part after the first bar: "plugin:opener|open_url" gives "open_url". A name without a
// bar gives an empty string, which matches no command below, so the handlers decline it.
std::string command_of(const Invoke& inv) {
    auto bar = inv.name().find('|');
    return bar == std::string::npos ? std::string() : inv.name().substr(bar + 1);
}

// Window commands act on the calling window; a `label` naming another window is refused.
Result<Window> target_window(const Invoke& inv) {
    auto label = inv.optional<std::string>("label");
    if (!label.ok()) return std::move(label).error();
    if (*label && **label != inv.window_label())
        return Error::msg(fmt::format("окно {} недоступно окну {}", **label, inv.window_label()));
    auto w = inv.app().get_window(inv.window_label());
    if (!w) return Error::msg(fmt::format("окно {} не найдено", inv.window_label()));
    return *w;
}

// An error passes through unchanged, Result<void> becomes null so that success still carries a
// JSON value, and any other value is converted to JSON.
template <class T>
Result<nlohmann::ordered_json> as_json(Result<T> r) {
    if (!r.ok()) return std::move(r).error();
    if constexpr (std::is_same_v<T, void>) return nlohmann::ordered_json(nullptr);
    else return nlohmann::ordered_json(std::move(r).value());
}

// The window is resolved first, so queries and actions alike fail with the same error when the
// label is refused or the window is gone. An unknown name would get that error too, which is why
// window_extension filters names beforehand.
Result<nlohmann::ordered_json> window_command(const std::string& cmd, const Invoke& inv) {
    ORV_TRY(Window w, target_window(inv));
    if (cmd == "minimize") return as_json(w.minimize());
    if (cmd == "close") return as_json(w.close());
    if (cmd == "hide") return as_json(w.hide());
    if (cmd == "show") return as_json(w.show());
    if (cmd == "start_dragging") return as_json(w.start_dragging());
    if (cmd == "maximize") return as_json(w.maximize());
    if (cmd == "unmaximize") return as_json(w.unmaximize());
    // Both names do the same: the current state is read first and decides the call, so a maximized
    // window is restored and any other is maximized.
    if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
        ORV_TRY(bool m, w.is_maximized());
        return as_json(m ? w.unmaximize() : w.maximize());
    }
    if (cmd == "request_user_attention") {
        // 1 = critical, 2 = informational, null = stop asking.
        ORV_TRY(auto level, inv.optional<std::int64_t>("value"));
        if (!level) return nlohmann::ordered_json(nullptr);
        // Only the value 1 asks for critical attention; 2 and any other number pass false.
        return as_json(w.request_user_attention(*level == 1));
    }
    if (cmd == "is_maximized") return as_json(w.is_maximized());
    if (cmd == "is_minimized") return as_json(w.is_minimized());
    if (cmd == "is_visible") return as_json(w.is_visible());
    if (cmd == "scale_factor") return as_json(w.scale_factor());
    if (cmd == "title") return as_json(w.title());
    if (cmd == "inner_size") {
        ORV_TRY(auto s, w.inner_size());
        return nlohmann::ordered_json{{"width", s.width}, {"height", s.height}};
    }
    // Reached only when a name is in the `known` list of window_extension but has no branch above.
    return Error::msg(texts::not_found(inv.name()));
}

}  // namespace

Extension window_extension() {
    Extension e;
    e.name = "window";
    e.handler = [](Invoke& inv) {
        // This list and the branches of window_command must change together. A name missing here
        // makes the handler return false without answering, even if window_command has a branch
        // for it.
        static const char* known[] = {"minimize", "close", "hide", "show", "start_dragging", "maximize", "unmaximize",
                                      "toggle_maximize", "internal_toggle_maximize", "request_user_attention",
                                      "is_maximized", "is_minimized", "is_visible", "scale_factor", "title",
                                      "inner_size"};
        auto cmd = command_of(inv);
        if (std::find(std::begin(known), std::end(known), cmd) == std::end(known)) return false;
        inv.resolver().answer(window_command(cmd, inv));
        return true;
    };
    return e;
}

Extension app_extension() {
    Extension e;
    e.name = "app";
    e.handler = [](Invoke& inv) {
        auto cmd = command_of(inv);
        const auto& ctx = inv.app().context();
        if (cmd == "version") inv.resolver().resolve(ctx.version);
        else if (cmd == "name") inv.resolver().resolve(ctx.product_name);
        else if (cmd == "identifier") inv.resolver().resolve(ctx.identifier);
        else return false;
        return true;
    };
    return e;
}

Extension dialog_extension() {
    Extension e;
    e.name = "dialog";
    e.handler = [](Invoke& inv) {
        auto cmd = command_of(inv);
        auto app = inv.app();
        // Copied so that the dialog callbacks below can answer after this handler has returned,
        // without holding on to `inv`.
        const Resolver r = inv.resolver();
        if (cmd == "message") {
            auto text = inv.required<std::string>("message");
            auto title = inv.optional<std::string>("title");
            auto kind = inv.optional<std::string>("kind");
            // The comma form answers with the error and still returns true, because a command with
            // bad arguments has been handled.
            if (!text.ok()) return r.answer(std::move(text).error()), true;
            if (!title.ok()) return r.answer(std::move(title).error()), true;
            if (!kind.ok()) return r.answer(std::move(kind).error()), true;
            MessageDialog d{title->value_or(app.context().product_name), *text, MessageDialog::Kind::Info};
            // Info stands unless the kind is exactly "warning" or "error"; a missing or unknown
            // kind does not fail the call.
            if (*kind == "warning") d.kind = MessageDialog::Kind::Warning;
            if (*kind == "error") d.kind = MessageDialog::Kind::Error;
            app.message_dialog(d, [r] { r.resolve(true); });
            return true;
        }
        if (cmd == "open") {
            auto opts = inv.optional<JsonObject>("options");
            if (!opts.ok()) return r.answer(std::move(opts).error()), true;
            nlohmann::ordered_json o = *opts ? (*opts)->value : nlohmann::ordered_json::object();
            // Strict on type: a missing key, or a value such as 1 or "true" that is not a JSON
            // boolean, counts as false.
            auto flag = [&](const char* k) {
                auto it = o.find(k);
                return it != o.end() && it->is_boolean() && it->get<bool>();
            };
            bool directory = flag("directory");
            bool multiple = flag("multiple");
            // A single folder is the one supported choice: {"directory": true} passes, while an
            // empty object or an added "multiple": true is rejected.
            if (!directory || multiple) {
                r.reject("выбор файлов не поддерживается");
                return true;
            }
            FolderDialog d;
            if (auto t = o.find("title"); t != o.end() && t->is_string()) d.title = t->get<std::string>();
            if (auto p = o.find("defaultPath"); p != o.end() && p->is_string())
                d.default_path = std::filesystem::path(p->get<std::string>());
            // A cancelled dialog is a success with null, so the page can tell it from a failed
            // call.
            app.pick_folder(d, [r](std::optional<std::filesystem::path> p) {
                if (p) r.resolve(p->string());
                else r.resolve(nullptr);
            });
            return true;
        }
        return false;
    };
    return e;
}

bool path_in_scope(AppCore& core, const Capability& cap, const std::filesystem::path& path) {
    if (!path.is_absolute()) return false;
    std::error_code ec;
    // Resolves links in the part of the path that exists and keeps the rest as text, so a path not
    // yet created can be compared too. If the file system reports an error, the path is only
    // tidied as text. Both sides must go through this, or two spellings of one place would differ.
    auto norm = [&](const std::filesystem::path& p) {
        auto c = std::filesystem::weakly_canonical(p, ec);
        if (ec) c = p.lexically_normal();
        auto s = c.string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    // Compared for equality, not as a prefix: with /data/logs in the scope, /data/logs/ matches
    // once its slash is dropped, but /data/logs/a.txt does not.
    const auto want = norm(path);
    for (const auto& entry : cap.open_path_scope) {
        std::filesystem::path allowed;
        // "$logs/app" has its slash at index 5, so the directory is looked up under "logs" (4
        // characters from index 1) and "app" is appended; "$logs" alone stands for the directory
        // itself.
        if (!entry.empty() && entry[0] == '$') {
            auto slash = entry.find('/');
            auto dir = core.scope_dir(entry.substr(1, slash == std::string::npos ? std::string::npos : slash - 1));
            if (!dir) continue;  // not set yet: nothing allowed
            allowed = slash == std::string::npos ? *dir : *dir / entry.substr(slash + 1);
        } else {
            allowed = entry;
        }
        if (allowed.is_absolute() && norm(allowed) == want) return true;
    }
    return false;
}

// Links that leave the app (target _blank, or Ctrl/Shift held) go to the system instead.
constexpr const char* kOpenerScript = R"JS((function () {
  'use strict';
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(a.protocol) < 0) return;
    e.preventDefault();
    window.__ORV__.invoke('plugin:opener|open_url', {url: a.href});
  }, true);
})();)JS";

Extension opener_extension() {
    Extension e;
    e.name = "opener";
    e.page_script = kOpenerScript;
    e.handler = [](Invoke& inv) {
        auto cmd = command_of(inv);
        auto app = inv.app();
        const Capability* cap = app.context().capability_for(inv.window_label());
        // Called only after the two checks at the end of the handler, so `cap` is not null here
        // and the last branch can only be reveal_item_in_dir.
        auto run = [&]() -> Result<nlohmann::ordered_json> {
            if (cmd == "open_url") {
                ORV_TRY(auto url, inv.required<std::string>("url"));
                bool allowed = false;
                for (const auto& pat : cap->open_url_scope) allowed = allowed || glob_match(pat, url);
                if (!allowed) return Error::msg(texts::url_out_of_scope(url));
                ORV_CHECK(app.open_url(url));
                return nlohmann::ordered_json(nullptr);
            }
            if (cmd == "open_path") {
                ORV_TRY(auto p, inv.required<std::string>("path"));
                if (!path_in_scope(app.core(), *cap, p)) return Error::msg(texts::path_out_of_scope(p));
                ORV_CHECK(app.open_path(p));
                return nlohmann::ordered_json(nullptr);
            }
            ORV_TRY(auto paths, inv.required<std::vector<std::string>>("paths"));
            // The paths are shown in order and the first failure ends the call; those before it
            // have already been revealed.
            for (const auto& p : paths) ORV_CHECK(app.reveal_in_folder(p));
            return nlohmann::ordered_json(nullptr);
        };
        // An unknown command, or a window without a capability, returns false and leaves the call
        // unanswered here.
        if (cmd != "open_url" && cmd != "open_path" && cmd != "reveal_item_in_dir") return false;
        if (!cap) return false;
        inv.resolver().answer(run());
        return true;
    };
    return e;
}

Extension process_extension() {
    Extension e;
    e.name = "process";
    e.handler = [](Invoke& inv) {
        auto cmd = command_of(inv);
        if (cmd == "exit") {
            auto code = inv.optional<std::int64_t>("code");
            if (!code.ok()) return inv.resolver().answer(std::move(code).error()), true;
            // Answered before exit is called, because afterwards the loop may no longer run to
            // deliver a reply.
            inv.resolver().resolve(nullptr);
            inv.app().exit(static_cast<int>(code->value_or(0)));
            return true;
        }
        if (cmd == "restart") {
            // Never answered when it works: the process starts anew.
            if (auto r = inv.app().restart(); !r.ok()) inv.resolver().answer(std::move(r).error());
            return true;
        }
        return false;
    };
    return e;
}

}  // namespace orv::shell::detail
