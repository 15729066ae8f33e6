/*
 * Defines the options of the graphics page and turns their saved values into the renderer's
 * configuration. create_graphics_tab registers them and has to run first, as functions that reach
 * the config throw until then. Reports about MSAA, the refresh rate and the fullscreen key are
 * recorded in atomics, and process_graphics_reports later carries them into the config. The
 * configuration last given to the renderer is kept under a mutex, so the fullscreen key can change
 * the window mode at once without touching the config.
 */
#include <tarnixui/menus/graphics_tab.h>

#include <tarnixui/config/registry.h>
#include <tarnixui/renderer_glue.h>

#include <omnivale/renderer.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <variant>
#include <vector>

#include "menu_state.h"

namespace tarnixui::config {

namespace {

tarnixui::detail::GraphicsTabState& graphics_state() { return tarnixui::detail::menu_state().graphics_tab; }
// What other threads report or read (menu_state.h).
tarnixui::detail::GraphicsCrossThread& cross() { return graphics_state().cross; }

using tarnix::config::ConfigValue;
using tarnix::config::EnumOption;
using tarnix::config::OptionChangeContext;

// An entry holds the number used in code, the key it is stored under and the text shown. The
// numbers are compared and passed on directly below, so changing one means changing those places
// too.
const std::vector<EnumOption> res_values = {
    {0, "Original", "Original"}, {1, "Original2x", "Original 2x"}, {2, "Auto", "Auto"}};
// Here the numbers are the scale factors themselves, so they are not positions in the list: 4
// belongs to the third entry.
const std::vector<EnumOption> ds_values = {{0, "Off", "Off"}, {2, "2x", "2x"}, {4, "4x", "4x"}};
const std::vector<EnumOption> wm_values = {{0, "Windowed", "Windowed"}, {1, "Fullscreen", "Fullscreen"}};
const std::vector<EnumOption> api_values = {{0, "Auto", "Auto"}, {1, "D3D12", "D3D12"}, {2, "Vulkan", "Vulkan"}};
const std::vector<EnumOption> ar_values = {{0, "Original", "Original"}, {1, "Expand", "Expand"}};
const std::vector<EnumOption> msaa_values = {
    {0, "None", "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}, {3, "MSAA8X", "8X"}};
const std::vector<EnumOption> rr_values = {
    {0, "Original", "Original"}, {1, "Display", "Display"}, {2, "Manual", "Manual"}};
const std::vector<EnumOption> hpfb_values = {{0, "Auto", "Auto"}, {1, "On", "On"}, {2, "Off", "Off"}};
const std::vector<EnumOption> hr_values = {
    {0, "Original", "Original"}, {1, "Clamp16x9", "16:9"}, {2, "Expand", "Expand"}};

constexpr std::uint32_t ds_default = 0;

// Turns a call that comes too early into a clear error before any lookup of the config is tried.
void require_created() {
    if (!graphics_state().graphics_tab_created.load()) {
        throw std::runtime_error("Graphics config has not been created yet. Call create_graphics_tab() first.");
    }
}

tarnix::config::Config& graphics() {
    require_created();
    return get_config("graphics");
}

// Throws std::bad_variant_access if the option does not hold an enum number, so it suits enum
// options alone.
std::uint32_t enum_value(const ConfigValue& value) { return std::get<std::uint32_t>(value); }

std::uint32_t saved_enum(tarnix::config::Config& config, const char* id) {
    require_created();
    return enum_value(config.get_option_value(id));
}

// Files are loaded as written, so a hand-edited number may lie far outside the
// option's range; converting such a double to an integer is undefined. Saturate
// it, and leave the range to the renderer, which bounds the value itself.
std::int32_t saved_integer(tarnix::config::Config& config, const char* id) {
    const double value = std::get<double>(config.get_option_value(id));
    // A double represents both limits of a 32-bit integer exactly, so the clamped value fits the
    // cast: 1e12 becomes 2147483647, and 60.9 becomes 60.
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(value, lowest, highest));
}

// Without sample positions the whole option is disabled and the levels are left alone. Otherwise
// just the levels above the renderer's maximum are.
void apply_msaa_availability(tarnix::config::Config& config, bool sample_positions_supported) {
    if (!sample_positions_supported) {
        config.set_option_status_text("msaa_option", "Not available (missing sample positions support)");
        config.set_option_disabled("msaa_option", true);
        return;
    }
    // Compared with the option's numbers and not with sample counts: a maximum of 2 keeps 2X and
    // 4X and disables 8X, which is number 3. None is number 0 and stays available.
    const std::uint32_t max = renderer::get_max_msaa();
    for (std::uint32_t level = 1; level <= 3; ++level) {
        if (level > max) config.set_enum_value_disabled("msaa_option", level, true);
    }
}

} // namespace

ConfigValue downsampling_from_json(const nlohmann::json& value) {
    if (value.is_boolean()) return std::uint32_t{value.get<bool>() ? 1u : 0u};
    // is_number_integer is also true for unsigned numbers, so this test has to come first for them
    // to be read as unsigned.
    if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<std::uint32_t>(value.get<std::int64_t>());
    // The fraction is cut off, so 2.9 gives 2. The step through a signed integer is there because
    // converting a negative double straight to an unsigned type is undefined.
    if (value.is_number_float())
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::trunc(value.get<double>())));
    // An older or hand-edited file may hold the option's key, as every other
    // enum option is stored; anything else falls back to the default.
    if (value.is_string()) {
        // The stored key "2x" gives 2. An unknown key drops out of this block and ends at the
        // default, as null or an object does.
        auto found = tarnix::config::find_enum_option_by_key(ds_values, value.get_ref<const std::string&>());
        if (found != ds_values.end()) return found->value;
    }
    return ds_default;
}

