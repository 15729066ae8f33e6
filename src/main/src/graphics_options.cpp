/*
 * Adds filter, bloom and texture pack options to the Graphics tab and acts on changes to them.
 * add_graphics_options mirrors their values into the shared settings state and hooks up callbacks:
 * a framerate change updates the availability of Smooth Aiming, and a texture pack change runs
 * apply_texture_packs. The getters read only the mirrored state, with a fallback for when the
 * options aren't there yet. disable_start_only_options locks the choices that must not change once
 * the game has started.
 */
#include <system_error>
#include <vector>

#include "kvn/config_tabs.h"
#include "kvn/services.h"
#include "kvn/settings.h"
#include "kvn/spanish_voices.h"
#include "settings_state.h"

namespace kvn::config {

namespace {

using tarnix::config::ConfigValue;
using tarnix::config::EnumOption;
using tarnix::config::OptionChangeContext;

const std::vector<EnumOption>& screen_filter_values() {
    static const std::vector<EnumOption> values = {
        {0, "None", "None"}, {1, "CRT", "CRT"}, {2, "Scanlines", "Scanlines"}, {3, "LCD", "LCD"}};
    return values;
}

const std::vector<EnumOption>& bloom_values() {
    static const std::vector<EnumOption> values = {{0, "Off", "Off"}, {1, "Low", "Low"}, {2, "High", "High"}};
    return values;
}

// Shared by the texture and HUD options. The getters for both test for 1, so Sharp has to keep
// that number.
const std::vector<EnumOption>& filtering_values() {
    static const std::vector<EnumOption> values = {{0, "Smooth", "Smooth"}, {1, "Sharp", "Sharp"}};
    return values;
}

// The error_code overload reports a failure without throwing, and a folder that already exists is
// no error.
void create_folder(const std::filesystem::path& folder) {
    std::error_code ec; // a folder that can't be made is handed over all the same
    std::filesystem::create_directories(folder, ec);
}

// Makes the folder first, so there is something to open even when no pack was ever added.
void open_texture_packs_folder() {
    std::filesystem::path folder = get_texture_packs_folder();
    create_folder(folder);
    ui_service().open_url(folder_url(folder.string()));
}

} // namespace

void add_graphics_options(tarnix::config::Config& graphics) {
    detail::SettingsState& s = detail::state();
    s.graphics_options_added = true;
    graphics.add_enum_option("screen_filter", "Screen Filter", "", screen_filter_values(), 0);
    graphics.add_bool_option("screen_filter_menus_only", "Menus Only",
                             "The screen filter in the menus only, not in play or the intro scenes.", false);
    // Menus Only means nothing while the filter is 0 (None), so it is disabled then. The value is
    // spelled as std::uint32_t to match the type enum options hold; a plain 0 would be an int.
    graphics.add_disable_dependency("screen_filter_menus_only", "screen_filter", std::uint32_t{0});
    graphics.add_enum_option("bloom", "Bloom", "", bloom_values(), 0);
    graphics.add_enum_option("texture_filter", "Texture Filtering",
                             "The game's world: Smooth is the game's own filtering, Sharp draws its textures with "
                             "sharp pixels.",
                             filtering_values(), 0);
    graphics.add_enum_option("hud_filter", "HUD Filtering",
                             "The crosshair, HUD and menus: Smooth is the game's own filtering, Sharp draws them "
                             "with sharp pixels.",
                             filtering_values(), 0);
    graphics.add_bool_option("texture_packs", "Texture Packs",
                             "Loads the Rice Video texture packs (an emulator's hires_texture packs) in the "
                             "texture_packs folder. Prismo packs (.zid) are turned on and off in the Mods menu "
                             "instead.<br/><br/>Can only be changed before the game starts.",
                             true);

    detail::mirror(graphics, "screen_filter", s.screen_filter);
    detail::mirror(graphics, "screen_filter_menus_only", s.screen_filter_menus_only);
    detail::mirror(graphics, "bloom", s.bloom);
    detail::mirror(graphics, "texture_filter", s.texture_filter);
    detail::mirror(graphics, "hud_filter", s.hud_filter);
    // Mirrored before the callback below runs, so it sees the new value.
    detail::mirror(graphics, "texture_packs", s.texture_packs);

    // The values passed in are ignored, as availability depends on mode and rate together and both
    // are read again from the config. While a change is only pending, the applied values are still
    // the old ones, so the pending ones are used.
    auto framerate_changed = [](ConfigValue, ConfigValue, OptionChangeContext context) {
        update_smooth_aiming_availability(context == OptionChangeContext::Pending);
    };
    chain_change_callback(graphics, "rr_option", framerate_changed);
    // Needed besides the mode: with mode 2 kept, moving the rate from 30 to 60 is enough to make
    // Smooth Aiming available.
    chain_change_callback(graphics, "rr_manual_value", framerate_changed);
    chain_change_callback(graphics, "texture_packs",
                          [](ConfigValue, ConfigValue, OptionChangeContext) { apply_texture_packs(); });
    tab_registry().add_option_button("texture_packs", "Open Folder", open_texture_packs_folder);
}

std::filesystem::path get_texture_packs_folder() { return ui_service().app_folder_path() / "texture_packs"; }

// With packs off, an empty list is passed rather than the call being skipped, so the UI service
// hears of the change. Before the options exist packs count as on, like the option's default. The
// folder is made in either case.
void apply_texture_packs() {
    std::filesystem::path folder = get_texture_packs_folder();
    create_folder(folder);
    const detail::SettingsState& s = detail::state();
    std::vector<std::filesystem::path> paths;
    if (!s.graphics_options_added || s.texture_packs) {
        paths.push_back(folder);
    }
    ui_service().set_texture_pack_paths(paths);
}

// Disables the texture pack option in the menu only; the stored choice and the paths already
// applied stay as they are. The voices option is locked whether or not the graphics options were
// added.
void disable_start_only_options() {
    dub::lock_spanish_voices_option();
    if (detail::state().graphics_options_added) {
        if (tarnix::config::Config* graphics = find_config("graphics")) {
            graphics->set_option_disabled("texture_packs", true);
        }
    }
}

std::string folder_url(const std::string& folder) {
    std::string url = "file:///";
    for (char c : folder) {
        if (c == '\\' || c == '/') {
            // "file:///" already has the root's slash.
            if (url.size() != 8) {
                url += '/';
            }
        } else if (c == ' ') {
            url += "%20";
        } else {
            url += c;
        }
    }
    return url;
}

// The fallback of 0 is None, which is also the option's default.
std::uint32_t get_screen_filter() {
    const detail::SettingsState& s = detail::state();
    return s.graphics_options_added ? s.screen_filter.load() : 0;
}

// Doesn't look at the filter itself, so a true here says nothing about whether get_screen_filter
// is above 0.
bool get_screen_filter_menus_only() {
    const detail::SettingsState& s = detail::state();
    return s.graphics_options_added && s.screen_filter_menus_only;
}

std::uint32_t get_bloom() {
    const detail::SettingsState& s = detail::state();
    return s.graphics_options_added ? s.bloom.load() : 0;
}

// 1 is Sharp in filtering_values. Before the options exist the answer is false, which means
// Smooth.
bool is_texture_filter_sharp() {
    const detail::SettingsState& s = detail::state();
    return s.graphics_options_added && s.texture_filter == 1;
}

// Tests a field of its own, so the HUD can be sharp while the world stays smooth.
bool is_hud_filter_sharp() {
    const detail::SettingsState& s = detail::state();
    return s.graphics_options_added && s.hud_filter == 1;
}

} // namespace kvn::config
