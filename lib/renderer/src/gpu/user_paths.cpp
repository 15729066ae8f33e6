/*
 * Derives per-user file paths from one folder and sizes the texture pool from device and host
 * memory.
 */
#include "prismo/gpu/user_paths.h"

#include <algorithm>

#include <platform/folders.h>
#include <platform/virtual_memory.h>

namespace Prismo {

std::filesystem::path getDefaultUserPath(const std::string& appId) {
    const std::filesystem::path base = platform::data_home();
    return base.empty() ? std::filesystem::path{} : base / appId;
}

void UserPaths::derive(const std::filesystem::path& path) {
    userPath = path;
    if (path.empty()) return;
    configurationPath = path / "prismo.json";
    inspectorIniPath = path / "prismo-imgui.ini";
}

u64 texturePoolLimit(u64 deviceMemory, bool cpuDevice, u64 hostMemory) {
    constexpr u64 floorBytes = u64(512) << 20;
    // Two thirds of device memory, divided first so the product cannot overflow; 600 MiB gives
    // 400, raised to the 512 MiB floor.
    u64 limit = std::max(deviceMemory / 3 * 2 + (deviceMemory % 3) * 2 / 3, floorBytes);
    // Applied after the floor, so it can go below it: 1 GiB of host memory caps the pool at 256
    // MiB.
    if (cpuDevice && hostMemory > 0) limit = std::min(limit, hostMemory / 4);
    return limit;
}

u64 hostPhysicalMemory() { return platform::physical_memory(); }

} // namespace Prismo
