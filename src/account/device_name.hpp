#pragma once
// The computer's name as the account service shows it to the player: "HOST (Product)", at most 64
// characters, never empty.
#include <string>
#include <string_view>

#include "core/env.hpp"
#include "platform/os_product.hpp"

namespace orv::account {

// Control characters become spaces; words are joined by single spaces.
std::string collapse_whitespace(std::string_view text);

// Host from COMPUTERNAME, else HOSTNAME (each only when set and valid UTF-8, even empty); the product
// name, "Windows 10 " read as "Windows 11 " from build 22000 on.
std::string compute_device_name(const EnvLookup& env, const platform::OsProduct& product);

}  // namespace orv::account
