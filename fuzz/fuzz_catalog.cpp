// The catalog document reader on any bytes.
#include "catalog_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orv::fuzz::check_catalog(orv::fuzz::text_of(data, size));
    return 0;
}
