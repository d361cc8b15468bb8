// The sidecar reader on any bytes, object and positional forms. What reads is written again and reads
// as the same segments; an accepted sidecar really covers the file with counts inside each segment.
#include "download/sidecar.hpp"
#include "fuzz_support.hpp"

using namespace orv;
using namespace orv::download;

namespace {

bool covers(const SidecarDoc& d, std::uint64_t size) {
    std::uint64_t at = 0;
    for (const auto& s : d.segments) {
        if (s.start != at || s.end < s.start || s.done > s.end - s.start) return false;
        at = s.end;
    }
    return !d.segments.empty() && at == size && d.size == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = parse_sidecar(fuzz::text_of(data, size));
    if (!doc.ok()) return 0;
    for (std::uint64_t want : {doc->size, doc->size + 1, std::uint64_t{0}}) {
        const bool accepted = sidecar_acceptable(*doc, want);
        fuzz::expect(accepted == covers(*doc, want), "acceptance does not match the segments");
    }
    DoneCounters done(doc->segments);
    const std::string text = encode_sidecar(doc->segments, done);
    auto back = parse_sidecar(text);
    fuzz::expect(back.ok() && back->segments == doc->segments, "the written sidecar reads differently: " + text);
    return 0;
}
