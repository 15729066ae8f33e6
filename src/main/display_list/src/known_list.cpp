// One list of the game's (told apart by its FNV-1a value, a build setting) is
// followed by two side walls that continue its scene beyond the 4:3 picture.
#include "hook_context.h"
#include "kvn/display_list/hook.h"

namespace kvn::dl {

namespace {

// Recognises one display list by its content and builds an extended version in a scratch area: a
// call to the original, then two batches of wall triangles, each preceded by 14 commands copied
// from that list to set up drawing. extend_known_list returns true once the scratch list and its
// vertices are written, and the walker then points the call there.
struct WallVertex {
    s16 x, y, z, s, t;
    u32 rgba;
};
constexpr u32 Dark = 0x00141EFF, Light = 0x001E28FF;
constexpr WallVertex Walls[20] = {
    {-450, 0, -300, -1024, 0, Dark},       {-450, 0, 300, -9960, 0, Dark},        {-450, 100, 300, -9960, 4096, Light},
    {-450, 100, -300, -1024, 4096, Light}, {450, 0, -300, 3072, 0, Dark},         {450, 0, 300, 12008, 0, Dark},
    {450, 100, 300, 12008, 4096, Light},   {450, 100, -300, 3072, 4096, Light},   {-450, 100, -300, -1024, 4096, Light},
    {-450, 100, 300, -9960, 4096, Light},  {-450, 200, 300, -9960, 8192, Light},  {-450, 200, -300, -1024, 8192, Light},
    {-450, 300, 300, -9960, 12288, Dark},  {-450, 300, -300, -1024, 12288, Dark}, {450, 100, -300, 3072, 4096, Light},
    {450, 100, 300, 12008, 4096, Light},   {450, 200, 300, 12008, 8192, Light},   {450, 200, -300, 3072, 8192, Light},
    {450, 300, 300, 12008, 12288, Dark},   {450, 300, -300, 3072, 12288, Dark},
};

// The casts through u16 stop a negative low half from spreading into the high one: pair(-450, 100)
// is 0xFE3E0064.
u32 pair(s16 high, s16 low) { return static_cast<u32>(static_cast<u16>(high)) << 16 | static_cast<u16>(low); }

} // namespace

// Hashes whole 32-bit words, not bytes, so the result differs from a bytewise FNV-1a of the same
// memory.
u64 fnv1a_words(const GuestMemory& m, u32 address, u32 words) {
    u64 h = 0xCBF29CE484222325ull;
    for (u32 i = 0; i < words; i++) {
        h ^= m.read32(address + 4 * i);
        h *= 0x100000001B3ull;
    }
    return h;
}

bool extend_known_list(HookContext& c, u32 target) {
    const u64 known = known_list_fnv();
    // A setting of 0 turns the feature off. The size 0x880 is the 544 words hashed below.
    if (known == 0 || !c.mem.contains(target, 0x880)) return false;
    // Checking the first and last command is cheap and spares most lists the full hash.
    if (c.mem.read32(target) != 0xFD100000 || c.mem.read32(target + 0x878) != 0xDF000000) return false;
    if (fnv1a_words(c.mem, target, 544) != known) return false;

    u32 at = KnownListArea;
    const auto put = [&](u32 w0, u32 w1) {
        c.emit(at, w0, w1);
        at += 8;
    };
    const auto copy = [&](u32 from, u32 count) {
        for (u32 i = 0; i < count; i++) {
            const CommandWords w = c.mem.command(from + 8 * i);
            put(w.w0, w.w1);
        }
    };
    put(0xDE000000, target);
    copy(target + 0x7B8, 14);
    // Loads 8 vertices; the second load takes 12 from 0x80 on, which is 8 * 16 bytes further,
    // making up the 20 in Walls.
    put(0x01008010, KnownListVertices);
    put(0x06000604, 0x00000402);
    put(0x06080C0E, 0x00080A0C);
    copy(target + 0x4B8, 14);
    put(0x0100C018, KnownListVertices + 0x80);
    put(0x06000604, 0x00000402);
    put(0x06060A08, 0x00060804);
    put(0x060C1012, 0x000C0E10);
    put(0x06121416, 0x00121014);
    put(0xDF000000, 0);
    for (u32 i = 0; i < 20; i++) {
        const WallVertex& v = Walls[i];
        const u32 a = KnownListVertices + 16 * i;
        c.mem.write32(a, pair(v.x, v.y));
        // The low half is the vertex's unused flag field.
        c.mem.write32(a + 4, pair(v.z, 0));
        c.mem.write32(a + 8, pair(v.s, v.t));
        c.mem.write32(a + 12, v.rgba);
    }
    return true;
}

} // namespace kvn::dl
