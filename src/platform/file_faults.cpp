/*
 * Keeps one process-wide list of failure rules and answers, for a file call described by operation
 * and path, the error code a rule wants or 0. An atomic flag is tested first, so the lookup takes
 * no lock until a rule has been added. The rules, their countdowns and the hit count change only
 * under the mutex.
 */
#include "platform/file_faults.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace orv::platform {

namespace {

struct Faults {
    std::mutex mu;
    std::vector<FileFault> rules;
    std::size_t hits = 0;
};

Faults& faults() {
    static Faults f;
    return f;
}

// Read without the lock on every file call; the product never sets a rule.
std::atomic<bool> g_armed{false};

}  // namespace

void add_file_fault(FileFault fault) {
    Faults& f = faults();
    std::lock_guard lk(f.mu);
    f.rules.push_back(std::move(fault));
    g_armed.store(true, std::memory_order_release);
}

void clear_file_faults() {
    Faults& f = faults();
    std::lock_guard lk(f.mu);
    f.rules.clear();
    f.hits = 0;
    g_armed.store(false, std::memory_order_release);
}

std::size_t file_fault_hits() {
    Faults& f = faults();
    std::lock_guard lk(f.mu);
    return f.hits;
}

namespace detail {

int injected_fault(FileOp op, std::string_view path, std::string_view other_path) {
    if (!g_armed.load(std::memory_order_acquire)) return 0;
    Faults& f = faults();
    std::lock_guard lk(f.mu);
    for (auto it = f.rules.begin(); it != f.rules.end(); ++it) {
        if (it->op != op) continue;
        auto matches = [&](std::string_view p) {
            if (p.empty()) return false;
            if (it->at_end) return p.ends_with(it->path_contains);
            return p.find(it->path_contains) != std::string_view::npos;
        };
        if (!matches(path) && !matches(other_path)) continue;
        // With after = 2 and times = 1, two matching calls pass, the third fails and the rule is
        // erased. A call let through here ends the search, so later rules do not see it.
        if (it->after > 0) {
            --it->after;
            return 0;
        }
        const int error = it->error;
        // Zero or negative times never counts down, so such a rule stays until the list is
        // cleared.
        if (it->times > 0 && --it->times == 0) f.rules.erase(it);
        ++f.hits;
        return error;
    }
    return 0;
}

int injected_fault(FileOp op, std::string_view path) { return injected_fault(op, path, {}); }

}  // namespace detail

}  // namespace orv::platform
