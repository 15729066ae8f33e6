// The display-list walker: follows a frame's list and its calls, keeps the
// little RSP state it needs, and rewrites commands in place in this order:
// undo of earlier frames' rewrites, widescreen, sharp filtering, matrix tags
// and crosshair ids, HUD pieces, and the frame's end.
#include <algorithm>
#include <cmath>

#include "hook_context.h"

namespace kvn::dl {

namespace {

using Matrix = float[4][4];

// Executes a display list far enough to know segments, the matrix stack, images and draw state,
// and patches its commands on the way. Walk::run feeds commands to step, which undoes old patches,
// applies the widescreen rules, updates state and finally calls own_rule, where matrices are
// tagged, HUD pieces gathered and calls followed by a nested Walk. The walks of a frame share the
// hook state, so command counts, ring slots and the matrix stack carry over between lists.
// Replaced commands are saved in scratch blocks at fixed offsets, which the undo rules rely on.
u32 physical(u32 a) { return a & 0x1FFFFFFF; }
bool in(u32 a, u32 begin, u32 end) { return a >= begin && a < end; }
// The mask spans 0x40000 bytes, the four rings of 0x10000 that tag_rule writes.
bool tag_block(u32 a) { return (a & 0xFFFC0000) == TagArea; }
s32 round_away(float v) { return static_cast<s32>(std::round(v)); }

// The format stores 16 integer halves first and the 16 fractions 32 bytes later: 0x0001 with
// 0x8000 reads as 1.5.
void read_matrix(const GuestMemory& m, u32 a, Matrix out) {
    for (u32 i = 0; i < 16; i++) {
        const u32 fixed = static_cast<u32>(m.read16(a + 2 * i)) << 16 | m.read16(a + 32 + 2 * i);
        out[i / 4][i % 4] = static_cast<float>(static_cast<s32>(fixed)) / 65536.0f;
    }
}

// Computes into a temporary, since matrix_rule passes the stack top as both an operand and the
// output.
void multiply(const Matrix a, const Matrix b, Matrix out) {
    Matrix r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    std::memcpy(out, r, sizeof(r));
}

// Chebyshev distance; a difference that is no number is ignored.
float chebyshev(float x0, float y0, float x1, float y1) { return std::fmax(std::fabs(x0 - x1), std::fabs(y0 - y1)); }

// One walk over one list. Nested lists get their own Walk with a greater depth, while the state in
// s is common to them.
class Walk {
public:
    Walk(HookContext& c, int depth, bool widened, bool main_path)
        : c(c), s(c.st), depth(depth), widened(widened), main_path(main_path) {}

    void run(u32 start);

private:
    // Returns false when the walk ends at this command.
    bool step(u32 a);
    void undo_rules(u32 a, CommandWords& w);
    void widescreen_rules(u32 a, CommandWords& w, bool& skip_state, bool& own_rule);
    bool band_copy(u32 a, const CommandWords& w);
    void state_rules(u32 a, const CommandWords& w, bool& skip_sharp);
    void sharp_filtering(const CommandWords& w);
    bool own_rule(u32 a, CommandWords w);
    void matrix_rule(u32 a, const CommandWords& w);
    void tag_rule(u32 a, const CommandWords& w);
    bool call_rule(u32 a, const CommandWords& w);
    bool end_of_frame(u32 a);
    void texel_rule(u32 a);
    bool crosshair_line(u32 a, const CommandWords& w);
    void hud_piece(u32 a, const CommandWords& w, u32 count);

