#include "download/sidecar.hpp"

#include <cstdio>

#include "core/strict_json.hpp"
#include "platform/file.hpp"

namespace orv::download {

std::uint64_t segment_count(std::uint64_t size) {
    if (size < kSingleSegmentBelow) return 1;
    std::uint64_t n = size / kBytesPerSegment;
    if (n < kMinSegments) n = kMinSegments;
    if (n > kMaxSegments) n = kMaxSegments;
    return n;
}

std::vector<Segment> cut_segments(std::uint64_t size) {
    const std::uint64_t n = segment_count(size);
    if (n == 1) return {Segment{0, size, 0}};
    const std::uint64_t len = size / n;
    std::vector<Segment> out;
    out.reserve(n);
    for (std::uint64_t i = 0; i + 1 < n; ++i) out.push_back(Segment{i * len, (i + 1) * len, 0});
    out.push_back(Segment{(n - 1) * len, size, 0});
    return out;
}

std::filesystem::path sidecar_path(const std::filesystem::path& partial) {
    std::filesystem::path p = partial;
    p += ".idx";
    return p;
}

std::string encode_sidecar(const std::vector<Segment>& segments, const DoneCounters& done) {
    std::string out = "{\"size\":";
    out += std::to_string(segments.empty() ? 0 : segments.back().end);
    out += ",\"segments\":[";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) out += ',';
        out += "{\"start\":" + std::to_string(segments[i].start) + ",\"end\":" + std::to_string(segments[i].end) +
               ",\"done\":" + std::to_string(i < done.size() ? done[i].load(std::memory_order_acquire) : 0) + "}";
    }
    out += "]}";
    return out;
}

namespace {

Result<Segment> read_segment(const sjson::Document& doc, const sjson::Value& v) {
    Segment s;
    if (v.is_object()) {
        sjson::ObjectReader r(doc, v);
        ORV_TRY(s.start, r.u64("start"));
        ORV_TRY(s.end, r.u64("end"));
        ORV_TRY(const sjson::Value* d, r.find("done"));
        if (d) { ORV_TRY(s.done, sjson::as_u64(doc, *d)); }
        return s;
    }
    if (v.is_array()) {
        if (v.items.size() < 2 || v.items.size() > 3) return sjson::type_error(doc, v, "[start, end, done]");
        ORV_TRY(s.start, sjson::as_u64(doc, v.items[0]));
        ORV_TRY(s.end, sjson::as_u64(doc, v.items[1]));
        if (v.items.size() == 3) { ORV_TRY(s.done, sjson::as_u64(doc, v.items[2])); }
        return s;
    }
    return sjson::type_error(doc, v, "segment");
}

Result<std::vector<Segment>> read_segments(const sjson::Document& doc, const sjson::Value& v) {
    if (!v.is_array()) return sjson::type_error(doc, v, "array of segments");
    std::vector<Segment> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
        ORV_TRY(Segment s, read_segment(doc, item));
        out.push_back(s);
    }
    return out;
}

}  // namespace

Result<SidecarDoc> parse_sidecar(std::string_view bytes) {
    ORV_TRY(sjson::Document doc, sjson::parse(bytes));
    const sjson::Value& root = doc.root();
    SidecarDoc out;
    if (root.is_object()) {
        sjson::ObjectReader r(doc, root);
        ORV_TRY(out.size, r.u64("size"));
        ORV_TRY(const sjson::Value* segs, r.need("segments"));
        ORV_TRY(out.segments, read_segments(doc, *segs));
        return out;
    }
    if (root.is_array()) {
        if (root.items.size() != 2) return sjson::type_error(doc, root, "[size, segments]");
        ORV_TRY(out.size, sjson::as_u64(doc, root.items[0]));
        ORV_TRY(out.segments, read_segments(doc, root.items[1]));
        return out;
    }
    return sjson::type_error(doc, root, "sidecar");
}

bool sidecar_acceptable(const SidecarDoc& doc, std::uint64_t size) {
    if (doc.segments.empty() || doc.size != size) return false;
    if (doc.segments.front().start != 0 || doc.segments.back().end != size) return false;
    for (std::size_t i = 0; i < doc.segments.size(); ++i) {
        const Segment& s = doc.segments[i];
        // start > end would wrap the length below
        if (s.start > s.end || s.done > s.end - s.start) return false;
        if (i > 0 && s.start != doc.segments[i - 1].end) return false;
    }
    return true;
}

Result<void> save_sidecar(const std::filesystem::path& path, const std::vector<Segment>& segments,
                          const DoneCounters& done) {
    const std::string text = encode_sidecar(segments, done);
    // Whole or not at all: a crash mid-write must not leave a sidecar that loses the progress.
    // Not flushed: it is saved often, and a sidecar lost with the machine only costs a re-fetch.
    const platform::IoStatus w = platform::write_file_atomic(path, text, {.mode = 0644, .durable = false});
    if (w) return ok();
    const std::filesystem::path tmp = platform::tmp_sibling(path);
    (void)platform::remove_file(tmp);
    const char* verb = "write ";
    switch (w.failure().op) {
        case platform::FileOp::Open: verb = "open "; break;
        case platform::FileOp::Close: verb = "close "; break;
        case platform::FileOp::Rename: verb = "rename "; break;
        default: break;
    }
    return Error::io_errno(w.failure().raw(), verb + tmp.string());
}

}  // namespace orv::download
