// Out-of-range requests that the interpreter bounds instead of following.
#include "rig.h"

namespace Prismo::test {
namespace {

// Feeds the interpreter addresses, indices and counts beyond its memory window and tables, and
// checks that each request is clamped, ignored or read as zeros while the walk carries on. Some
// cases go through display lists; others call the RSP or RDP directly to reach arguments that are
// awkward to encode. Several calls have no expectation of their own: returning without touching
// foreign memory is what they test, so running under a memory checker makes them stricter.
TEST(PrismoBounds, ThirtyOneBitAddressesBeyondTheWindowReadZeros) {
    Rig rig(GBIFamily::F3DEX2, 1 << 20);
    rig.state->setExtendedAddresses(true);
    // A vertex load, a matrix and a viewport far past the 1 MiB window.
    ListWriter(rig, 0x8000)
        .add(0xDC080008, 0x80F00000)
        .add(0xDA380003, 0x80F00040)
        .add(0x01000000 | (4 << 12) | (4 << 1), 0x80F00100)
        .add(0xDF000000, 0);
    rig.run(0x8000);
    const DrawData& d = rig.data();
    // The load is not dropped: four vertices are stored, with zeros for the data that cannot be
    // read, so later slot references still resolve.
    ASSERT_EQ(d.vertexCount(), 4u);
    EXPECT_FLOAT_EQ(d.posVector[0], 0.0f);
    EXPECT_EQ(rig.state->rsp->fromSegmentedMasked(0x80F00104), 0x00F00104u); // no 8-byte alignment
}

TEST(PrismoBounds, TexturesAndBackgroundsAtTheEndOfTheWindow) {
    Rig rig(GBIFamily::S2DEX2, 1 << 20);
    RDP& rdp = *rig.state->rdp;
    rdp.setColorImage(0, 2, 320, 0x10000);
    // The image starts 16 bytes before the end of the 1 MiB window, so each of the three loads
    // below runs past it after eight 16-bit texels.
    rdp.setTextureImage(0, 2, 1024, 0xFFFF0);
    rdp.setTile(7, 0, 2, 256, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.loadTile(7, 0, 0, 1023 << 2, 1023 << 2);
    rdp.loadBlock(7, 0, 0, 2047, 2048);
    rdp.loadTLUT(7, 0, 0, 1023 << 2, 1023 << 2);
    rdp.setTile(0, 0, 2, 256, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.texRect(0, 0, 64, 64, 0, 0, 0, 1024, 1024, false);
    u64 hash;
    rdp.hashTileRegion(7, 0, 0, 1023 << 2, 1023 << 2, 2, 0, 0, 0, hash);
    // Loads are recorded first and replayed here, so this is where the out-of-range reads would
    // happen.
    rig.state->fullSync();
    EXPECT_EQ(rig.submitted().drawData.loadOperations.size(), 3u);
}

// The override table has two slots, so index 2 must enable neither. Vertices 300 and 256 lie past
// the last slot, 255, and an unchanged cursor means no branch was taken. A light count of 40 is
// limited to 7.
TEST(PrismoBounds, OverrideSlotsAndBranchVerticesOutsideTheirTables) {
    Rig rig(GBIFamily::F3DZEX2);
    RSP& rsp = *rig.state->rsp;
    rsp.setVertexArrayOverride(true, 2, 0x1000, 0x2000);
    EXPECT_FALSE(rsp.vertexArrayOverrideEnabled[0] || rsp.vertexArrayOverrideEnabled[1]);
    const u8* cursor = rig.ram.data() + 0x8000;
    const u8* before = cursor;
    rsp.branchZ(0x9000, 300, 0xFFFFFFFF, cursor);
    rsp.branchW(0x9000, 256, 0xFFFFFFFF, cursor);
    EXPECT_EQ(cursor, before);
    rsp.modifyVertex(256, 16, 0);
    rsp.setLight(8, 0x1000);
    rsp.setLightColor(9, 0xFFFFFFFF);
    rsp.setLightCount(40);
    EXPECT_EQ(rsp.lightCount, 7);
}

// A draw call has to belong to a framebuffer pair, so one is opened even though no colour image
// was ever set.
TEST(PrismoBounds, DrawsBeforeAnyColourImageLandInAPair) {
    Rig rig;
    rig.state->rdp->fillRect(0, 0, 16, 16);
    rig.state->flush();
    EXPECT_EQ(rig.current().fbPairCount, 1u);
    EXPECT_EQ(rig.current().drawCallCount, 1u);
}

// Zero is a legal RDRAM address and must not be read as "no microcode". Text and data entries hash
// the same bytes at different lengths, 0x300 and 0x100, and both name the one descriptor that
// should be found.
TEST(PrismoBounds, MicrocodeAtAddressZeroIsDetected) {
    Rig rig;
    // A microcode whose text and data both start at RDRAM address 0.
    std::mt19937 rng(5);
    for (u32 i = 0; i < 0x400; i++) rig.ram[i] = static_cast<u8>(rng());
    GBIDescriptor f3dex;
    f3dex.family = GBIFamily::F3DEX;
    MicrocodeDatabase db;
    db.text.push_back({0x300, XXH3_64bits(rig.ram.data(), 0x300), {&f3dex}});
    db.data.push_back({0x100, XXH3_64bits(rig.ram.data(), 0x100), {&f3dex}});
    InterpreterDesc desc;
    desc.rdram = rig.ram.data();
    desc.rdramSize = static_cast<u32>(rig.ram.size());
    desc.microcode = &db;
    Interpreter interpreter(desc);
    interpreter.beginTask(0, 0);
    ASSERT_NE(interpreter.processor().currentGBI, nullptr);
    EXPECT_EQ(interpreter.processor().currentGBI->family, GBIFamily::F3DEX);
}

// The sid 0x40 is a byte offset, 0x40 / 4 = 16, past the four status words. With no stored status
// to compare against, the load cannot be skipped, so two runs record two loads.
TEST(PrismoBounds, ObjectStatusIndicesOutsideTheTableLoadEveryTime) {
    Rig rig(GBIFamily::S2DEX2);
    const u32 Object = 0x30000;
    rig.w32(Object + 0, 0x34);
    rig.w32(Object + 4, 0x40000);
    rig.w16(Object + 10, 31);
    rig.w16(Object + 12, 3);
    rig.w16(Object + 14, 0x40); // status word 16 of 4
    for (int i = 0; i < 2; i++) {
        ListWriter(rig, 0x20000).add(0x05000017, Object).add(0xDF000000, 0);
        rig.run(0x20000);
    }
    EXPECT_EQ(rig.data().loadOperations.size(), 2u);
}

// The 0xE4 command draws when the half commands that complete it follow. The second one is
// followed by a fill colour instead, so it draws nothing, and that fill colour must still run: the
// value 5 shows that looking ahead did not swallow it.
TEST(PrismoS2DEX, HalfZeroStartsATextureRectangleOnlyBeforeHalfOne) {
    Rig rig(GBIFamily::S2DEX);
    ListWriter(rig, 0x20000)
        .add(0xFF100000 | 319, 0x100000)
        .add(0xB1000000, 0x08)                 // object render mode
        .add(0xE4000000 | (64u << 12) | 64, 0) // texture rectangle through the half commands
        .add(0xB4000000, 0)
        .add(0xB3000000, (1024u << 16) | 1024)
        .add(0xE4000000 | (32u << 12) | 32, 0) // not followed by half one: nothing
        .add(0xF7000000, 5)
        .add(0xB8000000, 0);
    rig.run(0x20000);
    rig.state->flush();
    EXPECT_EQ(rig.current().drawCallCount, 1u);
    EXPECT_EQ(rig.state->rsp->objRenderMode, 8u);
    EXPECT_EQ(rig.state->rdp->fillColorStack[0], 5u);
}

} // namespace
} // namespace Prismo::test
