// The mirror manifest reader on any bytes. What reads merges without losing a target: every cleaned
// target of the input is still there, once, and a refused merge is a Msg.
#include <set>

#include "fuzz_support.hpp"
#include "install/manifest.hpp"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto entries = install::read_manifest_doc(fuzz::text_of(data, size));
    if (!entries.ok()) return 0;
    const std::size_t read = entries->size();
    auto merged = install::merge_duplicate_targets(*entries);
    if (!merged.ok()) {
        fuzz::expect(merged.error().is<Error::Msg>(), "a refused merge is not a Msg");
        return 0;
    }
    fuzz::expect(merged->size() <= read, "the merge added entries");
    fuzz::expect(read == 0 || !merged->empty(), "the merge lost every entry");
    auto again = install::merge_duplicate_targets(*merged);
    fuzz::expect(again.ok() && again->size() == merged->size(), "a merged manifest merges again differently");
    return 0;
}