// The rate is part of the text, so the text has to be built anew when the rate changes. The page
// starts with 60 and gets the real rate from process_graphics_reports.
std::string build_framerate_description(unsigned refresh_rate) {
    return "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you have "
           "issues with <tarnix-color primary>Display</tarnix-color> mode while using an external frame limiter, use "
           "<tarnix-color primary>Manual</tarnix-color> mode instead and configure it to that same frame "
           "limit.<br /><br /><tarnix-color primary>Detected display refresh rate: " +
           std::to_string(refresh_rate) + "hz</tarnix-color>";
}

tarnix::config::Config& create_graphics_tab(const std::string& name) {
    // Set before anything else, because the callbacks registered below go through graphics(),
    // which throws while this is false.
    graphics_state().graphics_tab_created.store(true);
    tarnix::config::Config& config = create_config_tab(name, "graphics", true);
    // Saving and loading share one function, so the renderer follows the player's saved changes as
    // well as values read from a file.
    config.save_callback = apply_graphics_config;
    config.load_callback = apply_graphics_config;

    config.add_bool_option("developer_mode", "Dev Mode", "Enables developer features.", false, true);
    config.add_enum_option(
        "res_option", "Resolution",
        "Sets the output resolution of the game. <tarnix-color primary>Original</tarnix-color> matches the game's "
        "original 240p resolution. <tarnix-color primary>Original 2x</tarnix-color> will render at 480p. "
        "<tarnix-color primary>Auto</tarnix-color> will scale based on the game window's resolution.",
        res_values, 2);
    // The new resolution is passed on as it came, while the downsampling value is read from the
    // same context, pending or saved, so the text describes values that belong together.
    config.add_option_change_callback("res_option", [](ConfigValue value, ConfigValue, OptionChangeContext context) {
        update_downsampling_status(enum_value(value), context);
    });
    config.add_enum_option(
        "ds_option", "Downsampling Quality",
        "Renders at a higher resolution and scales it down to the output resolution for increased quality. Only "
        "available in <tarnix-color primary>Original</tarnix-color> and <tarnix-color primary>Original "
        "2x</tarnix-color> resolution.<br /><br />Note: <tarnix-color primary>4x</tarnix-color> downsampling quality "
        "at <tarnix-color primary>Original 2x</tarnix-color> resolution may cause performance issues on low end "
        "devices, as it will cause the game to render <tarnix-color warning>at almost 4k internal "
        "resolution</tarnix-color>.",
        ds_values, ds_default);
    // The status text depends on both options, so this callback ignores its own values and fetches
    // the resolution; update_downsampling_status reads the downsampling itself.
    config.add_option_change_callback("ds_option", [](ConfigValue, ConfigValue, OptionChangeContext context) {
        ConfigValue resolution;
        read_graphics_option(resolution, "res_option", context);
        update_downsampling_status(enum_value(resolution), context);
    });
    // The value 2 is Auto, where the output follows the window and downsampling is not offered.
    config.add_disable_dependency("ds_option", "res_option", std::uint32_t{2});
    // This option is stored as a bare number instead of a key, so it needs its own reader and
    // writer, and the two must be changed together.
    config.set_option_deserializer("ds_option", downsampling_from_json);
    config.set_option_serializer("ds_option",
                                 [](const ConfigValue& value) { return nlohmann::json(enum_value(value)); });
    config.add_enum_option("ar_option", "Aspect Ratio",
                           "Sets the horizontal aspect ratio. <tarnix-color primary>Original</tarnix-color> uses the "
                           "game's original 4:3 aspect ratio. <tarnix-color primary>Expand</tarnix-color> will adjust "
                           "to match the game window's aspect ratio.",
                           ar_values, 1);
    config.add_enum_option("wm_option", "Window Mode",
                           "Sets whether the game should display <tarnix-color primary>Windowed</tarnix-color> or "
                           "<tarnix-color primary>Fullscreen</tarnix-color>. You can also use <tarnix-color "
                           "primary>F11</tarnix-color> or <tarnix-color primary>Alt + Enter</tarnix-color> to toggle "
                           "this option.",
                           wm_values, 0);
    // Every change of the window mode, a page edit included, is what F11 starts from.
    config.add_option_change_callback("wm_option", [](ConfigValue value, ConfigValue, OptionChangeContext) {
        // process_graphics_reports is then writing back a mode that toggle_fullscreen has already
        // put into pending_window_mode. Storing it again could undo a second key press made in the
        // meantime.
        if (graphics_state().applying_fullscreen_request) return;
        if (const auto* mode = std::get_if<std::uint32_t>(&value)) cross().pending_window_mode.store(*mode);
    });
    config.add_enum_option("rr_option", "Framerate", build_framerate_description(60), rr_values, 1);
    config.add_number_option("rr_manual_value", "", build_framerate_description(60), 20, 240, 1, 0, false, 60);
    // Hidden for Original (0) and Display (1), which leaves it visible for Manual (2).
    config.add_hide_dependency("rr_manual_value", "rr_option", std::uint32_t{0}, std::uint32_t{1});
    config.add_enum_option(
        "msaa_option", "MS Anti-Aliasing",
        "Sets the multisample anti-aliasing (MSAA) quality level. This reduces jagged edges in the final image at the "
        "expense of rendering performance.<br /><br /><tarnix-color primary>Note: This option won't be available if "
        "your GPU does not support programmable MSAA sample positions, as it is currently required to avoid "
        "rendering glitches.</tarnix-color>",
        msaa_values, 1);
    config.add_enum_option("hr_option", "HUD Placement",
                           "Adjusts the placement of HUD elements to fit the selected aspect ratio. <tarnix-color "
                           "primary>Expand</tarnix-color> will use the aspect ratio of the game's output window.",
                           hr_values, 1);
    config.add_enum_option(
        "api_option", "Graphics API",
        "Selects the graphics API to use. <tarnix-color primary>Auto</tarnix-color> picks D3D12, or Vulkan where a "
        "GPU's D3D12 driver is known to have problems. Try <tarnix-color primary>Vulkan</tarnix-color> if the game "
        "crashes or shows nothing with D3D12. Takes effect when the game restarts.",
        api_values, 0);
    config.add_enum_option("hpfb_option", "High Precision Framebuffer",
                           "Sets whether to use a high precision framebuffer.", hpfb_values, 2, true);
    // Gives the fullscreen key its starting point. Without it, a toggle before the first change of
    // the option would start from whatever the atomic held.
    cross().pending_window_mode.store(enum_value(config.get_pending_option_value("wm_option")));
    return config;
}

