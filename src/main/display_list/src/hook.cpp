// The per-frame entry: reads the settings and the aim state, walks the game's
// list, finishes the crosshair lines and the interpolation tags, and points
// the task at a prologue that clears the frame's colour images.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "hook_context.h"
#include "kvn/display_list/hook.h"

namespace kvn {

using namespace dl;

namespace {

const char* const WarningTitle = "Korvane Tarnixed";

// An unset service answers false, since calling an empty std::function would throw.
bool call(const std::function<bool()>& f) { return f ? f() : false; }

// A colour image that the frame also reads as a texture is not cleared.
bool clear_image(const DisplayListHookState& s, const CommandWords& image) {
    // The mask leaves the physical address; 0x25800 bytes is 320 by 240 pixels of 16 bits. Testing
    // >= p first stops the subtraction below from wrapping.
    const u32 p = image.w1 & 0x1FFFFFFF;
    for (u32 i = 0; i < s.texture_image_count; i++)
        if (s.texture_images[i] >= p && s.texture_images[i] - p < 0x25800) return false;
    return true;
}

void identity(float m[4][4]) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) m[i][j] = i == j ? 1.0f : 0.0f;
}

// Builds the chosen prologue; false when none is chosen.
bool build_prologue(HookContext& c, bool widened, bool recent, std::vector<CommandWords>& out) {
    DisplayListHookState& s = c.st;
    // run() zeroes this word before the walk, so zero here means the walk met no colour image.
    if (s.first_color_image.w0 == 0) return false;
    bool plain, first_only = false;
    // At normal width a prologue is built only while `recent` holds, just after leaving
    // widescreen. While widened, `recent` clears whole images, a first draw that is a full-screen
    // texture rectangle clears just the first image, and otherwise only side strips are filled.
    if (!widened) {
        if (!recent) return false;
        plain = true;
    } else if (recent) {
        plain = true;
    } else if (s.first_draw_fullscreen_texrect) {
        if (s.color_image_count == 0) return false;
        plain = true;
        first_only = true;
    } else {
        if (s.color_image_count == 0) return false;
        plain = false;
    }
    const u32 images = first_only ? std::min<u32>(s.color_image_count, 1) : s.color_image_count;
    // Fill mode, a black fill word of two 16-bit pixels, then a scissor and a fill for each image.
    // Corners are in quarter pixels, so 0x4FC, 0x3BC is pixel 319, 239.
    if (plain) {
        out.push_back({0xE3000A01, 0x00300000});
        out.push_back({0xF7000000, 0x00010001});
        for (u32 i = 0; i < images; i++) {
            if (!clear_image(s, s.color_images[i])) continue;
            out.push_back(s.color_images[i]);
            out.push_back({0xED000000, 0x005003C0});
            out.push_back({0xF64FC3BC, 0});
        }
        // The loop may leave a later image selected, so the first is selected again before the
        // game's list runs.
        if (recent && s.color_image_count >= 2) out.push_back(s.color_images[0]);
        return true;
    }
    // Strip width in quarter pixels: a widening of 1.5 gives 0.5 * 160 * 4 + 4 = 324. The cap
    // keeps 0x500 - w below from going under zero.
    const u32 w = std::min<u32>(static_cast<u32>(std::trunc((c.widening() - 1.0f) * 160.0f * 4.0f)) + 4, 0x500);
    u32 fill = 0x00010001;
    // Below 256 red, green and blue are all zero and the fill stays black. Otherwise each channel
    // keeps its top five bits: 0xFF8000FF gives 31, 16 and 0, so 0xFC01, doubled to 0xFC01FC01
    // because a fill word holds two pixels.
    if (s.fog_color_at_first_triangle >= 256) {
        const u32 f = s.fog_color_at_first_triangle;
        const u32 v = ((f >> 27) & 31) << 11 | ((f >> 19) & 31) << 6 | ((f >> 11) & 31) << 1 | 1;
        fill = v * 0x10001;
    }
    // Has to precede the first 0x64 command, because it is what enables that opcode.
    out.push_back({ExtEnableW0, ExtEnableW1});
    out.push_back({0xE3000A01, 0x00300000});
    out.push_back({0xF7000000, fill});
    out.push_back({0x64000017, 0});
    out.push_back({0x64000005, 0x01000000});
    out.push_back({0x00000000, 0x000003C0});
    for (u32 i = 0; i < images; i++) {
        if (!clear_image(s, s.color_images[i])) continue;
        out.push_back(s.color_images[i]);
        out.push_back({0x64000006, 0});
        out.push_back({0, 0});
        out.push_back({0xF6000000 | w << 12 | 0x3BC, 0});
        out.push_back({0x64000006, 0x00400400});
        out.push_back({0xFB000000, 0xFB000000});
        out.push_back({0xF64FC3BC, (0x500 - w) << 12});
    }
    out.push_back({0x64000006, 0x00800800});
    out.push_back({0, 0});
    out.push_back({0x64000018, 0});
    out.push_back(s.color_images[0]);
    return true;
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
    // Longer text is cut at 511 characters; vsnprintf still ends it with a zero.
    char buffer[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(buffer, sizeof(buffer), f, args);
    va_end(args);
    return buffer;
}

s32 round_away(float v) { return static_cast<s32>(std::round(v)); }

} // namespace

