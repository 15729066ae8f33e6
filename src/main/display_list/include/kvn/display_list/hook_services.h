#pragma once
// Everything the display-list hook needs from the rest of the game application
// and from the renderer, as one record of calls. The game application fills it
// with its natives, aim state, patches and settings getters; tests fill it with
// fakes. A call left empty reads as "nothing there" (false, 0, no-op).
//
// Thread rule: the hook calls these on the game thread that submits graphics
// tasks; the callees that share state with other threads lock for themselves.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kvn {

struct DisplayListServices {
    // The RDRAM window the hook may read and write, in bytes from guest
    // 0x80000000. Lists, blocks and records outside it are left alone.
    std::uint32_t rdram_size = 0x800000;

    // Game patches and cheats.
    std::function<void(std::uint8_t* rdram)> apply_cheats;
    std::function<float()> hud_widening; // 1.0 or more
    std::function<bool()> menu_overlay_loaded;

    // Graphics settings: `texture_filter` / `hud_filter` is Sharp.
    std::function<bool()> texture_filter_sharp;
    std::function<bool()> hud_filter_sharp;

    // Smooth aiming: the game's steered reticle and its predicted positions.
    std::function<std::uint32_t(std::uint8_t* rdram, float& x, float& y)> current_reticle_key;
    std::function<std::uint32_t(float* x, float* y, std::uint32_t max)> aim_copy_history;
    std::function<void(std::uint32_t key, float x, float y)> aim_record_key;
    // One finished aim-log line (the log adds its own time prefix).
    std::function<void(const std::string& line)> aim_log;

    // Natives of the mods: crosshair slots and the overlay display list.
    std::function<std::uint32_t(float x, float y)> match_mod_reticle;
    std::function<std::uint32_t(std::uint32_t slot, float x, float y)> pack_reticle_key;
    std::function<std::uint32_t()> overlay_list;

    // Interpolation tagging and the instance tracker.
    std::function<std::uint32_t()> interp_next_generation;
    std::function<std::uint32_t(std::uint32_t matrix, std::uint32_t& key, std::uint8_t& object)> interp_lookup;
    std::function<void(std::uint32_t key, std::uint32_t mesh)> interp_set_object_kind;
    std::function<void(std::uint32_t key, const float position[3])> interp_set_object_placed;
    std::function<void(const std::vector<std::uint32_t>& keys)> interp_track_instances;
    std::function<std::uint32_t(std::uint32_t id, std::uint32_t key)> interp_transform_id;
    std::function<void(std::uint32_t untagged, std::uint32_t reused)> interp_log_frame;

    // The renderer's device state, for the one-time warning.
    std::function<bool()> ubershaders_failed;
    std::function<bool()> device_supports_descriptor_indexing;
    std::function<std::string()> gpu_description;
    // A blocking warning box (title, text).
    std::function<void(const std::string& title, const std::string& text)> show_warning;

    // Diagnostics: an environment lookup (null = unset), a monotonic clock in
    // nanoseconds, and where dumps and warnings go. Empty ones use getenv, the
    // steady clock, stdout and stderr.
    std::function<const char*(const char* name)> getenv;
    std::function<std::uint64_t()> now_ns;
    std::FILE* dump_out = nullptr;
    std::FILE* warn_out = nullptr;
};

} // namespace kvn