tarnix::config::Config& get_graphics_config() { return graphics(); }

// While the page is being edited, pending and saved values can differ; the context says which one
// the caller is describing. Whatever is not Pending reads the saved value.
void read_graphics_option(ConfigValue& out, const std::string& option_id, OptionChangeContext context) {
    tarnix::config::Config& config = graphics();
    out = context == OptionChangeContext::Pending ? config.get_pending_option_value(option_id)
                                                  : config.get_option_value(option_id);
}

// The texts multiply the output height by the factor: 240 times 4 is 960, and 480 times 2 is also
// 960. At 480 a factor of 4 gives 1920 lines, which the text calls 4K.
void update_downsampling_status(std::uint32_t resolution, OptionChangeContext context) {
    tarnix::config::Config& config = graphics();
    ConfigValue value;
    read_graphics_option(value, "ds_option", context);
    const std::uint32_t ds = enum_value(value);
    std::string text;
    if (resolution == 0) {
        if (ds == 4)
            text = "Rendered in 960p and scaled to 240p";
        else if (ds == 2)
            text = "Rendered in 480p and scaled to 240p";
    } else if (resolution == 1) {
        if (ds == 4)
            text = "Rendered in 4K and scaled to 480p";
        else if (ds == 2)
            text = "Rendered in 960p and scaled to 480p";
    } else {
        text = "Downsampling is not available at auto resolution";
    }
    // Set even when empty, so that an old text disappears once downsampling is switched off.
    config.set_option_status_text("ds_option", text);
}