DisplayListHook::DisplayListHook(DisplayListServices services)
    : hook_services(std::move(services)), hook_state(std::make_unique<DisplayListHookState>()) {}

DisplayListHook::~DisplayListHook() = default;

void DisplayListHook::undo(std::uint8_t* rdram) {
    DisplayListHookState& s = *hook_state;
    GuestMemory mem(rdram, hook_services.rdram_size);
    // Every list's writes in the order they were made, replayed backwards; the
    // game's own writes since then are kept.
    std::vector<JournalEntry> all;
    all.reserve(s.journal_size);
    for (const auto& [list, j] : s.journal) all.insert(all.end(), j.entries.begin(), j.entries.end());
    // The journal is grouped by list, so only the sequence gives the true order. If one command
    // went from A to B under one list and then B to C under another, going backwards finds C, then
    // B, and ends at A. In the wrong order the first entry would not match and B would remain.
    std::sort(all.begin(), all.end(),
              [](const JournalEntry& a, const JournalEntry& b) { return a.sequence < b.sequence; });
    HookContext::restore(mem, all);
    s.journal.clear();
    s.journal_size = 0;
}

// Entries under list 0, such as the task's list pointer, go back on the next call. Other lists
// wait for JournalAge: one last patched in call 10 is still kept in call 13 and put back in call
// 14.
void DisplayListHook::settle_journal(std::uint8_t* rdram) {
    DisplayListHookState& s = *hook_state;
    GuestMemory mem(rdram, hook_services.rdram_size);
    for (auto it = s.journal.begin(); it != s.journal.end();) {
        // The task record is copied when the task is submitted; a list not
        // walked for long is no longer drawn.
        if (it->first != 0 && s.call_number - it->second.call < JournalAge) {
            ++it;
            continue;
        }
        HookContext::restore(mem, it->second.entries);
        s.journal_size -= it->second.entries.size();
        it = s.journal.erase(it);
    }
}

