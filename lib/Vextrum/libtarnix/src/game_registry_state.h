#pragma once

// What the game registry remembers, in one object: the games, the stored ROMs
// that passed their check, the ROM check and the config folder. The process's own
// is made on first use and filled on the main thread at start-up; a test puts a
// fresh one in its place for its length (platform::FreshState<GameRegistryState>),
// so that it starts with no game registered and no ROM stored.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <platform/module_state.h>

#include "tarnix/game_registry.h"

namespace tarnix::detail {

struct GameRegistryState {
    std::mutex mutex; // guards everything below
    std::vector<std::string> order;
    std::unordered_map<std::string, GameDefinition> games;
    std::set<std::string> valid_roms;
    RomAcceptCallback accept;
    std::filesystem::path config_path;
    Version project_version;
};

inline GameRegistryState& game_registry() { return platform::current<GameRegistryState>(); }

} // namespace tarnix::detail