void update_api_availability(bool d3d12_available) {
    tarnix::config::Config& config = graphics();
    // Relies on D3D12 being the second entry of api_values; reordering that list would disable
    // another API.
    const std::uint32_t d3d12 = api_values[1].value;
    config.set_enum_value_disabled("api_option", d3d12, !d3d12_available);
    config.set_option_status_text("api_option",
                                  d3d12_available ? "" : "D3D12 not available (no Direct3D 12 on this system)");
}

// Just records the report, so it leaves the config alone. The flag is stored last with release
// order, and the acquiring exchange in process_graphics_reports makes sure that whoever sees the
// flag also sees the value.
void update_msaa_availability(bool sample_positions_supported) {
    require_created();
    cross().sample_positions_supported.store(sample_positions_supported);
    cross().msaa_reported.store(true, std::memory_order_release);
}

void update_framerate_description(unsigned refresh_rate) {
    require_created();
    cross().refresh_rate.store(refresh_rate);
    // Two reports before the next pass become one: the flag is simply set again, and the later
    // rate is the one shown.
    cross().refresh_rate_reported.store(true, std::memory_order_release);
}

void toggle_fullscreen() {
    require_created();
    std::uint32_t mode = cross().pending_window_mode.load();
    std::uint32_t target = 0;
    // If another thread changes the mode in between, the exchange fails and loads the current
    // value into mode, and the target is worked out again. Two presses at once thus flip twice.
    // Mode 0 becomes 1, and other values become 0.
    do {
        target = mode == 0 ? 1 : 0;
    } while (!cross().pending_window_mode.compare_exchange_weak(mode, target));
    // Stored before the flag, so the reader that sees the request finds its mode.
    cross().requested_window_mode.store(target);
    cross().fullscreen_requested.store(true, std::memory_order_release);
    // The renderer switches now, from the values it was last given.
    std::lock_guard lock(cross().applied_mutex);
    // Only the window mode changes; the other fields stay as last applied, so unsaved edits on the
    // page do not slip through. The config itself catches up in process_graphics_reports.
    cross().applied.wm_option = static_cast<std::int32_t>(target);
    omnivale::renderer::set_graphics_config(cross().applied);
}

