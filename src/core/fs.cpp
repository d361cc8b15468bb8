#include "core/fs.hpp"

#include <system_error>

namespace fs = std::filesystem;

namespace orv {

namespace {

const char* verb(platform::FileOp op) {
    using platform::FileOp;
    switch (op) {
        case FileOp::Open: return "открытие";
        case FileOp::Read: return "чтение";
        case FileOp::Write: return "запись";
        case FileOp::Flush: return "сброс на диск";
        case FileOp::Truncate: return "усечение";
        case FileOp::Rename: return "замена";
        case FileOp::Remove: return "удаление";
        case FileOp::Metadata: return "сведения о";
        case FileOp::DiskSpace: return "место на диске";
        case FileOp::MakeDir: return "создание папки";
        case FileOp::Close: return "закрытие";
    }
    return "операция с";
}

}  // namespace

Error io_error(const platform::IoFailure& f, const fs::path& what) {
    return Error::io_errno(f.raw(), std::string(verb(f.op)) + " " + what.string());
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return Error::io(ec, "создание папки " + parent.string());
    }
    auto w = platform::write_file_atomic(path, bytes, {.mode = mode, .durable = true});
    if (!w) return io_error(w.failure(), w.failure().op == platform::FileOp::Rename ? path : tmp_sibling(path));
    return ok();
}

Result<std::string> read_file(const fs::path& path) {
    auto f = platform::File::open(path, platform::OpenOptions::reading());
    if (!f) return io_error(f.failure(), path);
    std::string out;
    char buf[65536];
    for (;;) {
        auto n = f->read_some(buf, sizeof buf);
        if (!n) return io_error(n.failure(), path);
        if (*n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

Result<void> remove_file_if_present(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return Error::io(ec, "удаление " + path.string());
    return ok();
}

}  // namespace orv
