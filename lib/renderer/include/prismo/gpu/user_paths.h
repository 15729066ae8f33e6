#pragma once
// The renderer's per-user folder and the files kept in it.
#include <filesystem>
#include <string>

#include "prismo/types.h"

namespace Prismo {

// $XDG_DATA_HOME/<appId> when the variable holds an absolute path, else
// ~/.local/share/<appId>; empty when neither can be determined.
std::filesystem::path getDefaultUserPath(const std::string& appId);

struct UserPaths {
    std::filesystem::path userPath;
    std::filesystem::path configurationPath; // userPath / "prismo.json"
    std::filesystem::path inspectorIniPath;  // userPath / "prismo-imgui.ini"

    // An empty path leaves the two file paths as they were.
    void derive(const std::filesystem::path& path);
    bool isEmpty() const { return userPath.empty(); }
};

// Bytes of the texture cache's pool: two thirds of the device's memory, at
// least 512 MiB. A CPU device reports host RAM as its memory, which the game,
// the runtime and the rest of the renderer share, so there the pool takes at
// most a quarter of the host's physical memory (and the 512 MiB floor gives
// way to that cap).
u64 texturePoolLimit(u64 deviceMemory, bool cpuDevice, u64 hostMemory);
// The host's physical memory in bytes, 0 when unknown.
u64 hostPhysicalMemory();

} // namespace Prismo