// Carries what was recorded in the atomics into the config, so it has to be called again and again
// for reports to show. It is also where a fullscreen toggle becomes a committed option.
void process_graphics_reports() {
    require_created();
    tarnix::config::Config& config = graphics();
    // The exchange reads and clears the flag in one step, so a report that arrives while this pass
    // is working sets it again and is handled in the next pass.
    if (cross().msaa_reported.exchange(false, std::memory_order_acquire)) {
        apply_msaa_availability(config, cross().sample_positions_supported.load());
    }
    if (cross().refresh_rate_reported.exchange(false, std::memory_order_acquire)) {
        const std::string text = build_framerate_description(cross().refresh_rate.load());
        config.set_option_description("rr_option", text);
        // Both options were created with this same text, so both have to be given the new one.
        config.set_option_description("rr_manual_value", text);
    }
    if (cross().fullscreen_requested.exchange(false, std::memory_order_acquire)) {
        // Held for as long as the option is being written, so that its change callback leaves
        // pending_window_mode alone.
        graphics_state().applying_fullscreen_request = true;
        config.set_option_value("wm_option", cross().requested_window_mode.load());
        config.commit_option("wm_option");
        graphics_state().applying_fullscreen_request = false;
        // The page's row was drawn from the old mode; it shows the new one.
        config.queue_option_update(config.get_config_schema().index_by_id.at("wm_option"),
                                   tarnix::config::OptionUpdateKind::Value);
        // Must follow the commit, because it reads saved values; earlier it would send the old
        // window mode to the renderer again.
        apply_graphics_config();
    }
}

// Reads the saved values and not the pending ones, so an edit reaches the renderer once it is
// committed. An option of the wrong type throws here before anything has been sent.
void apply_graphics_config() {
    tarnix::config::Config& config = graphics();
    omnivale::renderer::GraphicsConfig out;
    require_created();
    out.developer_mode = std::get<bool>(config.get_option_value("developer_mode"));
    out.res_option = static_cast<std::int32_t>(saved_enum(config, "res_option"));
    out.wm_option = static_cast<std::int32_t>(saved_enum(config, "wm_option"));
    out.hr_option = static_cast<std::int32_t>(saved_enum(config, "hr_option"));
    out.api_option = static_cast<std::int32_t>(saved_enum(config, "api_option"));
    out.ar_option = static_cast<std::int32_t>(saved_enum(config, "ar_option"));
    out.msaa_option = static_cast<std::int32_t>(saved_enum(config, "msaa_option"));
    out.rr_option = static_cast<std::int32_t>(saved_enum(config, "rr_option"));
    out.hpfb_option = static_cast<std::int32_t>(saved_enum(config, "hpfb_option"));
    require_created();
    // Number options are held as doubles, so this one goes through the saturating conversion
    // instead of the enum reader.
    out.rr_manual_value = saved_integer(config, "rr_manual_value");
    out.ds_option = static_cast<std::int32_t>(saved_enum(config, "ds_option"));
    // Taken after the reading is done, so it covers just the copy and the hand-over. Keeping those
    // two under one lock stops a toggle from slipping between them, which would leave the stored
    // copy and the renderer different.
    std::lock_guard lock(cross().applied_mutex);
    cross().applied = out;
    omnivale::renderer::set_graphics_config(out);
}

} // namespace tarnixui::config
