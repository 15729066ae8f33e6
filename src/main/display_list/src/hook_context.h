#pragma once
// What every piece of the hook works through during one call: the state, the
// services, and a bounded view of the RDRAM window. Writes into the game's
// memory go through patch(), which journals them for the undo step; writes
// into the hook's own scratch megabyte go through emit().
#include <cstdint>
#include <cstring>
#include <vector>

#include "kvn/display_list/hook_services.h"
#include "kvn/display_list/hook_state.h"

namespace kvn::dl {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s16 = std::int16_t;
using s32 = std::int32_t;

// The hook's scratch areas in the top megabyte.
constexpr u32 ScratchBegin = 0x80700000, ScratchEnd = 0x80800000;
constexpr u32 TagArea = 0x80700000, BandCopyArea = 0x80740000, HudPieceArea = 0x807A0000, QuadArea = 0x807F0000,
              PrologueArea = 0x807F2000, LetterboxArea = 0x807F3000, KnownListArea = 0x807F4000,
              KnownListVertices = 0x807F4200, LineIdentity = 0x807F5000, LineArea = 0x807F5040,
              OverlayArea = 0x807FC000;
constexpr u32 TagBlocksPerRing = 1638, BandCopiesPerRing = 8, HudPiecesPerRing = 640, LinesPerRing = 32;
// Four rings of 32 crosshair-line blocks of 192 bytes, then eight overlay call
// lists of 48 bytes. The overlay lists once sat inside ring 3's line blocks, so
// a frame with eleven or more crosshair lines and a mod overlay wrote one over
// the other.
constexpr u32 LineAreaEnd = LineArea + 4 * LinesPerRing * 192;
constexpr u32 OverlaySlots = 8, OverlayAreaEnd = OverlayArea + OverlaySlots * 48;
static_assert(LineAreaEnd <= OverlayArea && OverlayAreaEnd <= ScratchEnd);
constexpr u32 HudProjection = 0x802C3AE0;

// The renderer's hook command: a no-op carrying its 24-bit value, enabling
// extended commands with opcode 0x64.
constexpr u32 ExtEnableW0 = 0xE0000000 | 0x51A7C3, ExtEnableW1 = 0x10000064;

// Each walk handles at most this many commands, and a frame's walks together
// this many: a list tree that fans out below the depth limit still ends.
constexpr u32 WalkCommandLimit = 200000;
constexpr u64 FrameCommandLimit = 2000000;
constexpr int MaxDepth = 10;
// Journal entries kept at once; a rewrite that cannot be journalled is not made.
constexpr std::size_t JournalLimit = 1u << 20;
// A list that no call has walked for this many calls is no longer submitted, so
// no renderer reads it: its writes are put back. The hook's block rings hold as
// many frames.
constexpr std::uint64_t JournalAge = 4;

// Console RAM from guest 0x80000000, 32-bit words in host order (a byte at
// guest A lives at offset (A ^ 3), a halfword at (A ^ 2)). Outside the window
// reads give 0 and writes are dropped.
class GuestMemory {
public:
    GuestMemory(u8* b, u32 s) : base(b), size(b != nullptr ? (s & ~7u) : 0) {}
    bool contains(u32 address, u32 length) const {
        const u32 o = address - 0x80000000u;
        return o <= size && length <= size - o;
    }
    u32 read32(u32 a) const {
        a &= ~3u;
        if (!contains(a, 4)) return 0;
        u32 v;
        std::memcpy(&v, base + (a - 0x80000000u), 4);
        return v;
    }
    u16 read16(u32 a) const {
        a &= ~1u;
        if (!contains(a, 2)) return 0;
        u16 v;
        std::memcpy(&v, base + ((a - 0x80000000u) ^ 2), 2);
        return v;
    }
    bool write32(u32 a, u32 v) const {
        a &= ~3u;
        if (!contains(a, 4)) return false;
        std::memcpy(base + (a - 0x80000000u), &v, 4);
        return true;
    }
    bool read(u32 a, CommandWords& c) const {
        if ((a & 7) != 0 || !contains(a, 8)) return false;
        std::memcpy(&c.w0, base + (a - 0x80000000u), 4);
        std::memcpy(&c.w1, base + (a - 0x80000000u) + 4, 4);
        return true;
    }
    CommandWords command(u32 a) const {
        CommandWords c;
        read(a, c);
        return c;
    }

private:
    u8* base;
    u32 size;
};

struct HookContext {
    DisplayListHookState& st;
    const DisplayListServices& sv;
    u8* rdram;
    GuestMemory mem;
    // List start addresses of the walks now running, outermost first.
    std::vector<u32> chain;
    // The list whose walk the rewrites belong to; 0 outside any walk.
    u32 owner = 0;

