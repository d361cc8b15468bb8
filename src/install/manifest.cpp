/*
 * Turns the manifest's JSON into a list of entries and folds repeated targets together.
 * read_manifest_doc parses the body and tries the plain array, then the wrapped object; both hand
 * their array to parse_manifest_entries, which reads each entry by position or by key.
 * merge_duplicate_targets is a separate pass over the result, for the caller to run before
 * anything is downloaded.
 */
#include "install/manifest.hpp"

#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "catalog/read_list.hpp"
#include "core/checks.hpp"
#include "download/hash.hpp"

namespace orv::install {
namespace {

using sjson::Document;
using sjson::Value;

// Field `index` of the table order from its value.
Result<void> read_field(const Document& d, std::size_t index, const Value& v, ManifestEntry& e) {
    // The case numbers are positions in kFields, so the two must change together; the array and
    // the object form both come through here.
    switch (index) {
        case 0: { ORV_TRY(e.path, sjson::as_string(d, v)); return ok(); }
        case 1: { ORV_TRY(e.sha256, sjson::as_string(d, v)); return ok(); }
        case 2: { ORV_TRY(e.size, sjson::as_u64(d, v)); return ok(); }
        case 3: { ORV_TRY(e.archive, sjson::as_bool(d, v)); return ok(); }
        case 4: {
            // Null leaves the optional unset, the same as leaving the field out.
            if (v.is_null()) return ok();
            ORV_TRY(auto k, sjson::as_string(d, v));
            e.key = std::move(k);
            return ok();
        }
        case 5: {
            if (v.is_null()) return ok();
            ORV_TRY(auto n, sjson::as_u64(d, v));
            e.chunk_size = n;
            return ok();
        }
        default: { ORV_TRY(e.chunks, catalog::read_list<std::string>(d, v, sjson::as_string)); return ok(); }
    }
}

constexpr std::string_view kFields[] = {"path", "sha256", "size", "archive", "key", "chunk_size", "chunks"};
// The first three fields are mandatory; this is both the shortest array accepted and the point
// where keys become optional.
constexpr std::size_t kRequired = 3;

Result<ManifestEntry> read_entry(const Document& d, const Value& v) {
    ManifestEntry e;
    if (v.is_array()) {
        if (v.items.size() < kRequired || v.items.size() > std::size(kFields))
            return d.error_at(v.offset, fmt::format("invalid length {}, expected an entry of 3 to 7 values",
                                                    v.items.size()));
        // Values fill the fields from the left: an array of four sets path, sha256, size and
        // archive, and the rest keep their defaults.
        for (std::size_t i = 0; i < v.items.size(); ++i) ORV_CHECK(read_field(d, i, v.items[i], e));
        return e;
    }
    if (!v.is_object()) return sjson::type_error(d, v, "struct ManifestEntry");
    sjson::ObjectReader r(d, v);
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        // need() is for the mandatory keys; for the others a null pointer means the key is absent
        // and the default stays.
        ORV_TRY(const Value* f, i < kRequired ? r.need(kFields[i]) : r.find(kFields[i]));
        if (f) ORV_CHECK(read_field(d, i, *f, e));
    }
    return e;
}

bool plain_form(const Document& d, std::vector<ManifestEntry>& out) {
    if (!d.root().is_array()) return false;
    auto r = parse_manifest_entries(d, d.root());
    if (!r.ok()) return false;
    out = std::move(*r);
    return true;
}

bool wrapped_form(const Document& d, std::vector<ManifestEntry>& out) {
    if (!d.root().is_object()) return false;
    sjson::ObjectReader r(d, d.root());
    // Read only for its type: a `version` that is not a string rules this form out.
    auto version = r.opt_str("version");
    if (!version.ok()) return false;
    auto files = r.need("files");
    if (!files.ok()) return false;
    auto entries = parse_manifest_entries(d, **files);
    if (!entries.ok()) return false;
    out = std::move(*entries);
    return true;
}

}  // namespace

Result<std::vector<ManifestEntry>> parse_manifest_entries(const Document& d, const Value& array) {
    return catalog::read_list<ManifestEntry>(d, array, read_entry);
}

Result<std::vector<ManifestEntry>> read_manifest_doc(std::string_view body) {
    ORV_TRY(Document d, sjson::parse(body));
    std::vector<ManifestEntry> out;
    // A failure inside either form only yields false, so a bad entry ends in the general error
    // below, without its own position.
    if (plain_form(d, out) || wrapped_form(d, out)) return out;
    return Error::json("data did not match any variant of untagged enum ManifestDoc");
}

Result<std::vector<ManifestEntry>> merge_duplicate_targets(std::vector<ManifestEntry> entries) {
    std::unordered_map<std::string, std::size_t> first_of;  // cleaned target → index in `out`
    std::vector<ManifestEntry> out;
    out.reserve(entries.size());
    for (auto& e : entries) {
        auto clean = sanitize_relative_path(e.path);
        if (!clean) {
            out.push_back(std::move(e));
            continue;
        }
        // out.size() is the index this entry gets if it is new, which holds because the push
        // follows at once. Refused paths take up places in `out` too, so the index is not a count
        // of distinct targets.
        auto [it, fresh] = first_of.try_emplace(clean->generic_string(), out.size());
        if (fresh) {
            out.push_back(std::move(e));
            continue;
        }
        const ManifestEntry& kept = out[it->second];
        if (kept.size == e.size && kept.archive == e.archive && download::digest_equal(kept.sha256, e.sha256))
            continue;
        return Error::msg(fmt::format("манифест повреждён: файл «{}» указан дважды с разным содержимым ({} и {})",
                                      clean->generic_string(), kept.path, e.path));
    }
    return out;
}

}  // namespace orv::install
