/*
 * Builds the Enhancements and Cheats tabs and answers queries about their settings. Each tab gets
 * its options first, and then their values are mirrored into the shared settings state, from which
 * get_game_flag and get_stick_sensitivity answer without a config lookup. get_tab_bool goes to the
 * config itself instead. Smooth Aiming also depends on the framerate options of the Graphics tab,
 * so its availability is worked out from those, which needs both groups of options to be there.
 */
#include <variant>

#include "kvn/config_tabs.h"
#include "kvn/settings.h"
#include "settings_state.h"

namespace kvn::config {

namespace {

// Ties one on/off option to the flag it drives. The tab and option ids must match those given to
// create_config_tab and add_bool_option letter for letter, since the link is made by string at run
// time.
struct FlagOption {
    GameFlag flag;
    const char* tab;
    const char* option;
};

// A flag without a row here is not mirrored, so its option would show in the menu and change
// nothing that get_game_flag returns.
constexpr FlagOption flag_options[] = {
    {GameFlag::UnlockOptions, "enhancements", "unlock_options"},
    {GameFlag::AnalogAim, "enhancements", "analog_aim"},
    {GameFlag::SmoothAiming, "enhancements", "smooth_aiming"},
    {GameFlag::InfiniteHealth, "cheats", "infinite_health"},
    {GameFlag::InfiniteTime, "cheats", "infinite_time"},
    {GameFlag::InfiniteContinues, "cheats", "infinite_continues"},
    {GameFlag::MaxScore, "cheats", "max_score"},
    {GameFlag::Invincible, "cheats", "invincible"},
    {GameFlag::InfiniteAirJumps, "cheats", "infinite_air_jumps"},
};

// Scans the whole table and takes the rows of one tab, so it is called once for each tab:
// "enhancements" links 3 rows and "cheats" the other 6. Run it after the tab's options are added,
// as it refers to them by id.
void mirror_flags(tarnix::config::Config& tab) {
    for (const FlagOption& f : flag_options) {
        if (tab.id == f.tab) {
            detail::mirror(tab, f.option, detail::state().flags[static_cast<std::uint32_t>(f.flag)]);
        }
    }
}

} // namespace

void add_enhancement_tabs() {
    detail::SettingsState& s = detail::state();
    s.enhancement_tabs_added = true;
    TabRegistry& tabs = tab_registry();

    tarnix::config::Config& enhancements = tabs.create_config_tab("Enhancements", "enhancements", false);
    enhancements.add_bool_option(
        "unlock_options", "Unlock Everything",
        "Everything clearing the game on each difficulty unlocks: the main menu's OPT. menu with BGM and Alert Sound "
        "(Easy), Subtitles (Normal), Frame Skip and Game Speed (Hard), and every stage in Scene Select.<br/><br/>Your "
        "save isn't changed: turning this off shows your own progress again.",
        false);
    enhancements.add_bool_option("analog_aim", "Analog Aim",
                                 "Moves the reticle as far as the stick is pushed. The game takes the stick in "
                                 "steps, five speeds each way with a wide dead zone; with this on it takes every "
                                 "position, for finer aiming.",
                                 false);
    enhancements.add_number_option(
        "stick_sensitivity", "Stick Sensitivity",
        "How fast the stick moves the reticle. 100% is the game's own speed. Works best with Analog Aim on.", 50, 200,
        5, 0, true, 100);
    enhancements.add_bool_option(
        "smooth_aiming", "Smooth Aiming",
        "Moves the reticle smoothly at your display's framerate, like the rest of the picture, instead of 30 times a "
        "second. It follows your aim slightly behind, as everything else on screen does; turn it off for the most "
        "direct aim.<br/><br/>Needs a Framerate above Original on the Graphics tab.",
        false);
    mirror_flags(enhancements);
    // A number rather than a flag, so it has a field of its own and no row in flag_options.
    detail::mirror(enhancements, "stick_sensitivity", s.stick_sensitivity);

    tabs.add_option_to_controls_tab("enhancements", "smooth_aiming");
    // Set before the call below, which returns early while this is false. If the graphics options
    // aren't there yet, the call still changes nothing.
    s.smooth_aiming_added = true;
    update_smooth_aiming_availability(false);
    tabs.add_option_to_controls_tab("enhancements", "analog_aim");
    tabs.add_option_to_controls_tab("enhancements", "stick_sensitivity");

    tarnix::config::Config& cheats = tabs.create_config_tab("Cheats", "cheats", false);
    cheats.add_bool_option("infinite_health", "Infinite Health", "", false);
    cheats.add_bool_option("infinite_time", "Infinite Time", "", false);
    // Has no display name or description, yet it is mirrored as a flag like the others.
    cheats.add_bool_option("infinite_continues", "", "", false, true);
    cheats.add_bool_option("max_score", "Maximum Score",
                           "Keeps the score at 999,999,999 in play.<br/><br/>GameShark code: <b>810D5AA0 "
                           "3B9A<br/>810D5AA2 C9FF</b>",
                           false);
    cheats.add_bool_option("invincible", "Invincible",
                           "Nothing hurts you, in every stage. In the last stage, Earth's health stays full "
                           "instead.<br/><br/>From the GameShark codes for each stage (0-0: <b>8010BB2B 0001</b>, "
                           "..., 3-2: <b>801B938B 0001</b>; 3-3: <b>81100E08 C350</b>), applied in the stage each is "
                           "for.",
                           false);
    cheats.add_bool_option("infinite_air_jumps", "Infinite Air Jumps",
                           "Jump again as often as you like while in the air, in every stage.<br/><br/>From the "
                           "GameShark codes for each stage (0-0: <b>8010BB0C 0000</b>, ..., 3-3: <b>801013CC "
                           "0000</b>), applied in the stage each is for.",
                           false);
    mirror_flags(cheats);
}

// Reads mode and rate from the same side, both pending or both applied, so a mode still being
// edited is never judged by an applied rate.
void update_smooth_aiming_availability(bool use_pending) {
    const detail::SettingsState& s = detail::state();
    if (!s.smooth_aiming_added || !s.graphics_options_added) {
        return;
    }
    tarnix::config::Config* graphics = find_config("graphics");
    tarnix::config::Config* enhancements = find_config("enhancements");
    if (graphics == nullptr || enhancements == nullptr) {
        return;
    }
    tarnix::config::ConfigValue mode =
        use_pending ? graphics->get_pending_option_value("rr_option") : graphics->get_option_value("rr_option");
    tarnix::config::ConfigValue manual = use_pending ? graphics->get_pending_option_value("rr_manual_value")
                                                     : graphics->get_option_value("rr_manual_value");
    // get_if gives null when the value holds another type, which then counts as not available
    // instead of throwing.
    const std::uint32_t* m = std::get_if<std::uint32_t>(&mode);
    const double* rate = std::get_if<double>(&manual);
    // Display runs at the display's rate; Manual only counts above the game's 30.
    const bool available = m && (*m == 1 || (*m == 2 && rate && *rate > 30.0));
    enhancements->set_option_disabled("smooth_aiming", !available);
}

// In percent. The fallback of 100 is the game's own speed, so the result can be used before the
// tabs exist.
float get_stick_sensitivity() {
    const detail::SettingsState& s = detail::state();
    return s.enhancement_tabs_added ? static_cast<float>(s.stick_sensitivity.load()) : 100.0f;
}

// The flag's number is its index into flags, so a number at or past the array's size reads as off
// instead of reaching outside it.
bool get_game_flag(GameFlag flag) {
    const detail::SettingsState& s = detail::state();
    const auto index = static_cast<std::uint32_t>(flag);
    if (!s.enhancement_tabs_added || index >= std::size(s.flags)) {
        return false;
    }
    return s.flags[index];
}

// Looks the option up by id at each call, so it also serves options without a mirror. A missing
// tab reads as false, but the option must be a bool: std::get throws std::bad_variant_access for
// another type.
bool get_tab_bool(const std::string& tab_id, const std::string& option_id) {
    if (!detail::state().enhancement_tabs_added) {
        return false;
    }
    tarnix::config::Config* tab = find_config(tab_id);
    if (tab == nullptr) {
        return false;
    }
    return std::get<bool>(tab->get_option_value(option_id));
}

} // namespace kvn::config
