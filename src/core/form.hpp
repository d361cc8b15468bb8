#pragma once
// application/x-www-form-urlencoded as the URL standard writes and reads it: a space is "+", every byte
// but ASCII letters, digits and "*-._" is "%XX" ("game:play" → "game%3Aplay").
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

std::string form_encode_component(std::string_view text);
// "a=1&b=2" in the given order.
std::string form_encode(const FormPairs& pairs);

// Pairs split at "&", name and value at the first "=", "+" read as a space and "%XX" decoded (a "%" not
// followed by two hex digits stays as it is); empty pieces are skipped. The bytes are not checked for
// UTF-8: callers that show them make them valid.
FormPairs form_decode(std::string_view query);

// An absolute address with the pairs added to its query: after a query it already had and "&", else
// after "?". None when the address does not parse.
std::optional<std::string> append_form_query(std::string_view url, const FormPairs& pairs);

}  // namespace orv
