// The known microcode builds and the prefix hashes that identify them.
#include <algorithm>
#include <mutex>

#include "interpreter/gbi.h"

namespace Prismo {

namespace {

constexpr GBIFamily F = GBIFamily::F3D;
constexpr GBIFamily EX = GBIFamily::F3DEX;
constexpr GBIFamily EX2 = GBIFamily::F3DEX2;
constexpr GBIFamily ZEX2 = GBIFamily::F3DZEX2;
constexpr GBIFamily S2 = GBIFamily::S2DEX2;
constexpr GBIFamily R0 = GBIFamily::RDPOnly;

// Variant flags: lite, NoN, Rej, H.
const GBIDescriptor F3DEX2_fifo_208{"F3DEX2.fifo 2.08", EX2, {0, 0, 0, 0}, 0};
// The tables below store the addresses of these descriptors and detection compares addresses, so a
// copy with equal fields would not match.
const GBIDescriptor F3DEX2_NoN_fifo_208{"F3DEX2.NoN.fifo 2.08", EX2, {0, 1, 0, 0}, 0};
const GBIDescriptor F3DEX2_fifo_205_Rej{"F3DEX2.fifo 2.05.Rej", EX2, {0, 0, 1, 0}, 0};
const GBIDescriptor F3DEX2_fifo_206_Rej{"F3DEX2.fifo 2.06.Rej", EX2, {0, 0, 1, 0}, 0};
const GBIDescriptor F3DZEX2_NoN_fifo_208J{"F3DZEX2.NoN.fifo 2.08J", ZEX2, {0, 1, 0, 0}, 1};
const GBIDescriptor S2DEX2_fifo_208{"S2DEX2.fifo 2.08", S2, {0, 0, 0, 0}, 0};
const GBIDescriptor F3D_20D_SDK20E{"2.0D, 04-01-96 (F3D SDK 2.0E)", F, {0, 0, 0, 0}, 0};
const GBIDescriptor F3DEX_096{"F3DEX 0.96", EX, {0, 0, 0, 0}, 0};
const GBIDescriptor F3DEX_100{"F3DEX 1.00", EX, {0, 0, 0, 0}, 0};
const GBIDescriptor S2D_20H{"2.0H, 02-12-97 (S2D)", R0, {0, 0, 0, 0}, 0};
const GBIDescriptor S2D_20H_Variant{"2.0H, 02-12-97 (S2D Variant)", R0, {0, 0, 0, 0}, 0};

// Rows may be listed in any order, since sortOnce arranges them before the first lookup.
MicrocodeDatabase makeBuiltin() {
    MicrocodeDatabase db;
    // Only the rows whose digests are known are entered; other builds are not detected.
    db.text = {
        {0x1390, 0xCF55FAE288BFE48DULL, {&F3DEX2_fifo_208}},
        {0x1390, 0x4C12DAE0534D7135ULL, {&F3DEX2_NoN_fifo_208}},
        {0x1630, 0x7502444D3DDBD4BFULL, {&F3DZEX2_NoN_fifo_208J}},
        {0x18C0, 0x9300F34F3B438634ULL, {&S2DEX2_fifo_208}},
        {0x1408, 0x9C0926F5E466BE70ULL, {&F3D_20D_SDK20E}},
        {0x13A0, 0x2DAE911B08F94FCFULL, {&F3DEX_096, &F3DEX_100}},
        {0x1188, 0x462D273E7C98CAC7ULL, {&F3DEX2_fifo_205_Rej, &F3DEX2_fifo_206_Rej}},
    };
    // The data row settles what the text row leaves open: the 0x13A0 text row lists both F3DEX
    // 0.96 and 1.00, and each of the two 0x800 data rows for them names just one.
    db.data = {
        {0x420, 0x3D4CAB9C82AD3772ULL, {&F3DEX2_fifo_208}},
        {0x420, 0x3BE3FAD9073FEB78ULL, {&F3DEX2_NoN_fifo_208}},
        {0x420, 0x6069A2803CB39E66ULL, {&F3DZEX2_NoN_fifo_208J}},
        {0x390, 0x50EF0DFBD3A8CD0FULL, {&S2DEX2_fifo_208}},
        {0x800, 0xEEB10D73400213B3ULL, {&F3D_20D_SDK20E}},
        {0x800, 0x1D53DE103B933358ULL, {&F3DEX_096}},
        {0x800, 0xCE617F2A645340F4ULL, {&F3DEX_100}},
        {0x410, 0x9AB5B5144A3BD300ULL, {&F3DEX2_fifo_205_Rej}},
        {0xFC0, 0xDC8A6B7535C3EC67ULL, {&S2D_20H, &S2D_20H_Variant}},
    };
    return db;
}

// One lock serves every database, because managers built without their own all sort the shared
// built-in one.
std::mutex g_sortMutex;

} // namespace

// The flag is tested under the lock, so a second manager waits for a running sort and then finds
// it done. Rows added after the first call are not sorted in.
void MicrocodeDatabase::sortOnce() {
    std::lock_guard<std::mutex> lock(g_sortMutex);
    if (sorted) return;
    const auto bySize = [](const MicrocodeDatabaseEntry& a, const MicrocodeDatabaseEntry& b) {
        return a.size < b.size;
    };
    // The stable sort keeps rows of equal size in their listed order, which decides the winner if
    // two of them match, as the last match is kept.
    std::stable_sort(text.begin(), text.end(), bySize);
    std::stable_sort(data.begin(), data.end(), bySize);
    sorted = true;
}

// Built on the first call and shared by all callers. The language makes this initialisation safe
// across threads.
MicrocodeDatabase& MicrocodeDatabase::builtin() {
    static MicrocodeDatabase db = makeBuiltin();
    return db;
}

} // namespace Prismo
