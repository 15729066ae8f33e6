#pragma once

// Where the Steam client lives, whether it runs, and how to make it exit and
// open its library. On Linux the client keeps its folder at ~/.steam/steam
// (a link), ~/.local/share/Steam or inside its Flatpak's home, writes its pid
// to ~/.steam/steam.pid, and marks the games it starts in their environment.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvn::steam {

struct Installation {
    std::filesystem::path steam_dir;   // canonical when that could be formed
    std::vector<std::string> user_ids; // names under userdata, listing order; never empty
};

// True when the Steam client started this process (its marker variables are
// set, even empty). User-interface thread.
bool started_from_steam();

// The Steam folder candidates in search order, from the home folder.
std::vector<std::filesystem::path> steam_folder_candidates(const std::filesystem::path& home);
// The first candidate with at least one user folder under "userdata": a folder
// whose name is ASCII digits only and not the single "0". User-interface thread.
std::optional<Installation> find_steam_in(std::span<const std::filesystem::path> candidates);
std::optional<Installation> find_steam();

// The client's pid file.
std::filesystem::path steam_pid_file(const std::filesystem::path& home);
// True when the pid file names a live process (any program; a zombie has
// exited). Any failure reads as not running.
bool is_running_from(const std::filesystem::path& pid_file, const std::filesystem::path& proc_root = "/proc");
bool is_running();

// What close_and_wait does to the world; the tests replace it.
struct ClientControl {
    std::function<void(const char* url)> open_url;
    std::function<bool()> is_running;
    std::function<void(std::chrono::milliseconds)> sleep;
};
// The real one: SDL's URL opener, is_running, a sleep of the calling thread.
ClientControl system_client_control();

// Asks the client to exit ("steam://exit") and polls every 250 ms, at most
// seconds x 4 times; once it is gone, waits a further 2 s (it is still writing
// its files) and returns true. False when seconds <= 0 or the client stays.
// Blocks for up to seconds + 2 s: Steam worker thread only.
bool close_and_wait(std::int32_t seconds, const ClientControl& control);
bool close_and_wait(std::int32_t seconds);

// Opens the client on its library ("steam://open/games").
void open_library(const ClientControl& control);
void open_library();

} // namespace kvn::steam
