#pragma once
// What the catalog targets check on every input: a document that reads is written to the reply form
// and read again as the same catalog.
#include "catalog/catalog.hpp"
#include "fuzz_support.hpp"

namespace orv::fuzz {

inline void check_catalog(std::string_view text) {
    auto c = catalog::parse_catalog(text);
    if (!c.ok()) return;
    const std::string reply = catalog::catalog_reply(*c);
    auto back = catalog::parse_catalog(reply);
    expect(back.ok(), "reply form does not read: " + (back.ok() ? std::string() : error_text(back.error())));
    expect(*back == *c, "reply form reads as another catalog: " + reply);
}

}  // namespace orv::fuzz
