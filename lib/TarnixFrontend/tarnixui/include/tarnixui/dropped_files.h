#pragma once

// Mods installed by dropping their files on the window or picking them: the
// user-facing side of an installation, over the installer of the menus.

#include <tarnix/version.h>

#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace tarnixui {

struct StagedMod {
    std::string mod_id;
    std::string display_name;
    tarnix::Version version;
    std::filesystem::path install_path;
    std::vector<std::filesystem::path> target_files;
    bool overwrite = false;
};

struct ModInstallation {
    std::vector<std::string> errors;
    std::vector<StagedMod> staged_mods;
};

struct InstalledModDetails {
    std::string mod_id;
    std::string display_name;
    tarnix::Version version;
};

// The installer and the mod system, as the menus and the runtime provide them.
struct ModInstaller {
    std::function<void(const std::list<std::filesystem::path>&, ModInstallation&)> prepare;
    std::function<void(const ModInstallation&, std::vector<std::string>& messages)> cancel;
    std::function<void(const ModInstallation&, std::vector<std::string>& messages)> finish;
    std::function<void(bool rescan)> request_mod_list_refresh;
    std::function<void()> close_mods;
    std::function<std::string(const std::string& file_name)> get_mod_id_from_path;
    std::function<std::optional<InstalledModDetails>(const std::string& mod_id)> get_mod_details;
    std::function<void(const std::string& tab_id)> select_config_tab;
    std::function<void()> open_config;
};

void register_mod_installer(ModInstaller installer);

// One line of the overwrite question.
std::string overwrite_line(const std::string& old_name, const tarnix::Version& old_version,
                           const std::string& new_name, const tarnix::Version& new_version);

// Ignored while a game runs. Errors of the preparation cancel the whole drop;
// installed mods are only overwritten after a question; what finishing or
// cancelling reports is shown too.
void drop_files(const std::list<std::filesystem::path>& paths);

} // namespace tarnixui
