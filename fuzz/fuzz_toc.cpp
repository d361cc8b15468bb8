// The ".toc" header reader and the UI escape stripper on any bytes: keys come trimmed and lower-cased,
// values trimmed, and their titles without escapes can be sent to the window as JSON.
#include <nlohmann/json.hpp>

#include "addons/overview.hpp"
#include "fuzz_support.hpp"

using namespace orv;

namespace {

bool trimmed(const std::string& s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    return s.empty() || (!space(s.front()) && !space(s.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::text_of(data, size);
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : addons::read_toc_header(bytes)) {
        fuzz::expect(trimmed(key) && trimmed(value), "an untrimmed key or value: " + key);
        for (char c : key) fuzz::expect(!(c >= 'A' && c <= 'Z'), "a key with capitals: " + key);
        out[key] = addons::strip_ui_escapes(value);
    }
    try {
        (void)out.dump();
    } catch (const std::exception& e) {
        fuzz::finding(std::string("a header cannot be sent: ") + e.what());
    }
    return 0;
}
