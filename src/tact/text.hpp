#pragma once
// Text rules shared by the TACT text formats: lossy UTF-8 and Unicode white space.
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "tact/byte_reader.hpp"

namespace orv::tact {

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
inline std::string utf8_lossy(Bytes b) {
    return text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
inline std::string utf8_lossy(std::string_view s) { return text::utf8_lossy(s); }

// The functions below expect valid UTF-8 (the output of utf8_lossy).
bool is_unicode_space(char32_t c);
std::string_view trim_space(std::string_view s);
// Pieces between runs of white space; empty pieces are dropped.
std::vector<std::string> split_space(std::string_view s);

}  // namespace orv::tact
