// Build-time tool: turns every file below a folder into a C++ table of orv::shell::Asset.
//   orv_pack_assets OUT.cpp ns::function ROOT [--brotli]
// With --brotli each file is stored brotli-compressed; the asset scheme serves it decompressed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool compress(const std::string& in, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) size = in.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

// A string literal compiles far faster than a brace list of the same bytes. Octal escapes are
// always three digits, so no following character can extend them.
void literal(std::ostream& o, const std::string& bytes) {
    o << '"';
    std::size_t col = 0;
    for (unsigned char c : bytes) {
        if (col > 110) {
            o << "\"\n    \"";
            col = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            o << c;
            col += 1;
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            o << buf;
            col += 4;
        }
    }
    o << '"';
}

std::string escaped_path(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT.cpp ns::function ROOT [--brotli]\n", argv[0]);
        return 2;
    }
    const fs::path out_path = argv[1];
    const std::string func = argv[2];
    const fs::path root = argv[3];
    const bool brotli = argc > 4 && std::string(argv[4]) == "--brotli";

    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).generic_string());
    if (ec) {
        std::fprintf(stderr, "cannot read %s: %s\n", root.c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());

    std::vector<std::string> ns;
    std::string name = func;
    for (std::size_t p; (p = name.find("::")) != std::string::npos;) {
        ns.push_back(name.substr(0, p));
        name = name.substr(p + 2);
    }

    std::ostringstream o;
    o << "// Generated from " << root.generic_string() << "; do not edit.\n#include <vector>\n\n"
      << "#include \"shell/context.hpp\"\n\nnamespace {\n";
    std::ostringstream table;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string bytes = read_file(root / files[i]);
        std::string stored = bytes;
        if (brotli && !compress(bytes, stored)) {
            std::fprintf(stderr, "cannot compress %s\n", files[i].c_str());
            return 1;
        }
        o << "constexpr char d" << i << "[] =\n    ";
        literal(o, stored);
        o << ";\n";
        table << "        {\"/" << escaped_path(files[i]) << "\", {d" << i << ", " << stored.size() << "}, "
              << (brotli ? "true" : "false") << "},\n";
    }
    o << "}  // namespace\n\n";
    for (const auto& n : ns) o << "namespace " << n << " {\n";
    o << "std::vector<orv::shell::Asset> " << name << "() {\n    return {\n" << table.str() << "    };\n}\n";
    for (std::size_t i = 0; i < ns.size(); ++i) o << "}\n";

    // Rewrite only on change, so an unchanged page does not recompile.
    const std::string text = o.str();
    if (fs::exists(out_path) && read_file(out_path) == text) return 0;
    std::ofstream f(out_path.string() + ".new", std::ios::binary);
    f << text;
    f.close();
    if (!f) return 1;
    fs::rename(out_path.string() + ".new", out_path, ec);
    return ec ? 1 : 0;
}
