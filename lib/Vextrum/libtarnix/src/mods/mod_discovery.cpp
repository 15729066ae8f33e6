// Finding the mods in the mods folder, opening them and registering them.

#include <cstdio>
#include <system_error>

#include "mods_list.h"
#include "mods/mod_manager.h"

namespace tarnix::mods {

namespace fs = std::filesystem;

// Turns the entries of a mods folder, or a single path, into registered mods. A scan first closes
// the mods already open, then passes each candidate through the path step, which picks a zip or
// folder handle, and the manifest step, which parses mod.json, checks id and games and finds the
// content. Only a mod that passes these checks is added to the opened list and its indexes.
// Rejected entries come back as a path, a result code and a detail string, and the scan goes on.
std::vector<ModOpenErrorDetails> ModManager::scan_mods_folder(const fs::path& folder) {
    close_mods();
    std::vector<ModOpenErrorDetails> failures;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // The error-code forms throughout: the throwing ones would end the scan,
    // or the program, on one unreadable entry.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        std::error_code status_ec;
        const fs::file_status status = fs::status(path, status_ec);
        const std::string stem = path.stem().string();
        const std::string extension = path.extension().string();
        std::vector<ModContentTypeId> types;
        bool is_mod = false;
        // A not_found status, such as a link whose target is gone, is let through here. It is
        // neither file nor directory, so it ends in the skip message and not among the failures.
        if (status_ec && status.type() != fs::file_type::not_found) {
            failures.push_back({path, ModOpenError::FileError, {}});
            continue;
        }
        if (fs::is_regular_file(status)) {
            auto container = container_types_.find(extension);
            // An entry without an extension is never taken as a container, even if an empty
            // extension were registered.
            if (container != container_types_.end() && !extension.empty()) {
                is_mod = true;
                types = container->second.supported_content_types;
            }
        } else if (fs::is_directory(status)) {
            // For a folder the type list stays empty, which open_mod_from_manifest reads as "check
            // all registered content types". A container file passes on its own list instead.
            is_mod = true;
        }
        if (!is_mod) {
            std::printf("Skipping non-mod %s%s\n", stem.c_str(), extension.c_str());
            continue;
        }
        std::printf("Opening mod %s\n", stem.c_str());
        std::string error_param;
        ModOpenError result = open_mod_from_path(path, error_param, types);
        if (result != ModOpenError::Good) {
            failures.push_back({path, result, std::move(error_param)});
        }
    }
    return failures;
}

ModOpenError ModManager::open_mod_from_path(const fs::path& path, std::string& error_param,
                                            const std::vector<ModContentTypeId>& types) {
    ModInfo manifest;
    manifest.mod_root_path = path;
    error_param.clear();
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // Any status error is reported as DoesNotExist here, a denied access included.
    if (ec || status.type() == fs::file_type::not_found) {
        return ModOpenError::DoesNotExist;
    }
    status = fs::status(path, ec);
    if (ec) {
        return ModOpenError::FileError;
    }
    ModOpenError error = ModOpenError::Good;
    if (fs::is_regular_file(status)) {
        manifest.file_handle = std::make_unique<ZipModFileHandle>(path, error);
    } else if (fs::is_directory(status)) {
        manifest.file_handle = std::make_unique<LooseModFileHandle>(path, error);
    } else {
        return ModOpenError::NotAFileOrFolder;
    }
    // The handle constructors report through this variable, so it has to be checked before the
    // handle is used.
    if (error != ModOpenError::Good) {
        return error;
    }
    return open_mod_from_manifest(manifest, error_param, types);
}

ModOpenError ModManager::open_mod_from_manifest(ModInfo& manifest, std::string& error_param,
                                                const std::vector<ModContentTypeId>& types) {
    config::Config settings = config::create_mod_config();
    bool found = false;
    std::vector<std::uint8_t> manifest_data = manifest.file_handle->read_file("mod.json", found);
    if (!found) {
        return ModOpenError::NoManifest;
    }
    ModOpenError result = parse_mod_manifest(manifest, manifest_data, error_param, &settings);
    if (result != ModOpenError::Good) {
        return result;
    }
    if (mod_ids_.contains(manifest.mod_id)) {
        // The detail string names the offending id, here the mod's and below the game's, so that
        // the caller can show which one was meant.
        error_param = manifest.mod_id;
        return ModOpenError::DuplicateMod;
    }
    mod_ids_.insert(manifest.mod_id);
    std::vector<std::size_t> game_indices;
    for (const std::string& game_id : manifest.mod_game_ids) {
        auto it = mod_game_ids_.find(game_id);
        if (it == mod_game_ids_.end()) {
            error_param = game_id;
            return ModOpenError::WrongGame;
        }
        game_indices.push_back(it->second);
    }
    std::vector<ModContentTypeId> content_types;
    auto consider = [&](ModContentTypeId type) {
        // A content type counts as present when its marker file exists in the mod; the contents
        // are not looked at here.
        if (manifest.file_handle->file_exists(content_types_[type].content_filename)) {
            content_types.push_back(type);
        }
    };
    if (!types.empty()) {
        for (ModContentTypeId type : types) {
            consider(type);
        }
    } else {
        for (ModContentTypeId type = 0; type < content_types_.size(); type++) {
            consider(type);
        }
    }
    settings.set_id(manifest.mod_id);
    settings.set_mod_version(manifest.version.to_string());
    parse_mod_config_storage(manifest.mod_id, settings);
    std::vector<std::uint8_t> thumbnail = manifest.file_handle->read_file("thumb.dds", found);
    // The DDS thumbnail wins over the PNG. With neither, the vector stays empty and the mod still
    // opens.
    if (!found) {
        thumbnail = manifest.file_handle->read_file("thumb.png", found);
    }
    // The manifest is moved from here, file handle included, so the caller's object must not be
    // used after a Good result.
    add_opened_mod(std::move(manifest), std::move(settings), std::move(game_indices), std::move(content_types),
                   std::move(thumbnail));
    return ModOpenError::Good;
}

void ModManager::add_opened_mod(ModInfo&& manifest, config::Config&& config, std::vector<std::size_t>&& game_indices,
                                std::vector<ModContentTypeId>&& content_types,
                                std::vector<std::uint8_t>&& thumbnail) {
    std::lock_guard lock(mod_state_mutex_);
    // The index is the slot that push_back fills below. Both happen under one lock, so no other
    // call of this method can take the same slot.
    const std::size_t index = opened_mods_.size();
    // Both maps need their keys from the manifest before it is moved into the OpenedMod.
    opened_mods_by_id_[manifest.mod_id] = index;
    opened_mods_by_path_[manifest.mod_root_path.native()] = index;
    bool toggleable = true;
    for (ModContentTypeId type : content_types) {
        // One content type that forbids runtime toggling makes the whole mod fixed. A mod with no
        // content types stays toggleable.
        toggleable = toggleable && content_types_[type].allow_runtime_toggle;
    }
    OpenedMod mod{std::move(manifest), std::move(config)};
    mod.mod_content_types = std::move(content_types);
    mod.thumbnail = std::move(thumbnail);
    mod.mod_game_indices = std::move(game_indices);
    mod.runtime_toggleable = toggleable;
    opened_mods_.push_back(std::move(mod));
    mod_order_.push_back(index);
}

} // namespace tarnix::mods
