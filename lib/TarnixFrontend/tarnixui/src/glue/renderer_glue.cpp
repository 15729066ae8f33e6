/*
 * Translates the player's graphics options into the numbers the renderer uses, and carries texture
 * pack changes to the thread that renders. The enable, disable and update functions only queue an
 * action; drain_texture_pack_actions later applies the queue to the caller's sets and returns the
 * packs to load, in order. The device's highest MSAA level is shared through an atomic, written
 * once the device is known.
 */
#include <tarnixui/renderer_glue.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/config.h>

#include <concurrentqueue/concurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <variant>

namespace tarnixui::renderer {

namespace {

struct TexturePackEnableAction {
    std::string mod_id;
};
struct TexturePackDisableAction {
    std::string mod_id;
};
// The secondary actions work on a set of their own that acts as a veto: a pack loads only when it
// is enabled and not secondary-disabled. Enabling a pack therefore does not lift a secondary
// disable, nor the reverse.
struct TexturePackSecondaryEnableAction {
    std::string mod_id;
};
struct TexturePackSecondaryDisableAction {
    std::string mod_id;
};
// Changes neither set. Its presence in the queue is enough to make the drain return a list, which
// leads to a reload.
struct TexturePackUpdateAction {};

using TexturePackAction = std::variant<TexturePackEnableAction, TexturePackDisableAction,
                                       TexturePackSecondaryEnableAction, TexturePackSecondaryDisableAction,
                                       TexturePackUpdateAction>;

// Built on first use, so it is ready even for a call made during static initialisation. 1024 is
// only the starting capacity; enqueue allocates more when it is exceeded.
moodycamel::ConcurrentQueue<TexturePackAction>& actions() {
    static moodycamel::ConcurrentQueue<TexturePackAction> q(1024);
    return q;
}

// Holds a level and not a sample count: 0 is none, 1 is 2x, 2 is 4x and 3 is 8x.
std::atomic<std::uint32_t> g_max_msaa{0};

} // namespace

void apply_settings_mapping(const omnivale::renderer::GraphicsConfig& g, UserSettings& u) {
    // A ds_option of 0 or less counts as 1, so neither multiplier can become zero or wrap to a
    // huge unsigned value.
    std::uint32_t d = std::uint32_t(std::max(g.ds_option, 1));
    // The multiplier includes the downsampling factor, so the size after downsampling stays fixed.
    // With a ds_option of 2, case 0 renders at 2x and halves it to 1x, while case 1 renders at 4x
    // and halves it to 2x. Other values switch downsampling off whatever ds_option says.
    switch (g.res_option) {
    case 0:
        u.resolution = 2;
        u.resolution_multiplier = d;
        u.downsample_multiplier = d;
        break;
    case 1:
        u.resolution = 2;
        u.resolution_multiplier = 2.0 * d;
        u.downsample_multiplier = d;
        break;
    default:
        u.resolution = 1;
        u.downsample_multiplier = 1;
        break;
    }
    switch (g.hr_option) {
    case 1:
        u.ext_aspect_ratio = 2;
        u.ext_aspect_target = 16.0 / 9.0;
        break;
    case 2: u.ext_aspect_ratio = 1; break;
    default: u.ext_aspect_ratio = 0; break;
    }
    // These values pass through unchanged, so the option numbers have to equal the application's
    // enumerators.
    u.aspect_ratio = std::uint32_t(g.ar_option);
    u.antialiasing = std::uint32_t(g.msaa_option);
    u.refresh_rate = std::uint32_t(g.rr_option);
    u.refresh_rate_target = g.rr_manual_value;
    // The numbering runs the opposite way, 0, 1, 2 becoming 2, 1, 0. An unknown option leaves the
    // format as it was.
    switch (g.hpfb_option) {
    case 0: u.internal_color_format = 2; break;
    case 1: u.internal_color_format = 1; break;
    case 2: u.internal_color_format = 0; break;
    default: break;
    }
    u.display_buffering = 1;
}

// Options 1 to 3 become 0 to 2; everything else, zero and negatives included, becomes 3.
std::uint32_t graphics_api_for(std::int32_t api_option) {
    return api_option >= 1 && api_option <= 3 ? std::uint32_t(api_option - 1) : 3u;
}

// In the masks the bit's value is the sample count. Colour 7 and depth 15 share 7, which has 2 and
// 4 but not 8, so the level is 2. The search stops at the first gap: a device with 2 and 8 but not
// 4 gets level 1.
std::uint32_t max_msaa_level(bool sample_locations, std::uint32_t color_counts, std::uint32_t depth_counts) {
    if (!sample_locations) return 0;
    std::uint32_t both = color_counts & depth_counts;
    if (!(both & 2)) return 0;
    if (!(both & 4)) return 1;
    if (!(both & 8)) return 2;
    return 3;
}

void set_max_msaa(std::uint32_t level) { g_max_msaa.store(level, std::memory_order_release); }
std::uint32_t get_max_msaa() { return g_max_msaa.load(std::memory_order_acquire); }

void enable_texture_pack(const std::string& mod_id) { actions().enqueue(TexturePackEnableAction{mod_id}); }
void disable_texture_pack(const std::string& mod_id) { actions().enqueue(TexturePackDisableAction{mod_id}); }
void secondary_enable_texture_pack(const std::string& mod_id) {
    actions().enqueue(TexturePackSecondaryEnableAction{mod_id});
}
void secondary_disable_texture_pack(const std::string& mod_id) {
    actions().enqueue(TexturePackSecondaryDisableAction{mod_id});
}
void trigger_texture_pack_update() { actions().enqueue(TexturePackUpdateAction{}); }

// The queue keeps order only among actions from one thread, so changes to the same pack should
// come from the same thread when their order matters.
std::optional<std::vector<std::string>> drain_texture_pack_actions(
    TexturePackSets& sets, const std::function<std::int32_t(const std::string&)>& mod_index) {
    bool any = false;
    TexturePackAction action;
    while (actions().try_dequeue(action)) {
        any = true;
        std::visit(
            [&](auto& a) {
                using T = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<T, TexturePackEnableAction>)
                    sets.enabled.insert(a.mod_id);
                else if constexpr (std::is_same_v<T, TexturePackDisableAction>)
                    sets.enabled.erase(a.mod_id);
                else if constexpr (std::is_same_v<T, TexturePackSecondaryEnableAction>)
                    sets.secondary_disabled.erase(a.mod_id);
                else if constexpr (std::is_same_v<T, TexturePackSecondaryDisableAction>)
                    sets.secondary_disabled.insert(a.mod_id);
            },
            action);
    }
    if (!any) return std::nullopt;
    std::vector<std::pair<std::int32_t, std::string>> ordered;
    for (const std::string& id : sets.enabled) {
        if (sets.secondary_disabled.count(id)) continue;
        // Without a lookup function every pack gets -1 and is skipped, as is a pack whose mod has
        // no usable index.
        std::int32_t index = mod_index ? mod_index(id) : -1;
        if (index < 0) continue;
        ordered.emplace_back(index, id);
    }
    // Highest index first: 0, 5, 2 becomes 5, 2, 0. Equal indices keep the order of the set.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& [index, id] : ordered) out.push_back(id);
    return out;
}

// True only for the special id with a usable type: a Bool, or an Enum with exactly two values.
// Other ids return false silently, since they are ordinary options.
bool texture_pack_option_enabled(const tarnix::config::ConfigOption& option, bool show_errors) {
    using tarnix::config::ConfigOptionType;
    if (option.id != "_tarnix_texture_pack_enabled") return false;
    if (option.type == ConfigOptionType::Bool) return true;
    const std::string start =
        "Mod has the special config option id for enabling an HD texture pack (\"" + option.id + "\"), but the config option ";
    if (option.type == ConfigOptionType::Enum) {
        // The type field and the stored info are separate, so the info is fetched with a check; a
        // mismatch ends in the same message as a wrong number of values.
        const auto* info = std::get_if<tarnix::config::EnumOptionInfo>(&option.info);
        if (info && info->options.size() == 2) return true;
        if (show_errors) show_error_message((start + "doesn't have exactly 2 values.").c_str());
        return false;
    }
    if (show_errors) show_error_message((start + "is not an enum.").c_str());
    return false;
}

} // namespace tarnixui::renderer
