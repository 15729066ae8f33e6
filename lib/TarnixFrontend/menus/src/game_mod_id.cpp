#include <tarnixui/menus/game_mod_id.h>

#include <mutex>

namespace tarnixui {

// The mod menu keeps the game mod id it lists; these definitions stand in
// while it is not linked, and are weak so that the mod menu's own take over
// once it is.

namespace {

std::mutex game_mod_id_mutex;
std::string game_mod_id;

} // namespace

__attribute__((weak)) void update_game_mod_id(const std::string& mod_game_id) {
    std::lock_guard lock(game_mod_id_mutex);
    game_mod_id = mod_game_id;
}

__attribute__((weak)) std::string get_game_mod_id() {
    std::lock_guard lock(game_mod_id_mutex);
    return game_mod_id;
}

} // namespace tarnixui
