/*
 * Fills one record of callbacks through which the display-list hook reaches the rest of the
 * program. Entries whose signatures already fit are plain function pointers; the others are
 * lambdas without captures that convert types or look up an object when called. The tracker and
 * the services are therefore reached only when the hook calls an entry, not while the record is
 * being built. Installing builds a record and hands it to the process-wide hook.
 */
#include "display_list_services.h"

#include "kvn/aim.h"
#include "kvn/display_list/hook.h"
#include "kvn/display_list/interp_tracker.h"
#include "kvn/natives.h"
#include "kvn/patches.h"
#include "kvn/services.h"
#include "kvn/settings.h"

namespace kvn::program {

DisplayListServices make_display_list_services() {
    DisplayListServices s;
    s.apply_cheats = kvn_apply_cheats;
    s.hud_widening = kvn_get_hud_widening;
    s.menu_overlay_loaded = kvn_menu_overlay_loaded;

    s.texture_filter_sharp = config::is_texture_filter_sharp;
    s.hud_filter_sharp = config::is_hud_filter_sharp;

    s.current_reticle_key = [](std::uint8_t* rdram, float& x, float& y) {
        return kvn_current_reticle_key(rdram, &x, &y);
    };
    // The copy count comes back signed. Zero or less becomes 0, since a plain cast would turn -1
    // into 4294967295 entries for a caller that loops over the arrays.
    s.aim_copy_history = [](float* x, float* y, std::uint32_t max) {
        const int n = kvn_aim_copy_history(x, y, static_cast<int>(max));
        return n > 0 ? static_cast<std::uint32_t>(n) : 0u;
    };
    s.aim_record_key = kvn_aim_record_key;
    // The line goes in as an argument of "%s", so a percent sign inside it is printed and not read
    // as a format.
    s.aim_log = [](const std::string& line) { kvn_aim_log("%s", line.c_str()); };

    s.match_mod_reticle = kvn_match_mod_reticle;
    s.pack_reticle_key = [](std::uint32_t slot, float x, float y) {
        return kvn_pack_reticle_key(static_cast<int>(slot), x, y);
    };
    s.overlay_list = kvn_get_overlay_list;

    // The tracker is made at its first use, once the game runs: its log
    // belongs in the working folder of then.
    s.interp_next_generation = [] { return process_interp_tracker().next_generation(); };
    s.interp_lookup = [](std::uint32_t matrix, std::uint32_t& key, std::uint8_t& object) {
        return process_interp_tracker().lookup(matrix, key, object);
    };
    s.interp_set_object_kind = [](std::uint32_t key, std::uint32_t mesh) {
        process_interp_tracker().set_object_kind(key, mesh);
    };
    s.interp_set_object_placed = [](std::uint32_t key, const float p[3]) {
        process_interp_tracker().set_object_placed(key, p);
    };
    s.interp_track_instances = [](const std::vector<std::uint32_t>& keys) {
        process_interp_tracker().track_instances(keys);
    };
    s.interp_transform_id = [](std::uint32_t id, std::uint32_t key) {
        return process_interp_tracker().transform_id(id, key);
    };
    s.interp_log_frame = [](std::uint32_t untagged, std::uint32_t reused) {
        process_interp_tracker().log_frame(untagged, reused);
    };

    // The service is fetched on each call, so a record made earlier still uses the one installed
    // by then.
    s.ubershaders_failed = [] { return renderer_service().ubershaders_failed(); };
    s.device_supports_descriptor_indexing = [] { return renderer_service().device_supports_descriptor_indexing(); };
    // Copied into a string, so the hook holds its own text.
    s.gpu_description = [] { return std::string(renderer_service().gpu_description()); };
    s.show_warning = [](const std::string& title, const std::string& text) {
        ui_service().show_warning_box(title, text);
    };
    return s;
}

void install_display_list_services() { kvn_set_display_list_services(make_display_list_services()); }

} // namespace kvn::program
