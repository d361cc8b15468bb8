#pragma once
// The IPC bridge's call record: name, arguments, sender and the one-time resolver.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_types.hpp"
#include "core/result.hpp"

namespace orv::shell {

// The framework's own failure texts (the page sees them as the rejection value).
namespace texts {
std::string not_found(std::string_view command);
std::string missing_arg(std::string_view key, std::string_view command);
std::string wrong_arg(std::string_view key, std::string_view command, std::string_view expected);
std::string not_allowed(std::string_view command, std::string_view window);
std::string refused_call();
std::string no_answer(std::string_view command);
std::string no_state(std::string_view command);
std::string url_out_of_scope(std::string_view url);
std::string path_out_of_scope(std::string_view path);
std::string loop_stopped();
}  // namespace texts

// Answers one call exactly once, from any thread. Copies share the call; when the last copy goes away
// unanswered, the call is rejected with the framework's text.
class Resolver {
public:
    using Sink = std::function<void(bool ok, nlohmann::ordered_json value)>;
    Resolver() = default;
    Resolver(std::string command, Sink sink);

    bool resolve(nlohmann::ordered_json value) const;
    bool reject(nlohmann::ordered_json value) const;
    // A success is the value; an error becomes the short Russian text (to_invoke_error).
    bool answer(Result<nlohmann::ordered_json> r) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> s_;
};

// A JSON object argument (`settings`, `query`, `action`); arguments are read with core's JsonType.
using orv::JsonObject;

class AppHandle;
namespace detail {
class AppCore;
}

// One call as the framework hands it over.
class Invoke {
public:
    Invoke(std::string name, nlohmann::ordered_json args, std::string window_label, Resolver resolver,
           std::shared_ptr<detail::AppCore> core = nullptr)
        : name_(std::move(name)), args_(std::move(args)), window_(std::move(window_label)),
          resolver_(std::move(resolver)), core_(std::move(core)) {}

    const std::string& name() const { return name_; }
    const nlohmann::ordered_json& args() const { return args_; }
    const std::string& window_label() const { return window_; }
    const Resolver& resolver() const { return resolver_; }
    // The application the call came to (defined in shell/app.hpp).
    AppHandle app() const;
    // Managed state of type T, or the framework's text naming the command (shell/app.hpp).
    template <class T>
    Result<std::shared_ptr<T>> state() const;

    // A missing key or a value of another type is the framework's invalid-argument text naming
    // the key and the command (as a ready Msg text).
    template <class T>
    Result<T> required(std::string_view key) const {
        const nlohmann::ordered_json* v = arg(key);
        if (!v) return Error::msg(texts::missing_arg(key, name_));
        auto got = JsonType<T>::read(*v);
        if (!got) return Error::msg(texts::wrong_arg(key, name_, JsonType<T>::name));
        return std::move(*got);
    }
    // Absent or null means none.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        const nlohmann::ordered_json* v = arg(key);
        if (!v || v->is_null()) return std::optional<T>{};
        auto got = JsonType<T>::read(*v);
        if (!got) return Error::msg(texts::wrong_arg(key, name_, JsonType<T>::name));
        return std::optional<T>(std::move(*got));
    }
    // The same refusals as required/optional, without taking a copy of the value.
    template <class T>
    Result<void> check(std::string_view key, bool may_be_absent) const {
        const nlohmann::ordered_json* v = arg(key);
        if (!v) return may_be_absent ? ok() : Result<void>(Error::msg(texts::missing_arg(key, name_)));
        if (may_be_absent && v->is_null()) return ok();
        if (!JsonType<T>::matches(*v)) return Error::msg(texts::wrong_arg(key, name_, JsonType<T>::name));
        return ok();
    }

private:
    // The member `key` of the arguments, or nullptr when absent (or when the arguments are no object).
    const nlohmann::ordered_json* arg(std::string_view key) const {
        if (!args_.is_object()) return nullptr;
        auto it = args_.find(std::string(key));
        return it == args_.end() ? nullptr : &*it;
    }

    std::string name_;
    nlohmann::ordered_json args_;
    std::string window_;
    Resolver resolver_;
    std::shared_ptr<detail::AppCore> core_;
};

// Matches a glob pattern where '*' stands for any run of characters (no other wildcards).
bool glob_match(std::string_view pattern, std::string_view text);

// "scheme://host[:port]" of an address, or empty when it has none.
std::string origin_of(std::string_view url);

}  // namespace orv::shell
