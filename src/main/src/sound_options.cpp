/*
 * Declares the volume options and scales each sequence player's volume by them. add_sound_options
 * mirrors the saved values into the shared SettingsState; kvn_scale_sequence_volume reads those
 * copies and picks music or effects by comparing the player's sequence with the music sequence in
 * guest memory. Until the options are declared, volumes pass through unchanged.
 */
#include "kvn/config_tabs.h"
#include "kvn/settings.h"
#include "settings_state.h"
#include "tarnix/rdram.h"

namespace kvn::config {

namespace {
constexpr std::uint32_t music_sequence_word = 0x80074540;
constexpr std::uint32_t player_sequence_offset = 0x44;

// Only the game thread that runs the sound engine touches it.
std::uint32_t g_remembered_music_sequence = 0;
} // namespace

void add_sound_options(tarnix::config::Config& sound) {
    detail::SettingsState& s = detail::state();
    s.sound_options_added = true;
    sound.add_percent_option("music_volume", "Music Volume", "Controls the volume of the music.", 100);
    sound.add_percent_option("sound_effects_volume", "Sound Effects Volume",
                             "Controls the volume of the sound effects and voices.", 100);
    detail::mirror(sound, "music_volume", s.music_volume);
    detail::mirror(sound, "sound_effects_volume", s.sound_effects_volume);
    if (sound.has_option("main_volume")) {
        s.have_main_volume = true;
        detail::mirror(sound, "main_volume", s.main_volume);
    }
}

double get_main_volume() {
    const detail::SettingsState& s = detail::state();
    return s.have_main_volume ? s.main_volume.load() : 100.0;
}

double get_music_volume() { return detail::state().music_volume; }
double get_sound_effects_volume() { return detail::state().sound_effects_volume; }

std::uint32_t kvn_scale_sequence_volume(std::uint8_t* rdram, std::uint32_t player, std::uint32_t volume) {
    if (!detail::state().sound_options_added) {
        return volume;
    }
    std::uint32_t music = tarnix::read_u32(rdram, tarnix::guest_address(music_sequence_word));
    // A zero word keeps the last music sequence, so a player still holding it is scaled as music,
    // not as effects.
    if (music != 0) {
        g_remembered_music_sequence = music;
    } else {
        music = g_remembered_music_sequence;
    }
    const std::uint32_t sequence = tarnix::read_u32(rdram, tarnix::guest_address(player + player_sequence_offset));
    // Zero is excluded because the remembered sequence also starts at 0, and a player without a
    // sequence would then count as music.
    const bool is_music = sequence != 0 && sequence == music;
    const double v = is_music ? get_music_volume() : get_sound_effects_volume();
    if (v >= 100) {
        return volume;
    }
    if (v <= 0) {
        return 0;
    }
    // The fraction is dropped: at 50 percent, 101 gives 50.5 and returns 50.
    return static_cast<std::uint32_t>(v / 100.0 * volume);
}

} // namespace kvn::config
