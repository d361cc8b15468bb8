// The addon list reader on any bytes, for a game the seeds name and one they do not. A list that reads
// has only folders an addon may declare, and its overview can be sent to the window.
#include "addons/list.hpp"
#include "addons/overview.hpp"
#include "fuzz_support.hpp"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::string_view game : {"duskfall", ""}) {
        auto list = addons::read_addon_document(fuzz::text_of(data, size), game);
        if (!list.ok()) continue;
        for (const auto& a : list->addons)
            for (const auto& f : a.folders)
                fuzz::expect(addons::valid_addon_folder(f), "a list declares the folder " + f);
        try {
            (void)addons::serialize_addon_overview(addons::scan_addons(*list, nullptr)).dump();
        } catch (const std::exception& e) {
            fuzz::finding(std::string("the overview of a list cannot be sent: ") + e.what());
        }
    }
    return 0;
}