// Only a task whose first word is 1 and whose 0x40 bytes lie inside the window is handled; for
// others the hook returns before changing any state. The numbered steps depend on their order,
// since the walk fills the state that the later ones read.
void DisplayListHook::run(std::uint8_t* rdram, std::uint32_t task) {
    DisplayListHookState& s = *hook_state;
    const DisplayListServices& v = hook_services;
    HookContext c(s, v, rdram);

    // 1.
    if (!c.mem.contains(task, 0x40) || c.mem.read32(task) != 1) return;
    // The scratch blocks live in the console's top megabyte; without it every
    // rewrite would point at blocks that were never written.
    if (!c.mem.contains(ScratchBegin, ScratchEnd - ScratchBegin)) {
        if (!s.window_warned) {
            s.window_warned = true;
            std::fprintf(c.warn_out(),
                         "[WARN] The RDRAM window holds no scratch megabyte; display lists are left alone.\n");
        }
        return;
    }
    // Counted before settling, because journal ages are measured against this number and settle()
    // uses it to recognise writes made during the present call.
    s.call_number++;
    settle_journal(rdram);
    // 2.
    if (!s.diag_read) read_diagnostics_settings(c);
    if (s.dl_diag_enabled) {
        // With an interval of 60, the frames counted 0, 60 and 120 are dumped.
        s.dump_this_frame = s.dl_diag_frame % s.dl_diag_interval == 0;
        s.dl_diag_frame++;
    } else {
        s.dump_this_frame = false;
    }
    // 3.
    u32 list = c.mem.read32(task + 0x30);
    // The task still points at a prologue block. Its last command, the 64th, starts at 63 * 8 =
    // 0x1F8, and that command's second word at 0x1FC holds the game's own list. Without this step
    // the walk would start in the hook's own block.
    if ((list & 0xFFFFF000) == PrologueArea) {
        list = c.mem.read32(list + 0x1FC);
        c.patch_word(task + 0x30, list);
    }
    // 4.
    if (v.apply_cheats) v.apply_cheats(rdram);
    s.texture_sharp = call(v.texture_filter_sharp);
    s.hud_sharp = call(v.hud_filter_sharp);
    // 5.
    if (s.live_reticle_id != 0 || s.hud_matrices != 0) {
        // These lines describe the previous frame, so they must be written before the counters and
        // the live ID are replaced below. A negative nearest distance means that no HUD matrix was
        // measured.
        if (s.live_reticle_id != 0 && s.nearest_distance >= 0)
            c.aim_log(format("list  reticle at %.2f %.2f: %u HUD matrices, %u with its live ID, nearest at %.2f %.2f "
                             "(%.2f off); matched frames back: reticle %d, lines %d (%u lines moved onto the reticle)",
                             s.reticle_x, s.reticle_y, s.hud_matrices, s.live_matrices, s.nearest_x, s.nearest_y,
                             s.nearest_distance, s.reticle_frames_back, s.lines_frames_back, s.lines_moved));
        else
            c.aim_log(format("list  %s: %u HUD matrices",
                             s.live_reticle_id == 0 ? "no live ID" : "reticle live but no HUD matrix", s.hud_matrices));
    }
    s.hud_matrices = s.live_matrices = s.lines_moved = 0;
    s.reticle_frames_back = s.lines_frames_back = -1;
    s.nearest_distance = -1.0f;
    // 6.
    s.reticle_x = s.reticle_y = 0;
    s.live_reticle_id = v.current_reticle_key ? v.current_reticle_key(rdram, s.reticle_x, s.reticle_y) : 0;
    // 7.
    if (!s.gpu_warning_shown && call(v.ubershaders_failed) && !call(v.device_supports_descriptor_indexing)) {
        s.gpu_warning_shown = true;
        const std::string gpu = v.gpu_description ? v.gpu_description() : std::string();
        const std::string text =
            "Your GPU (" + gpu +
            ") lacks a Vulkan feature the game's renderer needs (descriptor indexing), so the game "
            "can't draw on this device: you'll hear it, but the screen stays black.\n\nOlder Mali "
            "GPUs, like the Mali-G52, are known to lack it.";
        if (v.show_warning) v.show_warning(WarningTitle, text);
    }
    // 8.
    s.history_count = 0;
    // Without a live reticle the history stays empty, which also turns off the line moves of step
    // 14.
    if (s.live_reticle_id != 0 && v.aim_copy_history)
        s.history_count = std::min<u32>(v.aim_copy_history(s.history_x, s.history_y, 6), 6);
    // 9.
    s.line_ring = (s.line_ring + 1) % 4;
    s.line_count = 0;
    if (s.live_reticle_id != 0) {
        // An identity matrix in the console's layout: eight words of integer halves, two elements
        // to a word, then eight words of fractions. The ones fall in the high half of words 0 and
        // 5 and the low half of words 2 and 7.
        const u32 words[16] = {0x00010000, 0, 1, 0, 0, 0x00010000, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        for (u32 i = 0; i < 16; i++) c.mem.write32(LineIdentity + 4 * i, words[i]);
    }
    // 10.
    s.pending_othermode = 0;
    s.widening = v.hud_widening ? v.hud_widening() : 1.0f;
    // Written as a negation so that NaN, too, becomes 1.
    if (!(s.widening >= 1.0f)) s.widening = 1.0f;
    const bool widened = s.widening > 1.0f;
    s.widened = widened;
    s.tag_ring = (s.tag_ring + 1) % 4;
    s.tag_count = 0;
    if (v.interp_next_generation) v.interp_next_generation();
    // 11.
    if (s.dump_this_frame) dump_frame_header(c, list, widened);
    // 12.
    std::fill(std::begin(s.segments), std::end(s.segments), 0u);
    // Everything from here to the walk is per-frame state; left over from the last frame, it would
    // steer this frame's rewrites and prologue.
    s.first_color_image.w0 = 0;
    s.color_image_count = s.texture_image_count = 0;
    s.drawn = s.first_draw_fullscreen_texrect = s.letterbox_scissor_seen = s.first_triangle_seen = false;
    s.fog_color = s.fog_color_at_first_triangle = 0;
    s.hud_projection_active = s.hud_projection_seen = false;
    s.menu_overlay_loaded = call(v.menu_overlay_loaded);
    s.hud_piece_ring = (s.hud_piece_ring + 1) % 4;
    s.band_copy_ring = (s.band_copy_ring + 1) % 4;
    s.band_copy_count = s.hud_piece_blocks = s.hud_piece_count = 0;
    s.tracked_matrices.clear();
    s.line_blocks.clear();
    s.matrix_depth = 0;
    identity(s.matrix_stack[0]);
    s.frame_commands = 0;
    // 13.
    walk_display_list(c, list, 0, widened, true);
    align_hud_pieces(c);
    // 14.
    if (s.reticle_frames_back >= 0 && static_cast<u32>(s.reticle_frames_back) < s.history_count) {
        const u32 i = static_cast<u32>(s.reticle_frames_back);
        const u32 r = c.pack_reticle_key(0, s.history_x[i], s.history_y[i]);
        for (const LineBlock& b : s.line_blocks) {
            // Lines that already match the reticle's history entry need no move, and an index
            // outside 0 to 5 has no recorded point.
            if (b.history_index == s.reticle_frames_back || b.history_index < 0 || b.history_index >= 6) continue;
            const u32 j = static_cast<u32>(b.history_index);
            const s32 dx = round_away(s.history_x[i] - s.history_x[j]);
            const s32 dy = round_away(s.history_y[i] - s.history_y[j]);
            // Four vertices of 16 bytes, with x in the high half of the first word and y in the
            // low half. The halves are added apart so that no carry passes from y to x: x = 2 with
            // dx = -5 gives 0xFFFD, which is -3.
            for (u32 o = 0x60; o <= 0x90; o += 0x10) {
                const u32 word = c.mem.read32(b.address + o);
                const u32 hi = ((word >> 16) + static_cast<u32>(dx)) & 0xFFFF;
                const u32 lo = ((word & 0xFFFF) + static_cast<u32>(dy)) & 0xFFFF;
                c.mem.write32(b.address + o, hi << 16 | lo);
            }
            c.emit(b.address, 0x6400000C, r);
            s.lines_moved++;
        }
        // The next history entry is recorded under the same key, which is possible only when i is
        // not the last one.
        if (i + 1 < s.history_count && v.aim_record_key) v.aim_record_key(r, s.history_x[i + 1], s.history_y[i + 1]);
    }
    s.line_blocks.clear();
    // 15.
    if (v.interp_log_frame) v.interp_log_frame(s.untagged, s.reused_entries);
    s.untagged = s.reused_entries = 0;
    // 16.
    if (!s.tracked_matrices.empty()) {
        // Several matrices can share a key; sorting and unique() pass each key on once, before any
        // transform ID is requested.
        std::vector<u32> keys;
        keys.reserve(s.tracked_matrices.size());
        for (const TrackedMatrix& t : s.tracked_matrices) keys.push_back(t.key);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        if (v.interp_track_instances) v.interp_track_instances(keys);
        for (const TrackedMatrix& t : s.tracked_matrices) {
            u32 g = v.interp_transform_id ? v.interp_transform_id(t.id, t.key) : t.id;
            // An ID such as 0x5E001234 goes out as 0x5F001234, so none written here has the top
            // byte 0x5E.
            if ((g & 0xFF000000) == 0x5E000000) g ^= 0x01000000;
            c.emit(t.block + 8, 0x6400000C, g);
            c.emit(t.block + 16, 0x02008AA8 + 4 * t.object, 0);
        }
        s.tracked_matrices.clear();
    }
    // 17.
    bool recent;
    // The first normal frame after a widened one sets the countdown to 5 and is itself recent; the
    // next five use it up, so six frames in a row are recent. Widening again meanwhile does not
    // stop the countdown.
    if (widened || !s.prev_widened) {
        recent = s.leave_countdown > 0;
        if (s.leave_countdown > 0) s.leave_countdown--;
    } else {
        s.leave_countdown = 5;
        recent = true;
    }
    s.prev_widened = widened;
    // 18-22.
    std::vector<CommandWords> prologue;
    if (build_prologue(c, widened, recent, prologue)) {
        const u32 block = PrologueArea + (s.prologue_slot % 8) * 0x200;
        s.prologue_slot = (s.prologue_slot + 1) % 8;
        // Padding with zero commands puts the branch to the game's list in the 64th place, where
        // step 3 looks for it. Anything past 63 commands would be cut: seven images in the strip
        // form take 6 + 7 * 7 + 4 = 59, eight would not fit.
        prologue.resize(63, CommandWords{0, 0});
        prologue.push_back({0xDE010000, list});
        for (u32 i = 0; i < 64; i++) c.emit(block + 8 * i, prologue[i].w0, prologue[i].w1);
        // Made outside any walk, this write is journalled under list 0 and is undone at the next
        // call.
        c.patch_word(task + 0x30, block);
    }
    // 23.
    if (s.dump_this_frame) std::fflush(c.dump_out());
}

namespace {

std::mutex& process_hook_mutex() {
    static std::mutex m;
    return m;
}
std::unique_ptr<DisplayListHook>& process_hook() {
    static std::unique_ptr<DisplayListHook> hook;
    return hook;
}

} // namespace

// The new hook starts with fresh state; no journal, ring position or counter carries over from the
// one it replaces.
void kvn_set_display_list_services(DisplayListServices services) {
    std::lock_guard lock(process_hook_mutex());
    process_hook() = std::make_unique<DisplayListHook>(std::move(services));
}

void kvn_display_list_hook(std::uint8_t* rdram, std::int32_t task) {
    DisplayListHook* hook;
    {
        std::lock_guard lock(process_hook_mutex());
        // If no services were installed before the first frame, a hook with default ones is made,
        // so the pointer is not null.
        if (!process_hook()) process_hook() = std::make_unique<DisplayListHook>(DisplayListServices());
        hook = process_hook().get();
    }
    hook->run(rdram, static_cast<std::uint32_t>(task));
}

} // namespace kvn
