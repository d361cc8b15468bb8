#include "tact/endpoints.hpp"

#include <fmt/format.h>

#include "core/hex.hpp"
#include "core/text.hpp"

namespace orv::tact {

namespace {

std::vector<std::string_view> split_cells(std::string_view line) {
    std::vector<std::string_view> cells;
    while (true) {
        std::size_t bar = line.find('|');
        cells.push_back(line.substr(0, bar));
        if (bar == std::string_view::npos) break;
        line.remove_prefix(bar + 1);
    }
    return cells;
}

}  // namespace

PsvTable parse_psv_table(std::string_view raw) {
    const std::string body = text::utf8_lossy(raw);
    PsvTable table;
    std::vector<std::string> columns;
    bool have_header = false;
    std::string_view rest = body;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = text::trim_space(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.empty() || line.starts_with("##")) continue;
        std::vector<std::string_view> cells = split_cells(line);
        if (!have_header) {
            have_header = true;
            for (std::string_view cell : cells)
                columns.push_back(text::unicode_lower(text::trim_space(cell.substr(0, cell.find('!')))));
            continue;
        }
        auto& row = table.emplace_back();
        for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i)
            row[columns[i]] = std::string(text::trim_space(cells[i]));
    }
    return table;
}

Result<void> check_tact_name(std::string_view name) {
    std::string_view hash = name;
    if (hash.ends_with(".index")) hash.remove_suffix(6);
    if (hash.size() < 4 || !is_hex(hash)) return Error::msg(fmt::format("некорректный хеш TACT: {}", name));
    return ok();
}

Result<std::string> cdn_object_path(std::string_view path, std::string_view kind, std::string_view name) {
    ORV_CHECK(check_tact_name(name));
    return fmt::format("/{}/{}/{}/{}/{}", path, kind, name.substr(0, 2), name.substr(2, 2), name);
}

Result<std::string> cdn_object_url(const CdnEndpoint& endpoint, std::string_view host, std::string_view kind,
                                   std::string_view name) {
    ORV_TRY(std::string path, cdn_object_path(endpoint.path, kind, name));
    return "http://" + std::string(host) + path;
}

}  // namespace orv::tact
