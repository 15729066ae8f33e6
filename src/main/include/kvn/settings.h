#pragma once

// The game's own settings on the settings tabs, and the getters through which
// per-frame code reads them. Declarations run on the main thread at start-up;
// the getters may be called from any thread: they read copies of the saved
// values that the tabs' change callbacks publish, never the tabs themselves.

#include <cstdint>
#include <filesystem>
#include <string>

#include "tarnix/config.h"

namespace kvn::config {

// General tab.
void add_general_options(tarnix::config::Config& general);
void set_default_bindings();
void bind_mouse_buttons_once();
bool get_rumble_pak();
std::uint32_t get_mouse_aim(); // 0 Off, 1 Relative, 2 Absolute
float get_mouse_sensitivity_relative();
std::uint32_t get_second_player(); // 0 Off, 1 Game, 2 Mods

// Graphics tab.
void add_graphics_options(tarnix::config::Config& graphics);
std::filesystem::path get_texture_packs_folder();
void apply_texture_packs();
// The game-started callback: locks the options that only apply at start.
void disable_start_only_options();
// "file:///" and the folder with '/' for '\' and "%20" for ' '.
std::string folder_url(const std::string& folder);
std::uint32_t get_screen_filter();
bool get_screen_filter_menus_only();
std::uint32_t get_bloom();
bool is_texture_filter_sharp();
bool is_hud_filter_sharp();

// Enhancements and Cheats tabs.
enum class GameFlag : std::uint32_t {
    UnlockOptions = 0,
    AnalogAim = 1,
    SmoothAiming = 2,
    InfiniteHealth = 3,
    InfiniteTime = 4,
    InfiniteContinues = 5,
    MaxScore = 6,
    Invincible = 7,
    InfiniteAirJumps = 8,
};
void add_enhancement_tabs();
void update_smooth_aiming_availability(bool use_pending);
float get_stick_sensitivity();
bool get_game_flag(GameFlag flag);
// The saved bool of a tab's option; for the UI thread (reads the tab).
bool get_tab_bool(const std::string& tab_id, const std::string& option_id);

// Sound tab.
void add_sound_options(tarnix::config::Config& sound);
// The framework's main volume, 0 to 100 (100 before the sound tab has it).
double get_main_volume();
double get_music_volume();
double get_sound_effects_volume();
// Called by the game's per-player volume update with the volume it computed.
std::uint32_t kvn_scale_sequence_volume(std::uint8_t* rdram, std::uint32_t player, std::uint32_t volume);

} // namespace kvn::config
