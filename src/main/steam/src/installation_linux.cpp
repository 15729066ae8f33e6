#include "kvn/steam/installation.h"

#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/folders.h"

namespace kvn::steam {

namespace fs = std::filesystem;

namespace {

// Accepts decimal digits only, and not a plain "0": "12345678" passes, while "", "0" and
// "anonymous" don't.
bool is_user_folder_name(std::string_view name) {
    if (name.empty() || name == "0") return false;
    for (char c : name) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

} // namespace

// Presence alone counts: a variable set to an empty string still answers true.
bool started_from_steam() { return std::getenv("SteamGameId") != nullptr || std::getenv("SteamAppId") != nullptr; }

std::vector<fs::path> steam_folder_candidates(const fs::path& home) {
    if (home.empty()) return {};
    return {home / ".steam" / "steam", home / ".local" / "share" / "Steam",
            home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"};
}

// Candidates are tried in order and the first with at least one user folder wins. One whose
// userdata holds no numbered folder is passed over, so a returned Installation has a non-empty
// user_ids.
std::optional<Installation> find_steam_in(std::span<const fs::path> candidates) {
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::is_directory(candidate / "userdata", ec)) continue;
        Installation found;
        // Resolves symbolic links, so steam_dir is the real folder; if that fails, the candidate
        // is used as given.
        found.steam_dir = fs::canonical(candidate, ec);
        if (ec) found.steam_dir = candidate;
        // The error_code forms keep a listing failure from throwing: it ends the loop and the
        // names gathered so far are kept. An entry's own status error goes into `status_ec`, so it
        // skips that entry without ending the loop.
        for (fs::directory_iterator it(found.steam_dir / "userdata", ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code status_ec;
            if (!it->is_directory(status_ec) || status_ec) continue;
            std::string name = it->path().filename().string();
            if (is_user_folder_name(name)) found.user_ids.push_back(std::move(name));
        }
        if (!found.user_ids.empty()) return found;
    }
    return std::nullopt;
}

std::optional<Installation> find_steam() {
    const std::vector<fs::path> candidates = steam_folder_candidates(platform::home_folder());
    return find_steam_in(candidates);
}

fs::path steam_pid_file(const fs::path& home) { return home.empty() ? fs::path{} : home / ".steam" / "steam.pid"; }

// Answers false whenever the process can't be confirmed: no pid file, no positive number in it, or
// no stat file for that pid.
bool is_running_from(const fs::path& pid_file, const fs::path& proc_root) {
    if (pid_file.empty()) return false;
    std::ifstream in(pid_file);
    long long pid = 0;
    if (!(in >> pid) || pid <= 0 || pid > 0x7FFFFFFF) return false;
    // /proc/<pid>/stat: "pid (comm) state ..."; the name may hold anything, so
    // the state is the first field after the last ')'. A zombie has exited.
    std::ifstream stat(proc_root / std::to_string(pid) / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    // The state letter sits two past the parenthesis: in "42 (steam) Z 1" the ')' is at 9 and the
    // 'Z' at 11. A stat file that couldn't be opened gives empty text and ends here too.
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

bool is_running() { return is_running_from(steam_pid_file(platform::home_folder())); }

ClientControl system_client_control() {
    ClientControl control;
    control.open_url = [](const char* url) { SDL_OpenURL(url); }; // failures ignored: the polls tell
    control.is_running = [] { return is_running(); };
    control.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    return control;
}

// Returns true only after the client was seen to be gone. With `seconds` at zero or below, the
// exit request is still sent, but nothing is awaited and the answer is false.
bool close_and_wait(std::int32_t seconds, const ClientControl& control) {
    control.open_url("steam://exit");
    if (seconds <= 0) return false;
    // Four polls of 250 ms make a second, so 20 seconds gives 80 polls. The 64-bit product keeps a
    // large `seconds` from overflowing.
    const std::int64_t polls = std::int64_t{seconds} * 4;
    for (std::int64_t poll = 0; poll < polls; ++poll) {
        control.sleep(std::chrono::milliseconds(250));
        if (!control.is_running()) {
            // The client is still writing its files for a moment after its
            // process has gone.
            control.sleep(std::chrono::seconds(2));
            return true;
        }
    }
    return false;
}

bool close_and_wait(std::int32_t seconds) { return close_and_wait(seconds, system_client_control()); }

void open_library(const ClientControl& control) { control.open_url("steam://open/games"); }

void open_library() { open_library(system_client_control()); }

} // namespace kvn::steam
