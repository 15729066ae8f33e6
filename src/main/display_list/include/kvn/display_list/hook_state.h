#pragma once
// The display-list hook's state: what one frame's walk learns about the game's
// list, the counters of the scratch blocks it writes, and the records that let
// every rewrite be undone. Plain data, so tests inspect it directly.
//
// Thread rule: only the thread that submits graphics tasks touches it.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kvn {

struct CommandWords {
    std::uint32_t w0 = 0, w1 = 0;
    bool operator==(const CommandWords&) const = default;
};

// One HUD rectangle of the pending group: its first command, 3 commands for a
// texture rectangle or 1 for a fill rectangle, and its 12-bit corners.
struct HudPiece {
    std::uint32_t address = 0;
    std::uint32_t count = 0;
    std::uint32_t ulx = 0, uly = 0, lrx = 0, lry = 0;
    std::uint32_t list = 0; // the list whose walk met it
};

// One in-place write to the game's memory: the command before and after, and
// its place among all writes (undo() replays every list's writes backwards).
struct JournalEntry {
    std::uint32_t address = 0;
    CommandWords before, after;
    std::uint64_t sequence = 0;
};

// The writes made by walks of one list during one call of the hook.
struct ListJournal {
    std::uint64_t call = 0;
    std::vector<JournalEntry> entries;
};

struct OthermodePatch {
    CommandWords saved, patched;
};

struct LineBlock {
    std::uint32_t address = 0;
    std::int32_t history_index = 0;
};

struct TrackedMatrix {
    std::uint32_t block = 0, id = 0, key = 0;
    std::uint8_t object = 0;
};

struct DisplayListHookState {
    // Diagnostics.
    bool diag_read = false;
    bool dl_diag_enabled = false;
    std::int32_t dl_diag_interval = 300;
    std::int32_t dl_diag_frame = 0;
    bool dump_this_frame = false;
    bool diag_clock_started = false;
    std::uint64_t diag_clock_start = 0;

    bool texture_sharp = false, hud_sharp = false;

    // The live crosshair and its predicted positions, newest first.
    std::uint32_t live_reticle_id = 0;
    float reticle_x = 0, reticle_y = 0;
    float history_x[6] = {}, history_y[6] = {};
    std::uint32_t history_count = 0;
    std::uint32_t hud_matrices = 0, live_matrices = 0, lines_moved = 0;
    float nearest_distance = -1.0f, nearest_x = 0, nearest_y = 0;
    std::int32_t reticle_frames_back = -1, lines_frames_back = -1;

    bool gpu_warning_shown = false;

    std::uint32_t segments[16] = {};
    CommandWords color_images[4];
    std::uint32_t color_image_count = 0;
    CommandWords first_color_image;
    std::uint32_t texture_images[1024] = {};
    std::uint32_t texture_image_count = 0;
    bool drawn = false, first_draw_fullscreen_texrect = false, letterbox_scissor_seen = false,
         first_triangle_seen = false;
    std::uint32_t fog_color = 0, fog_color_at_first_triangle = 0;
    bool hud_projection_active = false, hud_projection_seen = false;
    bool menu_overlay_loaded = false;
    bool widened = false;
    float widening = 1.0f;

    float matrix_stack[32][4][4] = {};
    std::int32_t matrix_depth = 0;
    std::uint32_t pending_othermode = 0;

    std::uint32_t tag_ring = 0, tag_count = 0;
    std::uint32_t line_ring = 0, line_count = 0;
    std::uint32_t band_copy_ring = 0, band_copy_count = 0;
    std::uint32_t hud_piece_ring = 0, hud_piece_blocks = 0;
    HudPiece hud_pieces[256];
    std::uint32_t hud_piece_count = 0;
    std::uint32_t untagged = 0, reused_entries = 0;

    std::uint32_t prologue_slot = 0, letterbox_slot = 0, overlay_slot = 0, quad_slot = 0;
    bool prev_widened = false;
    std::int32_t leave_countdown = 0;

    std::unordered_map<std::uint32_t, OthermodePatch> othermode_patches;
    std::unordered_map<std::uint32_t, CommandWords> matrix_tags;
    std::vector<LineBlock> line_blocks;
    std::vector<TrackedMatrix> tracked_matrices;

    // The HUD band pass's last logged text.
    std::string last_band_text;

    // The writes into the game's memory, by the start address of the walk that
    // made them (0: outside any walk, the task record). A list's writes are put
    // back only when a later call walks that list again, just before its walk,
    // or once no call has walked it for four calls: the renderer may
    // still be reading the previous task's list while the next task is hooked,
    // so the hook never touches a list that the game has not submitted again.
    std::unordered_map<std::uint32_t, ListJournal> journal;
    std::size_t journal_size = 0;
    std::uint64_t call_number = 0, journal_sequence = 0;

    // Commands walked this frame, over all nested walks, and the warnings that
    // are given once per run.
    std::uint64_t frame_commands = 0;
    bool budget_warned = false, cycle_warned = false, interval_warned = false, window_warned = false;
};

} // namespace kvn
