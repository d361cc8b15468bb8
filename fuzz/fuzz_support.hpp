#pragma once
// Shared by the fuzz targets: a broken invariant is reported like a crash, and readers of files get a
// scratch folder of their own (in memory where the machine has /dev/shm).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orv::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A finding that is not a crash: named on stderr, then the same abort a sanitizer report ends with.
[[noreturn]] inline void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

inline void expect(bool ok, const std::string& what) {
    if (!ok) finding(what);
}

// A folder for this process, created on first use below $ORV_FUZZ_SCRATCH, else below /dev/shm or the
// temporary folder. libFuzzer ends without running exit handlers, so scripts/fuzz removes its
// $ORV_FUZZ_SCRATCH afterwards; a run by hand leaves its folder behind.
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        std::error_code ec;
        const char* env = std::getenv("ORV_FUZZ_SCRATCH");
        std::filesystem::path base = env && *env ? env : "/dev/shm";
        if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
            base = std::filesystem::temp_directory_path();
        std::string tmpl = (base / "orv-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) finding("cannot create a scratch folder under " + base.string());
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

inline void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) finding("cannot write " + p.string());
}

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace orv::fuzz
