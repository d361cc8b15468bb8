#pragma once
// Stand-in for the read-only machine values of the Windows version key: the product name comes from
// os-release's PRETTY_NAME; this system has no Windows build number.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

struct OsProduct {
    std::optional<std::string> build_number;  // "CurrentBuildNumber"; never set here
    std::optional<std::string> product_name;  // "ProductName"
};

// The first of `files` that can be read decides ("/etc/os-release", then "/usr/lib/os-release").
OsProduct os_product(const std::vector<std::filesystem::path>& files = {"/etc/os-release", "/usr/lib/os-release"});

// PRETTY_NAME of an os-release text, unquoted; none when absent.
std::optional<std::string> os_release_pretty_name(const std::string& text);

}  // namespace orv::platform
