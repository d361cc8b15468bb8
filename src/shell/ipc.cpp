/*
 * Holds the failure texts, the one-time answer to a call, and two string helpers for scope
 * patterns and addresses. Copies of a resolver share one state, and its atomic flag lets the first
 * answer through to the sink while later ones get false. When the last copy goes, the state's
 * destructor uses that same flag to reject a call nobody answered.
 */
#include "shell/ipc.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"

namespace orv::shell {

namespace texts {
std::string not_found(std::string_view command) { return fmt::format("команда {} не найдена", command); }
std::string missing_arg(std::string_view key, std::string_view command) {
    return fmt::format("неверные аргументы команды {}: нет ключа {}", command, key);
}
std::string wrong_arg(std::string_view key, std::string_view command, std::string_view expected) {
    return fmt::format("неверные аргументы команды {}: ключ {} должен быть таким: {}", command, key, expected);
}
std::string not_allowed(std::string_view command, std::string_view window) {
    return fmt::format("команда {} не разрешена окну {}", command, window);
}
std::string refused_call() { return "вызов отклонён"; }
std::string no_answer(std::string_view command) { return fmt::format("команда {} завершилась без ответа", command); }
std::string no_state(std::string_view command) {
    return fmt::format("команда {}: приложение ещё не готово", command);
}
std::string url_out_of_scope(std::string_view url) { return fmt::format("адрес не разрешён: {}", url); }
std::string path_out_of_scope(std::string_view path) { return fmt::format("путь не разрешён: {}", path); }
std::string loop_stopped() { return "приложение завершает работу"; }
}  // namespace texts

struct Resolver::State {
    std::string command;
    Sink sink;
    std::atomic<bool> done{false};
    // Runs on whichever thread drops the last copy, so the sink must cope with being called from
    // there.
    ~State() {
        if (!done.exchange(true) && sink) sink(false, texts::no_answer(command));
    }
};

Resolver::Resolver(std::string command, Sink sink) : s_(std::make_shared<State>()) {
    s_->command = std::move(command);
    s_->sink = std::move(sink);
}

bool Resolver::resolve(nlohmann::ordered_json value) const {
    // The exchange tests and sets in one step, so of two racing threads just one reaches the sink.
    if (!s_ || s_->done.exchange(true)) return false;
    if (s_->sink) s_->sink(true, std::move(value));
    return true;
}

bool Resolver::reject(nlohmann::ordered_json value) const {
    if (!s_ || s_->done.exchange(true)) return false;
    if (s_->sink) s_->sink(false, std::move(value));
    return true;
}

bool Resolver::answer(Result<nlohmann::ordered_json> r) const {
    if (r.ok()) return resolve(std::move(r).value());
    return reject(to_invoke_error(std::move(r).error()));
}

// A default-constructed resolver counts as answered. False is only a snapshot when copies exist
// elsewhere; rely on what resolve or reject returns.
bool Resolver::answered() const { return !s_ || s_->done.load(); }

bool glob_match(std::string_view p, std::string_view t) {
    // Iterative match with backtracking to the last star.
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
        } else if (star != std::string_view::npos) {
            // Lets the last star swallow one more character and retries. For "a*c" on "abcc", the
            // star first takes "b", then "bc" once text is left over, and the match succeeds.
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

std::string origin_of(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return {};
    auto end = url.find_first_of("/?#", sep + 3);
    auto origin = url.substr(0, end == std::string_view::npos ? url.size() : end);
    if (origin.size() == sep + 3) return {};
    return text::ascii_lower(origin.substr(0, sep)) + std::string(origin.substr(sep));
}

}  // namespace orv::shell
