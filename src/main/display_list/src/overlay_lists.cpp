// The command lists the hook writes into its scratch areas: letterbox bars,
// HUD piece wrappers, image strips and the mod overlay call.
#include "hook_context.h"

namespace kvn::dl {

// Writes small command lists into rotating scratch slots and patches the game's list to reach
// them. The letterbox and overlay lists take the place of the command that ends the frame, so they
// carry their own full sync and end, while a HUD wrapper is called and returns. Slots are reused
// in turn, so a list written shortly before stays intact for a while.
void emit_letterbox_list(HookContext& c, u32 at) {
    DisplayListHookState& s = c.st;
    const u32 list = LetterboxArea + (s.letterbox_slot % 8) * 64;
    s.letterbox_slot = (s.letterbox_slot + 1) % 8;
    const CommandWords commands[8] = {
        {0xE3000A01, 0x00300000}, s.first_color_image,      {0xED000000, 0x005003C0}, {0xF7000000, 0x00010001},
        {0xF64FC01C, 0x00000000}, {0xF64FC3BC, 0x000003A0}, {0xE9000000, 0},          {0xDF000000, 0},
    };
    for (u32 i = 0; i < 8; i++) c.emit(list + 8 * i, commands[i].w0, commands[i].w1);
    c.patch(at, {0xDE010000, list});
}

// Moves 1 to 6 commands into a block that sets an origin and offset around them. Returns false,
// with nothing changed, when the ring is full, the count is out of range or a command can't be
// read.
bool wrap_hud_piece(HookContext& c, u32 start, u32 count, u32 origin, u32 offset) {
    DisplayListHookState& s = c.st;
    if (s.hud_piece_blocks >= HudPiecesPerRing || count < 1 || count > 6) return false;
    CommandWords moved[6];
    for (u32 i = 0; i < count; i++)
        if (!c.mem.read(start + 8 * i, moved[i])) return false;
    const u32 block = HudPieceArea + (s.hud_piece_ring % 4) * 0x14000 + s.hud_piece_blocks * 0x80;
    s.hud_piece_blocks++;
    origin &= 0xFFF;
    offset &= 0xFFFF;
    // Built whole before the piece is replaced, so the block always holds the
    // game's commands that the undo rule copies back.
    CommandWords w[16];
    // Six commands come before the moved ones, so these start at 6 * 8 = 0x30, where the walker's
    // undo rule looks. With 6 moved and 4 closing commands, the 16 entries are exactly full.
    u32 n = 0;
    w[n++] = {ExtEnableW0, ExtEnableW1};
    w[n++] = {0x64000017, 0};
    w[n++] = {0x64000005, 0x01000000};
    w[n++] = {0x00000000, 0x000003C0};
    w[n++] = {0x64000006, origin | origin << 12};
    w[n++] = {offset << 16, offset << 16};
    for (u32 i = 0; i < count; i++) w[n++] = moved[i];
    w[n++] = {0x64000006, 0x00800800};
    w[n++] = {0, 0};
    w[n++] = {0x64000018, 0};
    w[n++] = {0xDF000000, 0};
    for (u32 i = 0; i < n; i++) c.emit(block + 8 * i, w[i].w0, w[i].w1);
    c.patch(start, {0xDE000000, block});
    for (u32 i = 1; i < count; i++) c.patch(start + 8 * i, {0, 0});
    return true;
}

// Copies a run of n commands, redirecting its image to row first (640 bytes a row) and its
// rectangle to the same screen row. Edges are in quarter pixels: first 232, count 6 and adjust -4
// give 928 to 948.
void emit_image_strip(HookContext& c, u32 out, u32 source, u32 n, u32 rect, u32 base, u32 first, u32 count,
                      s32 adjust) {
    for (u32 i = 0; i < n; i++) {
        CommandWords w = c.mem.command(source + 8 * i);
        if (i == 0) w.w1 = (base + first * 640) | 0x80000000u;
        if (i == rect) {
            w.w1 = (w.w1 & ~0xFFFu) | ((first * 4) & 0xFFF);
            w.w0 = (w.w0 & ~0xFFFu) |
                   (static_cast<u32>(static_cast<s32>(first * 4) + adjust + static_cast<s32>(count * 4)) & 0xFFF);
        }
        c.emit(out + 8 * i, w.w0, w.w1);
    }
}

// Returns the list's address; the caller must patch in the branch to it.
u32 emit_overlay_call(HookContext& c, u32 list) {
    DisplayListHookState& s = c.st;
    const u32 at = OverlayArea + (s.overlay_slot % OverlaySlots) * 48;
    s.overlay_slot = (s.overlay_slot + 1) % OverlaySlots;
    const CommandWords commands[6] = {
        {ExtEnableW0, ExtEnableW1},
        {0x6400002C, 1},
        {0xDE000000, list},
        {0x6400002C, 0},
        {0xE9000000, 0},
        {0xDF000000, 0},
    };
    for (u32 i = 0; i < 6; i++) c.emit(at + 8 * i, commands[i].w0, commands[i].w1);
    return at;
}

} // namespace kvn::dl
