/*
 * Finds the user's home, configuration and data folders, and this process's executable and working
 * folder. An empty path means that none was found; nothing here creates a folder or checks that it
 * exists. The XDG lookups try their own variable, then build on home_folder, which tries HOME
 * before the user database.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The variable's value when it is an absolute path; the XDG rules say to
// ignore any other value.
fs::path absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return value;
}

fs::path xdg_folder(const char* variable, const fs::path& below_home) {
    fs::path folder = absolute_variable(variable);
    if (!folder.empty()) {
        return folder;
    }
    fs::path home = home_folder();
    return home.empty() ? fs::path{} : home / below_home;
}

} // namespace

fs::path home_folder() {
    fs::path home = absolute_variable("HOME");
    if (!home.empty()) {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size to suggest, hence the fixed size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    // pw_dir points into `buffer`, so the returned path has to be a copy.
    return found->pw_dir;
}

fs::path config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }
fs::path data_home() { return xdg_folder("XDG_DATA_HOME", fs::path(".local") / "share"); }

fs::path executable_path() {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : executable;
}

fs::path executable_folder() { return executable_path().parent_path(); }

fs::path working_folder() {
    std::error_code ec;
    fs::path folder = fs::current_path(ec);
    return ec ? fs::path{} : folder;
}

} // namespace platform
