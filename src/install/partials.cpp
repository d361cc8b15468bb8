#include "install/partials.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/text.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace orv::install {

namespace {
bool is_partial_name(std::string_view name) {
    return name.ends_with(".orvpart") || name.ends_with(".orvpart.idx");
}
}  // namespace

std::uint64_t remove_partials(const fs::path& folder) {
    std::uint64_t total = 0;
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code eec;
            auto st = it->symlink_status(eec);
            if (eec) continue;
            if (fs::is_directory(st)) {
                stack.push_back(it->path());
                continue;
            }
            if (!is_partial_name(text::utf8_lossy(it->path().filename().native()))) continue;
            if (fs::is_regular_file(st)) {
                auto n = it->file_size(eec);
                if (!eec) total += n;
            }
            fs::remove(it->path(), eec);  // a failed deletion still counts its bytes
        }
    }
    return total;
}

Result<json> cmd_clear_partials(const JobsMap& jobs, const SharedSettings& settings, const shell::Invoke& inv) {
    ORV_TRY(auto id, inv.required<std::string>("gameId"));
    if (jobs.find(id)) return Error::msg("сначала остановите загрузку");
    auto folder = install_path_of(settings, id);
    if (!folder) return Error::msg("папка установки не выбрана");
    return json(remove_partials(*folder));
}

}  // namespace orv::install
