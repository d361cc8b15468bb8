#pragma once
// What a job sent to the windows, in order, for the install tests.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv::testing {

struct EventLog {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> all;

    void add(const std::string& e, const nlohmann::ordered_json& p) {
        std::lock_guard lk(mu);
        all.emplace_back(e, p);
        cv.notify_all();
    }
    void clear() {
        std::lock_guard lk(mu);
        all.clear();
    }
    std::vector<nlohmann::ordered_json> of(const std::string& name) {
        std::lock_guard lk(mu);
        std::vector<nlohmann::ordered_json> out;
        for (auto& [n, p] : all)
            if (n == name) out.push_back(p);
        return out;
    }
    // Hang guard only: a job that never reports fails here instead of blocking the suite.
    nlohmann::ordered_json wait_finished(std::chrono::seconds limit) {
        std::unique_lock lk(mu);
        auto found = [&]() -> const nlohmann::ordered_json* {
            for (auto& [n, p] : all)
                if (n == "download://finished") return &p;
            return nullptr;
        };
        cv.wait_for(lk, limit, [&] { return found() != nullptr; });
        const nlohmann::ordered_json* f = found();
        return f ? *f : nlohmann::ordered_json();
    }
};

}  // namespace orv::testing
