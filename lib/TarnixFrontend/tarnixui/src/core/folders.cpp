/*
 * Finds the folder for the program's own data and the folder its assets are read from. Both look
 * at the working folder first, so a portable or development layout there wins over the per-user
 * and executable locations.
 */
#include <tarnixui/folders.h>
#include <tarnixui/theme.h>

#include <platform/folders.h>

#include <system_error>

namespace tarnixui {

namespace {

bool is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

} // namespace

std::filesystem::path get_app_folder_path() {
    std::filesystem::path working = platform::working_folder();
    std::error_code ec;
    if (!working.empty() && std::filesystem::exists(working / "portable.txt", ec)) return working;
    std::filesystem::path data = platform::data_home();
    if (data.empty()) return {};
    return data / programconfig::get_program_id();
}

std::filesystem::path find_assets_folder() {
    // An empty base keeps the path relative, as in "assets/x.png". The last return gives the same
    // when no folder is found.
    if (is_folder(platform::working_folder() / "assets")) return {};
    std::filesystem::path exe = platform::executable_folder();
    if (exe.empty()) return {};
    for (const std::filesystem::path& base : {exe, exe.parent_path()})
        if (is_folder(base / "assets")) return base;
    return {};
}

std::filesystem::path get_assets_path(const char* name) {
    // Searched once, on the first call; later calls reuse the answer.
    static const std::filesystem::path base = find_assets_folder();
    return base / "assets" / name;
}

} // namespace tarnixui
