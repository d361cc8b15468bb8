// The strict JSON reader on any bytes: what it reads is written back and must read as the same tree,
// and every refusal names its line and column.
#include "core/strict_json.hpp"
#include "fuzz_support.hpp"
#include "json_tree.hpp"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    auto doc = sjson::parse(text);
    if (!doc.ok()) {
        const std::string msg = error_text(doc.error());
        fuzz::expect(msg.find(" at line ") != std::string::npos, "refusal without a position: " + msg);
        return 0;
    }
    (void)doc->position(size / 2);
    const std::string again = fuzz::write_json(doc->root());
    auto back = sjson::parse(again);
    fuzz::expect(back.ok(), "written tree does not read: " + again);
    fuzz::expect(fuzz::same_tree(doc->root(), back->root()), "written tree reads differently: " + again);
    return 0;
}