    HookContext& c;
    DisplayListHookState& s;
    int depth;
    // main_path holds only while lists are reached by branches from the main one, so a sync inside
    // a called list doesn't count as the frame's end.
    bool widened, main_path;
};

// Two limits apply: one for this walk and one for the frame, whose counter nested walks share.
// Together they end a walk that runs through garbage or loops.
void Walk::run(u32 start) {
    u32 a = start;
    for (u32 handled = 0; handled < WalkCommandLimit; handled++, a += 8) {
        if (s.frame_commands >= FrameCommandLimit) {
            if (!s.budget_warned) {
                s.budget_warned = true;
                std::fprintf(c.warn_out(),
                             "[WARN] A frame's display lists ran more than %llu commands; the walk ends here.\n",
                             static_cast<unsigned long long>(FrameCommandLimit));
            }
            return;
        }
        s.frame_commands++;
        if (!step(a)) return;
    }
}

// Each stage may patch the command, and the undo and widescreen rules reload w, so later stages
// see what is now in memory.
bool Walk::step(u32 a) {
    CommandWords w;
    // A walk that leaves the window ends there.
    if (!c.mem.read(a, w)) return false;
    // The blocks the undo rules know are reached through 0xDE, so other commands can't need
    // undoing here.
    if ((w.w0 >> 24) == 0xDE) undo_rules(a, w);
    bool skip_state = false, own = true;
    if (widened) widescreen_rules(a, w, skip_state, own);
    bool skip_sharp = false;
    if (!skip_state) state_rules(a, w, skip_sharp);
    const u8 op = static_cast<u8>(w.w0 >> 24);
    // A filter change is judged at the first triangle or texture rectangle after it, since only
    // then is it known what it is used for.
    if (!skip_sharp && s.pending_othermode != 0 && ((op >= 0x05 && op <= 0x07) || op == 0xE4 || op == 0xE5))
        sharp_filtering(w);
    if (s.dump_this_frame) dump_command(c, a, depth, w);
    if (s.hud_piece_count != 0) {
        const bool keeps_group = op == 0xE1 || op == 0xE2 || op == 0xE3 || op == 0xE4 || op == 0xE6 || op == 0xE7 ||
                                 op == 0xE8 || (op >= 0xF0 && op <= 0xF7) || op == 0xFA || op == 0xFB || op == 0xFC ||
                                 op == 0xFD;
        // Pieces drawn back to back are aligned as one group. This runs before own_rule, so a
        // piece that follows an interruption starts a new group.
        if (!keeps_group) align_hud_pieces(c);
    }
    return own ? own_rule(a, w) : true;
}

// Recognises by its target a call written in an earlier frame and puts the game's command back, so
// rewriting starts from the original and patches don't nest.
void Walk::undo_rules(u32 a, CommandWords& w) {
    const u32 t = c.resolve(w.w1);
    if (in(t, HudPieceArea, QuadArea)) {
        const CommandWords first = c.mem.command(t + 0x30);
        c.patch(a, first);
        // A texture rectangle takes three commands, so the two after it were blanked and must come
        // back too.
        if ((first.w0 >> 24) == 0xE4) {
            c.patch(a + 8, c.mem.command(t + 0x38));
            c.patch(a + 16, c.mem.command(t + 0x40));
        }
    } else if ((t & 0xFFFFC000) == BandCopyArea) {
        // The block's first two commands have a zero opcode and do nothing when run; their second
        // words hold the run's length and its index within the block.
        const u32 n = c.mem.read32(t + 4);
        if (n != 0) {
            const u32 k = c.mem.read32(t + 0xC);
            // The saved run lies inside its 64-command block, or it is no block of ours.
            if (k < 64 && std::min<u32>(n, 12) <= 64 - k)
                for (u32 i = 0; i < std::min<u32>(n, 12); i++) c.patch(a + 8 * i, c.mem.command(t + 8 * (k + i)));
        }
    } else if (in(t, OverlayArea, OverlayAreaEnd)) {
        // Tested before the line blocks, so an overlay call is never taken for one.
        c.patch(a, {0xE9000000, 0});
    } else if (in(t, LineArea, LineAreaEnd)) {
        c.patch(a, c.mem.command(t + 0x40));
    } else if (tag_block(t)) {
        const CommandWords saved = c.mem.command(t + 0x18);
        const auto entry = s.matrix_tags.find(a);
        // If the tag block has been reused since, its saved matrix belongs to another command. The
        // copy in matrix_tags is then the right one, and the mismatch is counted.
        if (entry == s.matrix_tags.end() || entry->second == saved) {
            c.patch(a, saved);
        } else {
            c.patch(a, entry->second);
            s.reused_entries++;
        }
    }
    w = c.mem.command(a);
}

// Widens drawing that was confined to the inner 4:3 area. Clearing own keeps own_rule from seeing
// the command, and setting skip_state does the same for state_rules.
void Walk::widescreen_rules(u32 a, CommandWords& w, bool& skip_state, bool& own) {
    const u8 op = static_cast<u8>(w.w0 >> 24);
    if (w == CommandWords{0xED030020, 0x004D039C}) {
        // Edges are in quarter pixels: 0x500 by 0x3C0 is the full 320 by 240 picture.
        c.patch(a, {0xED000000, 0x005003C0});
        skip_state = true;
    } else if (op == 0xF6 && (w.w0 & 0xFFF000) == 0x4CC000 && (w.w1 & 0xFFF000) == 0x030000) {
        const u32 lry = w.w0 & 0xFFF, uly = w.w1 & 0xFFF;
        CommandWords n;
        if (lry == 0x39C && uly == 0x020) {
            n = {0xF64FC3BC, w.w1 & 0xFF000000};
        } else {
            // Stretches a fill spanning x 12 to 307 to the full 0 to 319. A bottom edge of 0x100
            // turns the first word into 0xF64FC100; one at 0x370 (row 220) or lower is moved down
            // to row 239, and a top at row 8 moves up to 0.
            n.w0 = w.w0 | 0x4FC000;
            n.w1 = uly == 0x020 ? w.w1 & 0xFF000000 : w.w1 & 0xFF000FFF;
            if (lry >= 0x370) n.w0 = 0xF64FC3BC;
        }
        c.patch(a, n);
    } else if (op == 0xFD && s.drawn && !s.first_draw_fullscreen_texrect &&
               !in(a, BandCopyArea, BandCopyArea + 0x4000) && s.band_copy_count < BandCopiesPerRing &&
               band_copy(a, w)) {
    } else if (w == CommandWords{0xED000020, 0x0050039C}) {
        // Before such drawing the scissor stays as it is, and own_rule then notes it for the
        // letterbox decision at the frame's end.
        if (s.drawn && !s.first_draw_fullscreen_texrect) c.patch(a, {0xED000000, 0x005003C0});
        skip_state = true;
    } else if (op == 0x01 && (w.w0 & 0xFF000) == 0x4000) {
        const u32 v = c.resolve(w.w1);
        u32 words[16];
        bool quad = c.mem.contains(v, 64);
        for (u32 i = 0; quad && i < 4; i++) {
            for (u32 j = 0; j < 4; j++) words[4 * i + j] = c.mem.read32(v + 16 * i + 4 * j);
            const s32 x = static_cast<s16>(words[4 * i] >> 16), y = static_cast<s16>(words[4 * i]);
            // Accepts only four vertices on the left and right screen edges, which is how a
            // full-screen quad looks.
            quad = (x == 160 || x == -160) && y >= -120 && y <= 120;
        }
        if (quad) {
            // The game's vertices may be shared, so a widened copy is written and the load
            // redirected. An x of 160 becomes 640 there, which fails the test above and so isn't
            // widened twice.
            const u32 copy = QuadArea + (s.quad_slot % 64) * 64;
            s.quad_slot = (s.quad_slot + 1) % 64;
            for (u32 i = 0; i < 4; i++) {
                const s32 x = static_cast<s16>(words[4 * i] >> 16) * 4;
                words[4 * i] = static_cast<u32>(x) << 16 | (words[4 * i] & 0xFFFF);
                for (u32 j = 0; j < 4; j++) c.mem.write32(copy + 16 * i + 4 * j, words[4 * i + j]);
            }
            c.patch(a, {w.w0, copy});
        }
    } else if (op == 0xF6) {
        static const CommandWords border[4] = {
            {0xF603439C, 0x0002C020}, {0xF64D0024, 0x0003001C}, {0xF64D03A0, 0x00030398}, {0xF64D439C, 0x004CC020}};
        for (const CommandWords& b : border) {
            if (w == b) {
                // The border's own lines are blanked, because they would show as a frame inside
                // the wider picture.
                c.patch(a, {0, 0});
                skip_state = true;
            } else if (w.w0 == b.w0) {
                // One of the border's lines drawn elsewhere: it only counts as drawing.
                s.drawn = true;
                skip_state = true;
                own = false;
            }
        }
    }
    w = c.mem.command(a);
}

// Handles an image drawn in horizontal bands that leave 8 rows free at top and bottom. When a band
// touches such a margin, its commands move into a block that also draws the missing rows. Returns
// false, with nothing changed, if the run doesn't fit the pattern.
bool Walk::band_copy(u32 a, const CommandWords& w) {
    u32 k = 0;
    for (u32 i = 1; i <= 11; i++) {
        const u8 op = static_cast<u8>(c.mem.command(a + 8 * i).w0 >> 24);
        // Only syncs and tile setup may stand between the image and its rectangle; anything else
        // ends the search.
        if (op == 0xE6 || op == 0xE7 || op == 0xE8 || (op >= 0xF2 && op <= 0xF5)) continue;
        if (op == 0xE4) k = i;
        break;
    }
    if (k == 0) return false;
    // The run covers the rectangle and its two trailing commands: a rectangle at index 7 makes n =
    // 10.
    const u32 n = k + 3;
    const CommandWords rect = c.mem.command(a + 8 * k);
    const u32 uly = rect.w1 & 0xFFF, lry = rect.w0 & 0xFFF;
    // The band must start at x = 0 on a whole row and be 320 pixels wide.
    if ((rect.w1 & 0xFFF003) != 0 || (rect.w0 & 0xFFF000) != 0x500000 || lry <= uly) return false;
    const bool top = uly == 0x020, bottom = lry >= 0x39C && uly < 0x39D;
    if (!top && !bottom) return false;
    // Address of the image's row 0. uly counts quarter rows of 640 bytes, so 0x20 steps back 32 *
    // 160 = 5120 bytes, or 8 rows.
    const u32 base = physical(c.resolve(w.w1)) - 160 * uly;
    bool known = base == 0x11B760;
    for (u32 i = 0; i < s.color_image_count; i++) known |= physical(s.color_images[i].w1) == base;
    if (!known) return false;
    // The block holds 64 commands, and the undo rule copies back at most 12.
    const u32 total = 2 + (top ? 2 * n : 0) + n + (bottom ? 2 * n : 0) + 1;
    // With n = 12 and both margins the total is 2 + 24 + 12 + 24 + 1 = 63, which just fits.
    if (total > 64 || n > 12 || !c.mem.contains(a, 8 * n)) return false;

    const u32 block = BandCopyArea + (s.band_copy_ring % 4) * 0x1000 + s.band_copy_count * 0x200;
    s.band_copy_count++;
    // Index of the saved run, read back by the undo rule: 2 after the header alone, or 22 when two
    // strips of 10 commands come first.
    const u32 k0 = top ? 2 + 2 * n : 2;
    // Carries the band's own way of giving its lower edge over to the strips: a bottom band ending
    // at 0x39C gives -4, so the last strip ends at 952 - 4 + 8 = 956, row 239.
    const s32 adjust = top ? static_cast<s32>(lry) - 0x38 : static_cast<s32>(lry) - 0x3A0;
    c.emit(block, 0, n);
    c.emit(block + 8, 0, k0);
    u32 at = block + 16;
    const auto strip = [&](u32 first, u32 count) {
        emit_image_strip(c, at, a, n, k, base, first, count, adjust);
        at += 8 * n;
    };
    if (top) {
        // The 8 rows are split because the RDP has 4 KB of texture memory: 6 rows take 3840 bytes,
        // while 8 would take 5120.
        strip(0, 2);
        strip(2, 6);
    }
    // These commands draw the band itself and also serve as the undo copy.
    for (u32 i = 0; i < n; i++) {
        const CommandWords saved = c.mem.command(a + 8 * i);
        c.emit(at, saved.w0, saved.w1);
        at += 8;
    }
    if (bottom) {
        strip(232, 6);
        strip(238, 2);
    }
    c.emit(at, 0xDF000000, 0);
    c.patch(a, {0xDE000000, block});
    for (u32 i = 1; i < n; i++) c.patch(a + 8 * i, {0, 0});
    return true;
}

// Notes what later rules need and patches nothing. Returning early from a case only skips that
// case's bookkeeping.
void Walk::state_rules(u32 a, const CommandWords& w, bool& skip_sharp) {
    switch (w.w0 >> 24) {
    case 0xE3: {
        const u32 b0 = w.w0 & 0xFF, b1 = (w.w0 >> 8) & 0xFF;
        // The command encodes its bit field as length minus one and a complemented position. With
        // b0 = 1 and b1 = 0x12, the shift is 31 - 19 = 12 and the mask 3, so it covers 0x3000, the
        // texture filter bits.
        const u32 shift = 31 - ((b0 + b1) % 32);
        const u64 mask = b0 >= 31 ? 0x3FFF : (u64(1) << (b0 + 1)) - 1;
        if (((mask << shift) & 0x3000) != 0) {
            s.pending_othermode = a;
            skip_sharp = true;
        }
        break;
    }
    case 0xEF:
        s.pending_othermode = a;
        skip_sharp = true;
        break;
    case 0xE4:
        // Judged at the first draw only: a texture rectangle starting at 0, 0 marks a frame that
        // opens with a full-screen picture.
        if (!s.drawn) s.first_draw_fullscreen_texrect = (w.w1 & 0xFFFFFF) == 0;
        s.drawn = true;
        break;
    case 0x05:
    case 0x06:
    case 0x07:
        if (!s.first_triangle_seen) {
            s.first_triangle_seen = true;
            s.fog_color_at_first_triangle = s.fog_color;
        }
        s.drawn = true;
        break;
    case 0xF6: s.drawn = true; break;
    case 0xF8: s.fog_color = w.w1; break;
    case 0xFD: {
        const u32 t = physical(c.resolve(w.w1));
        for (u32 i = 0; i < s.color_image_count; i++) {
            const u32 p = physical(s.color_images[i].w1);
            // Skips textures read from a colour image itself; 0x25800 bytes are 320 * 240 pixels
            // of 2 bytes.
            if (t >= p && t - p < 0x25800) return;
        }
        if (s.texture_image_count >= 1024) return;
        for (u32 i = 0; i < s.texture_image_count; i++)
            if (s.texture_images[i] == t) return;
        s.texture_images[s.texture_image_count++] = t;
        break;
    }
    case 0xFF: {
        if (s.first_color_image.w0 == 0) s.first_color_image = w;
        // Lists distinct images 320 pixels wide (the field holds the width minus one) and at most
        // four of them.
        if ((w.w0 & 0xFFF) != 0x13F || s.color_image_count >= 4) return;
        for (u32 i = 0; i < s.color_image_count; i++)
            if (s.color_images[i].w1 == w.w1) return;
        s.color_images[s.color_image_count++] = w;
        break;
    }
    default: break;
    }
}

// Clears the filter bits, which selects point sampling, in the last command that set them.
// Rectangles and anything under the HUD projection follow the HUD setting, the rest the texture
// setting.
void Walk::sharp_filtering(const CommandWords& w) {
    const u32 p = s.pending_othermode;
    const u8 op = static_cast<u8>(w.w0 >> 24);
    const bool sharp = (op == 0xE4 || op == 0xE5 || s.hud_projection_active) ? s.hud_sharp : s.texture_sharp;
    const CommandWords current = c.mem.command(p);
    auto entry = s.othermode_patches.find(p);
    if (entry != s.othermode_patches.end()) {
        // Our patch is still in place: keep it, or restore the game's value if sharpness is no
        // longer wanted here.
        if (entry->second.patched == current) {
            if (!sharp) {
                c.patch(p, entry->second.saved);
                s.othermode_patches.erase(entry);
            }
            s.pending_othermode = 0;
            return;
        }
        // The command has changed since it was patched, so the saved value is out of date and must
        // not be written back.
        s.othermode_patches.erase(entry);
    }
    if (sharp) {
        CommandWords patched = current;
        // The full mode command keeps these bits in its first word, the partial one in its second.
        if ((current.w0 >> 24) == 0xEF)
            patched.w0 &= ~0x3000u;
        else
            patched.w1 &= ~0x3000u;
        if (!(patched == current) && c.patch(p, patched)) s.othermode_patches[p] = {current, patched};
    }
    s.pending_othermode = 0;
}

bool Walk::own_rule(u32 a, CommandWords w) {
    switch (w.w0 >> 24) {
    // The operand counts bytes, 64 to a matrix. The clamp keeps surplus pops from indexing below
    // the stack.
    case 0xD8: s.matrix_depth = std::max<s32>(0, s.matrix_depth - static_cast<s32>(w.w1 / 64)); break;
    case 0xDA: matrix_rule(a, w); break;
    case 0xDB:
        // The offset counts 4-byte entries, so 0x18 selects segment 6.
        if (((w.w0 >> 16) & 0xFF) == 6) s.segments[(w.w0 & 0x3C) / 4] = w.w1 & 0xFFFFFF;
        break;
    case 0xDE: return call_rule(a, w);
    case 0xDF: return false;
    case 0xE4:
        texel_rule(a);
        hud_piece(a, c.mem.command(a), 3);
        break;
    case 0xE9: return end_of_frame(a);
    case 0xED:
        if (w == CommandWords{0xED000020, 0x0050039C}) s.letterbox_scissor_seen = true;
        break;
    case 0xF6:
        // A crosshair line must not be shifted as a HUD piece as well, so that test comes first.
        if (!crosshair_line(a, w)) hud_piece(a, w, 1);
        break;
    default: break;
    }
    return true;
}

void Walk::matrix_rule(u32 a, const CommandWords& w) {
    if ((w.w0 & 4) != 0) {
        // A projection matrix only switches the HUD state; it is neither put on the stack nor
        // tagged.
        s.hud_projection_active = w.w1 == HudProjection;
        if (s.hud_projection_active) s.hud_projection_seen = true;
        return;
    }
    const u32 m = c.resolve(w.w1);
    // A matrix outside the window is left alone, as the command that names it.
    if (!c.mem.contains(m, 64)) return;
    Matrix loaded;
    read_matrix(c.mem, m, loaded);
    // A clear low bit means push. The limit of 30 leaves index 31 as the highest entry used.
    if ((w.w0 & 1) == 0 && s.matrix_depth <= 30) {
        std::memcpy(s.matrix_stack[s.matrix_depth + 1], s.matrix_stack[s.matrix_depth], sizeof(Matrix));
        s.matrix_depth++;
    }
    float(&top)[4][4] = s.matrix_stack[s.matrix_depth];
    if ((w.w0 & 2) != 0)
        std::memcpy(top, loaded, sizeof(Matrix));
    else
        multiply(loaded, top, top);
    // Tagging comes after the stack update because it reads the final position from the top entry.
    tag_rule(a, w);
}

// Replaces the matrix command with a call to a 40-byte block that sets an id and then loads the
// same matrix. Once the ring is full, matrices stay as they are and are counted as untagged.
void Walk::tag_rule(u32 a, const CommandWords& w) {
    if (s.tag_count >= TagBlocksPerRing) {
        s.untagged++;
        return;
    }
    const u32 m = c.resolve(w.w1);
    u32 key = 0;
    u8 object = 0;
    u32 id = c.sv.interp_lookup ? c.sv.interp_lookup(m, key, object) : 0xFFFFFFFF;
    // Keeps tracked ids out of the range starting with 0x5E: 0x5E000001 becomes 0x5F000001.
    if ((id & 0xFF000000) == 0x5E000000) id ^= 0x01000000;
    const float(&top)[4][4] = s.matrix_stack[s.matrix_depth];
    u32 flags;
    if (s.hud_projection_active) {
        // HUD matrices are matched by screen position instead, so no instance key is passed on.
        key = 0;
        flags = 0x02020004;
        s.hud_matrices++;
        const float x = top[3][0], y = top[3][1];
        bool matched = false;
        if (s.live_reticle_id != 0) {
            const float d = chebyshev(x, y, s.reticle_x, s.reticle_y);
            if (s.nearest_distance < 0 || d < s.nearest_distance) {
                s.nearest_distance = d;
                s.nearest_x = x;
                s.nearest_y = y;
            }
            s32 best = -1;
            float best_d = 1.0f;
            for (u32 j = 0; j < s.history_count && j < 6; j++) {
                const float dj = chebyshev(x, y, s.history_x[j], s.history_y[j]);
                // The strict comparison gives a tie to the lower history index; a match must lie
                // less than 1 unit away.
                if (dj < best_d) {
                    best_d = dj;
                    best = static_cast<s32>(j);
                }
            }
            if (best >= 0) {
                const u32 j = static_cast<u32>(best);
                id = c.pack_reticle_key(0, s.history_x[j], s.history_y[j]);
                s.reticle_frames_back = best;
                // The next history entry is handed over with the key, giving the position that
                // preceded the matched one.
                if (j + 1 < s.history_count && c.sv.aim_record_key)
                    c.sv.aim_record_key(id, s.history_x[j + 1], s.history_y[j + 1]);
                s.live_matrices++;
                matched = true;
            }
        }
        if (!matched) {
            const u32 mod = c.sv.match_mod_reticle ? c.sv.match_mod_reticle(x, y) : 0;
            id = (mod == 0 || s.menu_overlay_loaded) ? 0xFFFFFFFF : mod;
        }
    } else {
        flags = (id != 0xFFFFFFFF && object == 0) ? 0x02028AA8 : 0x02031554;
    }
    const u32 t = TagArea + (s.tag_ring % 4) * 0x10000 + s.tag_count * 40;
    if (s.tag_count == 0)
        c.emit(t, ExtEnableW0, ExtEnableW1);
    else
        c.emit(t, 0, 0);
    c.emit(t + 8, 0x6400000C, id);
    c.emit(t + 16, flags, 0);
    // The saved copy at 0x18 both loads the matrix and serves the undo rule.
    c.emit(t + 24, w.w0, w.w1);
    c.emit(t + 32, 0xDF000000, 0);
    if (key != 0) {
        if (object == 1) {
            u32 mesh = 0;
            // Looks ahead for the first vertex load or call and takes its address as the object's
            // mesh. Another matrix, a tag block or the list's end stops the search, since what
            // follows belongs to something else; mesh then stays 0.
            for (u32 i = 1, seen = 0; seen < 64; i++, seen++) {
                const CommandWords n = c.mem.command(a + 8 * i);
                const u8 op = static_cast<u8>(n.w0 >> 24);
                if (op == 0x01 || (op == 0xDE && !tag_block(c.resolve(n.w1)))) {
                    mesh = c.resolve(n.w1);
                    break;
                }
                if (op == 0xDA || op == 0xDF || op == 0xDE) break;
                // Steps over the rectangle's two trailing commands, which hold data.
                if (op == 0xE4) i += 2;
            }
            if (c.sv.interp_set_object_kind) c.sv.interp_set_object_kind(key, mesh);
            if (c.sv.interp_set_object_placed) c.sv.interp_set_object_placed(key, top[3]);
        }
        s.tracked_matrices.push_back({t, id, key, object});
    }
    s.tag_count++;
    s.matrix_tags[a] = w;
    c.patch(a, {0xDE000000, t});
}

bool Walk::call_rule(u32 a, const CommandWords& w) {
    // Calls made from inside the extended list are exempt, as its first one leads to the original
    // and would be extended again without end.
    if ((w.w0 & 0xFF0000) == 0 && !in(a, KnownListArea, KnownListVertices)) {
        const u32 t = c.resolve(w.w1);
        if (extend_known_list(c, t)) c.patch(a, {w.w0, KnownListArea});
    }
    const CommandWords now = c.mem.command(a);
    const bool branch = (now.w0 & 0xFF0000) != 0;
    const u32 target = c.resolve(now.w1);
    if (depth < MaxDepth && c.mem.contains(target, 8)) {
        // A list already on the chain is being walked further up, so following it again would not
        // end.
        if (std::find(c.chain.begin(), c.chain.end(), target) != c.chain.end()) {
            if (!s.cycle_warned) {
                s.cycle_warned = true;
                std::fprintf(c.warn_out(), "[WARN] Display list %08X calls itself; the call is not followed.\n",
                             target);
            }
        } else {
            c.chain.push_back(target);
            Walk(c, depth + 1, widened, main_path && branch).run(target);
            c.chain.pop_back();
        }
    }
    // A branch does not come back, so nothing after it in this list is executed.
    return !branch;
}

// Handles the full sync that closes a frame. On the main path it is replaced by a branch, either
// to the letterbox bars or to the mod overlay; both lists end with their own sync, and the area
// checks keep those from being replaced in turn.
bool Walk::end_of_frame(u32 a) {
    if (widened && main_path && s.first_draw_fullscreen_texrect && !in(a, LetterboxArea, LetterboxArea + 0x200) &&
        s.letterbox_scissor_seen && s.first_color_image.w0 != 0) {
        emit_letterbox_list(c, a);
        return false;
    }
    if (!main_path || !s.hud_projection_seen || in(a, OverlayArea, OverlayAreaEnd) || s.menu_overlay_loaded)
        return true;
    const u32 o = c.sv.overlay_list ? c.sv.overlay_list() : 0;
    // An overlay list outside the window would be read outside it.
    if (o == 0 || !c.mem.contains(o, 8)) return true;
    const u32 list = emit_overlay_call(c, o);
    c.patch(a, {0xDE010000, list});
    if (depth <= 9) {
        c.chain.push_back(o);
        // The overlay is walked off the main path, so a sync within it can't add another overlay.
        Walk(c, depth + 1, widened, false).run(o);
        c.chain.pop_back();
    }
    return false;
}

// Moves texture coordinates that sit exactly on a texel edge by 1/32 texel when the step is one
// texel per pixel, so sampling doesn't fall on the border. 0x00200040 becomes 0x00210041, which no
// longer passes the test, so a second visit changes nothing.
void Walk::texel_rule(u32 a) {
    const u32 st = c.mem.read32(a + 12);
    if (c.mem.read32(a + 20) == 0x04000400 && (st & 0x001F001F) == 0 && c.mem.contains(a, 24))
        c.patch_word(a + 12, st | 0x00010001);
}

// Turns a filled rectangle that lies on a recent aim position into a quad with its own id. Returns
// false when it isn't line-shaped or no position is within 2.5 pixels.
bool Walk::crosshair_line(u32 a, const CommandWords& w) {
    if (!s.hud_projection_active || s.live_reticle_id == 0 || s.line_count > 31 || s.history_count == 0) return false;
    const auto pixels = [](u32 v) {
        float p = static_cast<float>(v & 0xFFF) / 4.0f;
        // The 12-bit field wraps for positions left of the screen: 0xFFC is 1023, which becomes
        // -1.
        return p >= 640.0f ? p - 1024.0f : p;
    };
    const float x0 = pixels(w.w1 >> 12), x1 = pixels(w.w0 >> 12);
    const float y0 = static_cast<float>(w.w1 & 0xFFF) / 4.0f, y1 = static_cast<float>(w.w0 & 0xFFF) / 4.0f;
    const float wd = x1 - x0, ht = y1 - y0;
    // A line is thin in one direction and either very short or nearly screen-long in the other; a
    // dot passes both tests.
    const bool h = ht <= 3 && (wd <= 2 || wd >= 300);
    const bool v = wd <= 3 && (ht <= 2 || ht >= 200);
    if (!h && !v) return false;
    s32 best = -1;
    float best_score = 2.5f;
    bool matched_y = false, matched_x = false;
    for (u32 j = 0; j < s.history_count && j < 6; j++) {
        const float dy = std::fabs((y0 + y1) / 2 - (120 - s.history_y[j]));
        const float dx = std::fabs((x0 + x1) / 2 - (s.history_x[j] + 160));
        // A horizontal line is compared by height, a vertical one by x, and a dot by whichever is
        // closer.
        const float score = h ? std::min(v ? dx : 1e9f, dy) : dx;
        if (score <= best_score && (best < 0 || score < best_score)) {
            best_score = score;
            best = static_cast<s32>(j);
            matched_y = h && dy <= 2.5f;
            matched_x = dx <= 2.5f;
        }
    }
    if (best < 0) return false;
    const u32 j = static_cast<u32>(best);
    s.lines_frames_back = best;
    const u32 key = c.pack_reticle_key(0, s.history_x[j], s.history_y[j]);
    if (j + 1 < s.history_count && c.sv.aim_record_key)
        c.sv.aim_record_key(key, s.history_x[j + 1], s.history_y[j + 1]);
    float xa = x0 - 160, xb = x1 - 160, ya = 120 - y0, yb = 120 - y1;
    // A screen-long line is drawn far beyond both edges so that it still spans a wider picture.
    if (wd >= 300 && matched_y) {
        xa = -4000;
        xb = 4000;
    }
    if (ht >= 200 && matched_x) {
        ya = 4000;
        yb = -4000;
    }
    const u32 l = LineArea + ((s.line_ring % 4) * 32 + s.line_count) * 192;
    c.emit(l + 0x00, 0x6400000C, key);
    c.emit(l + 0x08, 0x02020005, 0);
    c.emit(l + 0x10, 0xDA380002, LineIdentity);
    c.emit(l + 0x18, 0x01004008, l + 0x60);
    c.emit(l + 0x20, 0x06000204, 0x00040600);
    c.emit(l + 0x28, 0xD8380002, 0x00000040);
    c.emit(l + 0x30, 0x6400000D, 1);
    c.emit(l + 0x38, 0xDF000000, 0);
    // Stored after the block's end command, so it isn't run; the undo rule reads it back from
    // here.
    c.emit(l + 0x40, w.w0, w.w1);
    const float corners[4][2] = {{xa, ya}, {xa, yb}, {xb, yb}, {xb, ya}};
    for (u32 i = 0; i < 4; i++) {
        // The mask gives the 16-bit two's complement: -4000 becomes 0xF060.
        const u32 vx = static_cast<u32>(round_away(corners[i][0])) & 0xFFFF;
        const u32 vy = static_cast<u32>(round_away(corners[i][1])) & 0xFFFF;
        c.emit(l + 0x60 + 16 * i, vx << 16 | vy, 0);
        c.emit(l + 0x68 + 16 * i, 0, 0xFFFFFFFF);
    }
    s.line_count++;
    s.line_blocks.push_back({l, best});
    c.patch(a, {0xDE000000, l});
    return true;
}

// Only collects the rectangle and its edges; align_hud_pieces handles the gathered group later. A
// full table is handed over first, so no piece is dropped.
void Walk::hud_piece(u32 a, const CommandWords& w, u32 count) {
    if (!widened || !s.hud_projection_active || s.menu_overlay_loaded) return;
    if (s.hud_piece_count >= 256) align_hud_pieces(c);
    s.hud_pieces[s.hud_piece_count++] = {
        a, count, (w.w1 >> 12) & 0xFFF, w.w1 & 0xFFF, (w.w0 >> 12) & 0xFFF, w.w0 & 0xFFF, c.owner};
}

} // namespace

void walk_display_list(HookContext& c, u32 address, int depth, bool widened, bool main_path) {
    // The game submitted this list again: what earlier calls wrote into it goes
    // back first, so the rules below see the game's own commands.
    c.settle(address);
    // Restored at the end, so pieces found after a nested call are again credited to the outer
    // list.
    const u32 outer = c.owner;
    c.owner = address;
    c.chain.push_back(address);
    Walk(c, depth, widened, main_path).run(address);
    c.chain.pop_back();
    c.owner = outer;
}

} // namespace kvn::dl
