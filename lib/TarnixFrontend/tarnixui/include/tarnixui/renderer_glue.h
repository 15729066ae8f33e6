#pragma once

// The parts of the renderer-context glue that need no renderer: the settings
// mapping, the multisampling level, and the texture-pack action queue that the
// mod system feeds and the gfx thread drains.

#include <omnivale/renderer.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnix::config {
struct ConfigOption;
}

namespace tarnixui::renderer {

// The renderer's user settings that the mapping writes, by their keys.
struct UserSettings {
    std::uint32_t resolution = 0;           // "resolution": 1 WindowIntegerScale, 2 Manual
    double resolution_multiplier = 1;       // "resolutionMultiplier"
    std::uint32_t downsample_multiplier = 1; // "downsampleMultiplier"
    std::uint32_t ext_aspect_ratio = 0;     // "extAspectRatio": 0 Original, 1 Expand, 2 Manual
    double ext_aspect_target = 0;           // "extAspectTarget"
    std::uint32_t aspect_ratio = 0;         // "aspectRatio"
    std::uint32_t antialiasing = 0;         // "antialiasing"
    std::uint32_t refresh_rate = 0;         // "refreshRate"
    std::int32_t refresh_rate_target = 0;   // "refreshRateTarget"
    std::uint32_t internal_color_format = 0; // "internalColorFormat": 0 Standard, 1 High, 2 Automatic
    std::uint32_t display_buffering = 0;    // "displayBuffering"
};

void apply_settings_mapping(const omnivale::renderer::GraphicsConfig& g, UserSettings& u);
// The renderer's API value for api_option: 1-3 D3D12, Vulkan, Metal (0, 1, 2); else Automatic (3).
std::uint32_t graphics_api_for(std::int32_t api_option);

// Sample-count bit masks (bits 2, 4, 8) of the colour and depth formats.
std::uint32_t max_msaa_level(bool sample_locations, std::uint32_t color_counts, std::uint32_t depth_counts);
void set_max_msaa(std::uint32_t level);
std::uint32_t get_max_msaa();

// Any thread.
void enable_texture_pack(const std::string& mod_id);
void disable_texture_pack(const std::string& mod_id);
void secondary_enable_texture_pack(const std::string& mod_id);
void secondary_disable_texture_pack(const std::string& mod_id);
void trigger_texture_pack_update();

struct TexturePackSets {
    std::set<std::string> enabled;
    std::set<std::string> secondary_disabled;
};

// The gfx thread, before each graphics task: applies every queued action.
// Nothing when none was queued; otherwise the packs to load, the mod latest in
// the load order first. Mods the load order does not know (index -1) are left
// out rather than sorted first.
std::optional<std::vector<std::string>> drain_texture_pack_actions(
    TexturePackSets& sets, const std::function<std::int32_t(const std::string&)>& mod_index);

// Whether the option is the texture-pack switch of a mod; shows why not when
// it has the id but not the shape, if asked to.
bool texture_pack_option_enabled(const tarnix::config::ConfigOption& option, bool show_errors);

} // namespace tarnixui::renderer
