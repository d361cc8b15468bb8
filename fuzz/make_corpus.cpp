// Writes seed inputs for every fuzz target from generated builds: make_corpus <folder>.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "support/tact_build.hpp"
#include "tact/blte.hpp"
#include "tact/endpoints.hpp"
#include "tact/hex.hpp"

namespace fs = std::filesystem;
using namespace orv::testgen;

static void put(const fs::path& dir, const std::string& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / orv::tact::to_hex(md5_of(bytes)), std::ios::binary) << bytes;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_corpus <folder>\n";
        return 2;
    }
    const fs::path out = argv[1];
    const BlteStyle styles[] = {{'N', false, 0}, {'Z', false, 0}, {'N', true, 7}, {'Z', true, 64}};
    for (int variant = 0; variant < 4; ++variant) {
        BuildSpec spec;
        spec.tags = {{"Windows", 1}, {"OSX", 1}, {"enUS", 2}, {"x86_64", 3}};
        spec.download = {static_cast<unsigned>(variant), variant % 2 == 1, static_cast<unsigned>(variant)};
        spec.index.offset_width = variant == 3 ? 5 : 4;
        spec.index.block_kib = 1;
        spec.encoding_page_kib = 1;
        spec.manifest_blte = styles[variant];
        for (int i = 0; i < 6 + variant * 5; ++i) {
            FileSpec f;
            f.path = "Data/file" + std::to_string(i) + ".bin";
            f.content = std::string(static_cast<std::size_t>(i * 13 + 1), static_cast<char>('a' + i));
            f.tags = {i % 2 ? "Windows" : "OSX", "enUS"};
            f.loose = i % 3 == 0;
            f.archived = i % 4 != 0;
            f.blte = styles[(i + variant) % 4];
            spec.files.push_back(f);
        }
        Build b = make_build(spec);
        put(out / "download", b.download_manifest);
        put(out / "install", b.install_manifest);
        put(out / "encoding", b.encoding_table);
        put(out / "config", b.build_config);
        put(out / "config", b.cdn_config);
        for (const auto& f : b.files) put(out / "blte", f.blob);
        for (const auto& [path, bytes] : b.objects) {
            if (path.ends_with(".index")) put(out / "archive_index", bytes);
            if (bytes.starts_with("BLTE")) put(out / "blte", bytes);
        }
    }
    put(out / "blte", blte_from_chunks({blte_chunk('F', encode_blte("nested", {'Z', true, 0})), "Nplain"}, true));
    put(out / "endpoints", write_cdns_table({{"eu", "tpr/emf", "a.example b.example"}, {"us", "tpr/emf", "c"}}));
    put(out / "endpoints", "## comment\nName!STRING:0|Path|Hosts\n\nkr|p|h\n#\n");
    return 0;
}
