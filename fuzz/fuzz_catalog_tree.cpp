// The catalog document reader on valid catalogs edited as trees: values of other types and edge
// numbers, keys renamed, dropped or repeated, records in positional form.
#include "catalog_check.hpp"
#include "json_tree.hpp"

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned seed) {
    return orv::fuzz::mutate_json(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orv::fuzz::check_catalog(orv::fuzz::text_of(data, size));
    return 0;
}
