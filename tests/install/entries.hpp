#pragma once
// Manifest entries for install tests.
#include <cstdint>
#include <string>

#include "download/manifest.hpp"

namespace orv::install::testing {

inline download::ManifestEntry entry(std::string path, std::string sha, std::uint64_t size, bool archive = false) {
    download::ManifestEntry e;
    e.path = std::move(path);
    e.sha256 = std::move(sha);
    e.size = size;
    e.archive = archive;
    return e;
}

}  // namespace orv::install::testing
