// The session file reader on any bytes: a record that reads is written as the file and reads back as
// the same record.
#include "account/session_store.hpp"
#include "fuzz_support.hpp"

using namespace orv;

namespace {

bool same(const account::store::Saved& a, const account::store::Saved& b) {
    return a.issuer == b.issuer && a.client_id == b.client_id && a.display_name == b.display_name &&
           a.email == b.email && a.picture == b.picture && a.refresh_token == b.refresh_token;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto saved = account::parse_saved(fuzz::text_of(data, size));
    if (!saved) return 0;
    const std::string file = account::dump_saved(*saved);
    auto back = account::parse_saved(file);
    fuzz::expect(back && same(*back, *saved), "the written session reads differently: " + file);
    return 0;
}
