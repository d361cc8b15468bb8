#pragma once
// The addon state that App holds.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/async_mutex.hpp"

namespace orv::addons {

// Held by every addon operation for the whole of its work: one runs at a time, for all games.
using AddonsLock = AsyncMutex;

// Time limits and sizes of the addon commands; tests shrink them, the product never does.
struct AddonsTuning {
    std::chrono::milliseconds list_timeout{8'000};  // the list and its signature, each the whole request
    std::chrono::milliseconds stall{30'000};        // an archive's response head, and each piece of its body
    std::uint64_t max_archive = 419'430'400;        // 400 MiB, accepted exactly
};

// Built-in settings of the addon commands. None and empty stand for the product's built-in catalog
// addresses and content-signing key; tests bring their own hosts and keys.
struct AddonsConfig {
    std::optional<std::vector<std::string>> builtin_catalog_urls;
    std::string signing_key;
    AddonsTuning tuning;
};

}  // namespace orv::addons