    HookContext(DisplayListHookState& s, const DisplayListServices& v, u8* r)
        : st(s), sv(v), rdram(r), mem(r, v.rdram_size) {}

    static bool scratch(u32 a) { return a >= ScratchBegin && a < ScratchEnd; }
    // Puts back what earlier calls wrote while walking `list`, where the game
    // has not written since; this call's own writes stay.
    void settle(u32 list) {
        const auto it = st.journal.find(list);
        if (it == st.journal.end() || it->second.call == st.call_number) return;
        restore(mem, it->second.entries);
        st.journal_size -= it->second.entries.size();
        st.journal.erase(it);
    }
    // Backwards, so a command written twice gets its first words back.
    static void restore(const GuestMemory& m, const std::vector<JournalEntry>& entries) {
        for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
            CommandWords now;
            if (!m.read(e->address, now) || !(now == e->after)) continue;
            m.write32(e->address, e->before.w0);
            m.write32(e->address + 4, e->before.w1);
        }
    }
    // Rewrites a command where the game's list lies, journalled under the list
    // being walked (`owner`); false when it is outside the window or the
    // journal is full, and then nothing is written.
    bool patch(u32 a, CommandWords c) {
        CommandWords before;
        if (!mem.read(a, before)) return false;
        if (before == c) return true;
        if (!scratch(a)) {
            if (st.journal_size >= JournalLimit) return false;
            settle(owner);
            ListJournal& j = st.journal[owner];
            j.call = st.call_number;
            j.entries.push_back({a, before, c, st.journal_sequence++});
            st.journal_size++;
        }
        mem.write32(a, c.w0);
        mem.write32(a + 4, c.w1);
        return true;
    }
    bool patch_word(u32 a, u32 v) {
        const u32 at = a & ~7u;
        CommandWords c = mem.command(at);
        if ((a & 4) != 0)
            c.w1 = v;
        else
            c.w0 = v;
        return patch(at, c);
    }
    // Writes into the hook's own blocks.
    void emit(u32 a, u32 w0, u32 w1) const {
        mem.write32(a, w0);
        mem.write32(a + 4, w1);
    }
    FILE* warn_out() const { return sv.warn_out != nullptr ? sv.warn_out : stderr; }
    FILE* dump_out() const { return sv.dump_out != nullptr ? sv.dump_out : stdout; }
    void aim_log(const std::string& line) const {
        if (sv.aim_log) sv.aim_log(line);
    }
    u32 pack_reticle_key(u32 slot, float x, float y) const {
        return sv.pack_reticle_key ? sv.pack_reticle_key(slot, x, y) : 0;
    }
    float widening() const { return st.widening; }

    // A command's address: bit 31 clear is a segment address.
    u32 resolve(u32 a) const {
        if ((a & 0x80000000u) != 0) return a;
        return ((st.segments[(a >> 24) & 0xF] + a) & 0xFFFFFF) | 0x80000000u;
    }
};

// The parts of the hook, one file each.
void walk_display_list(HookContext& c, u32 address, int depth, bool widened, bool main_path);
void align_hud_pieces(HookContext& c);

// Overlay drawing: the lists written into the scratch areas.
void emit_letterbox_list(HookContext& c, u32 at);
bool wrap_hud_piece(HookContext& c, u32 start, u32 count, u32 origin, u32 offset);
// Appends the n-command template at `source` to `out` drawing lines first ..
// first + count - 1 of the image at base; rect is the texture rectangle's index.
void emit_image_strip(HookContext& c, u32 out, u32 source, u32 n, u32 rect, u32 base, u32 first, u32 count, s32 adjust);
u32 emit_overlay_call(HookContext& c, u32 list);

// The known-list rule: true when the list at target was extended and the
// extension written.
bool extend_known_list(HookContext& c, u32 target);
u64 fnv1a_words(const GuestMemory& m, u32 address, u32 words);

// Diagnostics.
void read_diagnostics_settings(HookContext& c);
void dump_frame_header(HookContext& c, u32 list, bool widened);
void dump_command(HookContext& c, u32 a, int depth, CommandWords w);
std::int32_t parse_diag_interval(const char* value, bool& fell_back);

} // namespace kvn::dl
