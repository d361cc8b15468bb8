/*
 * Finds a game's AddOns folder and loads and saves the registry of files placed there.
 * addons_context goes from the saved install path to the catalog's executable for the game, takes
 * that executable's folder as the client, and reads the record for the client's AddOns. Loading
 * turns a defect in the file into a fresh record, while saving reports its failures to the caller.
 * A record belongs to one folder, so its relative paths are used only with the AddOns folder it
 * was written for.
 */
#include "addons/registry.hpp"

#include <nlohmann/json.hpp>

#include "account/services.hpp"
#include "core/checks.hpp"
#include "core/fs.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace orv::addons {

namespace {

using sjson::Document;
using sjson::ObjectReader;
using sjson::Value;

// One malformed entry fails the whole registry: the error passes up through read_record, and
// read_addons_registry then starts from a fresh record.
Result<Installed> read_installed(const Document& d, const Value& v) {
    if (!v.is_object()) return sjson::type_error(d, v, "struct Installed");
    ObjectReader r(d, v);
    Installed in;
    ORV_TRY(in.version, r.str("version"));
    ORV_TRY(const Value* files, r.need("files"));
    if (!files->is_array()) return sjson::type_error(d, *files, "a sequence");
    for (const auto& f : files->items) {
        ORV_TRY(std::string s, sjson::as_string(d, f));
        in.files.push_back(std::move(s));
    }
    return in;
}

Result<Record> read_record(std::string_view bytes) {
    ORV_TRY(Document doc, sjson::parse(bytes));
    if (!doc.root().is_object()) return sjson::type_error(doc, doc.root(), "struct Record");
    ObjectReader r(doc, doc.root());
    Record rec;
    ORV_TRY(std::string folder, r.str("folder"));
    rec.folder = folder;
    // The map may be missing, which gives a record with a folder and no addons; a value of another
    // type is an error.
    ORV_TRY(const Value* addons, r.find("addons"));
    if (addons) {
        if (!addons->is_object()) return sjson::type_error(doc, *addons, "a map");
        // A repeated id: the later entry is used.
        for (const auto& m : addons->members) {
            ORV_TRY(Installed in, read_installed(doc, m.value));
            rec.addons[m.key] = std::move(in);
        }
    }
    return rec;
}

}  // namespace

bool same_folder_text(std::string_view a, std::string_view b) { return same_folder(a, b); }

fs::path registry_file(const fs::path& app_data, std::string_view game_id) {
    return app_data / "addons" / (sanitize_game_id(game_id) + ".json");
}

Result<std::optional<AddonsContext>> addons_context(const ContextSources& src, std::string_view game_id) {
    using None = std::optional<AddonsContext>;
    auto install = install_path_of(src.settings, game_id);
    if (!install) return None();
    ORV_TRY(catalog::Game game, catalog::find_game(src.catalog, game_id));
    auto exe = account::locate_game_executable(game, *install);
    if (!exe.ok()) return None();
    fs::path client = exe->parent_path();
    // A bare executable name has an empty parent, and a link can lead out of the install folder;
    // both count as having no addons context.
    if (client.empty() || !path_is_within(*install, client)) return None();
    auto roaming = platform::roaming_data_dir(src.env);
    if (!roaming) return Error::msg("unknown path");
    AddonsContext ctx;
    ctx.registry_path = registry_file(*roaming / platform::kAppId, game_id);
    ctx.record = read_addons_registry(ctx.registry_path, client / "Interface" / "AddOns");
    return None(std::move(ctx));
}

Record read_addons_registry(const fs::path& registry_path, const fs::path& addons_folder) {
    Record fresh{addons_folder, {}};
    auto bytes = read_file(registry_path);
    if (!bytes.ok()) return fresh;
    auto rec = read_record(*bytes);
    // Recorded paths are relative, so under another folder they would name files the launcher did
    // not place there. A mismatch therefore discards the record.
    if (!rec.ok() || !same_folder_text(rec->folder.string(), addons_folder.string())) return fresh;
    return std::move(*rec);
}

Result<void> save_addons_registry(const fs::path& registry_path, const Record& record) {
    const std::string folder = record.folder.string();
    // Tested before dump, which throws on invalid UTF-8, so this case gets its own message. Ids,
    // versions and file names are covered by the catch below.
    if (!text::is_valid_utf8(folder))
        return Error::json("папка AddOns не записывается как текст Юникода: " + folder);
    nlohmann::ordered_json addons = nlohmann::ordered_json::object();
    for (const auto& [id, in] : record.addons) addons[id] = {{"version", in.version}, {"files", in.files}};
    nlohmann::ordered_json doc = {{"folder", folder}, {"addons", std::move(addons)}};
    std::string bytes;
    try {
        bytes = doc.dump();
    } catch (const nlohmann::json::exception& e) {
        return Error::json(e.what());
    }
    return write_file_atomic(registry_path, bytes);
}

}  // namespace orv::addons
