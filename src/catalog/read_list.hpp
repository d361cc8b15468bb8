#pragma once
// Readers shared by the signed documents: records, lists read element by element in document order,
// and optional keys with their defaults.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/strict_json.hpp"

namespace orv::catalog {

template <class T, class F>
Result<std::vector<T>> read_list(const sjson::Document& d, const sjson::Value& v, F&& read_one) {
    if (!v.is_array()) return sjson::type_error(d, v, "a sequence");
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
        ORV_TRY(T x, read_one(d, item));
        out.push_back(std::move(x));
    }
    return out;
}

// Records are objects only: null, arrays (the positional form) and scalars are wrong types.
inline Result<sjson::ObjectReader> record(const sjson::Document& d, const sjson::Value& v,
                                          std::string_view what) {
    if (!v.is_object()) return sjson::type_error(d, v, what);
    return sjson::ObjectReader(d, v);
}

inline Result<std::vector<std::string>> texts(const sjson::Document& d, const sjson::Value& v) {
    return read_list<std::string>(
        d, v, [](const sjson::Document& dd, const sjson::Value& x) { return sjson::as_string(dd, x); });
}

// An optional key: absent gives the default; a present value must have the declared type.
inline Result<std::string> text_or(const sjson::ObjectReader& r, std::string_view key,
                                   std::string fallback = {}) {
    ORV_TRY(const sjson::Value* v, r.find(key));
    if (!v) return fallback;
    return sjson::as_string(r.doc(), *v);
}

inline Result<std::vector<std::string>> texts_or_empty(const sjson::ObjectReader& r, std::string_view key) {
    ORV_TRY(const sjson::Value* v, r.find(key));
    if (!v) return std::vector<std::string>();
    return texts(r.doc(), *v);
}

}  // namespace orv::catalog
