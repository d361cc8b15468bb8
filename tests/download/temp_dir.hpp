#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/sha256.hpp"
#include "support/temp_dir.hpp"

namespace orv::download::testing {

class TempDir {
public:
    const std::filesystem::path& path() const { return d_.path; }
    std::filesystem::path operator/(const std::string& rel) const { return d_.path / rel; }

private:
    orv::testing::TempDir d_{"orv-dl"};
};

inline void write_file(const std::filesystem::path& p, const std::string& data) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return {};
    f.seekg(0, std::ios::end);
    std::string s(static_cast<std::size_t>(f.tellg()), '\0');
    f.seekg(0);
    f.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

// Deterministic bytes: the same (seed, offset) always gives the same byte.
inline unsigned char pattern_byte(std::uint64_t seed, std::uint64_t off) {
    std::uint64_t x = (off / 8) * 0x9E3779B97F4A7C15ull + seed * 0xD1B54A32D192ED03ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<unsigned char>(x >> ((off % 8) * 8));
}

inline std::string pattern(std::uint64_t seed, std::uint64_t start, std::uint64_t len) {
    std::string s(len, '\0');
    for (std::uint64_t i = 0; i < len; ++i) s[i] = static_cast<char>(pattern_byte(seed, start + i));
    return s;
}

using orv::test::sha256_hex;

}  // namespace orv::download::testing
