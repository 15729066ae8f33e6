// Command tables of the F3DEX generation.
//   F3DEX  G_VTX 0x04: w0 count 10-15, first 17-23; G_TRI1 0xBF: w1 17-23, 9-15, 1-7 (index x 2)
//   F3DEX2 G_VTX 0x01: w0 count 12-19, end (first + count) 1-7; G_TRI1 0x05: w0 17-23, 9-15, 1-7
//          G_MTX 0xDA: w0 0-7 parameters (push bit inverted); G_POPMTX 0xD8: w1 bytes of 64-byte matrices
#include "command.h"
#include "command_tables.h"
#include "handlers.h"
#include "interpreter/display_list_processor.h"
#include "interpreter/gbi.h"
#include "interpreter/state.h"

namespace Prismo {

using cmd::bits;
using cmd::w0;
using cmd::w1;

namespace {

void f3dex2Reset(State& s) { s.rsp->setClipRatio(2); }

// The count is not stored less one as in F3D. With w0 = 0x04041000 the fields give four vertices
// starting at slot 2.
void f3dexVtx(State& s, const u8*& c) {
    const u32 a = w0(c);
    s.rsp->setVertex(w1(c), bits(a, 10, 6), bits(a, 17, 7));
}
// Same split as the F3D quadrilateral, along the diagonal of the first and third index. Reading
// seven bits from bit 1 of a byte halves it, which undoes the x 2 scale of the indices.
void f3dexQuad(State& s, const u8*& c) {
    const u32 b = w1(c);
    s.rsp->drawTrianglePair(bits(b, 25, 7), bits(b, 17, 7), bits(b, 9, 7), bits(b, 25, 7), bits(b, 9, 7),
                            bits(b, 1, 7));
}
void f3dexTri1(State& s, const u8*& c) {
    const u32 b = w1(c);
    s.rsp->drawTriangle(bits(b, 17, 7), bits(b, 9, 7), bits(b, 1, 7));
}

// The command names the slot after the last vertex, so the first is found by subtraction: count 4
// and end 6 load slots 2-5.
void f3dex2Vtx(State& s, const u8*& c) {
    const u32 a = w0(c);
    const u32 n = bits(a, 12, 8), end = bits(a, 1, 7);
    // An end below the count would start before slot 0: nothing is loaded.
    if (end < n) return;
    s.rsp->setVertex(w1(c), n, end - n);
}
void f3dex2Tri1(State& s, const u8*& c) {
    const u32 a = w0(c);
    s.rsp->drawTriangle(bits(a, 17, 7), bits(a, 9, 7), bits(a, 1, 7));
}
// Acts on parameter 1 alone, and then just for a family whose variantFlags[3] is set; with no
// processor or no detected family it does nothing.
void f3dex2Special1(State& s, const u8*& c) {
    const GBI* g = s.external.processor != nullptr ? s.external.processor->currentGBI : nullptr;
    if (bits(w0(c), 0, 8) == 1 && g != nullptr && g->variantFlags[3] != 0) s.rsp->updateModelViewProjection();
}
void f3dex2Texture(State& s, const u8*& c) {
    const u32 a = w0(c), b = w1(c);
    s.rsp->setTexture(bits(a, 8, 3), bits(a, 11, 3), bits(a, 1, 7), bits(b, 16, 16), bits(b, 0, 16));
}
// w1 is a size in bytes and a matrix takes 64, so a value of 128 pops two.
void f3dex2PopMtx(State& s, const u8*& c) { s.rsp->popMatrix(w1(c) >> 6); }
void f3dex2GeometryMode(State& s, const u8*& c) { s.rsp->modifyGeometryMode(bits(w0(c), 0, 24), w1(c)); }
// The list stores the push bit inverted; the XOR with mtxPushBit turns it round before loadMatrix
// sees the parameters.
void f3dex2Mtx(State& s, const u8*& c) { s.rsp->loadMatrix(w1(c), bits(w0(c), 0, 8) ^ s.rsp->mtxPushBit); }
void f3dex2MoveMem(State& s, const u8*& c) {
    const u32 a = w0(c), b = w1(c);
    switch (bits(a, 0, 8)) {
    case 8: s.rsp->setViewport(b); break;
    case 10: {
        // The field counts units of 8 bytes, and the records are 24 bytes long. A field of 3 gives
        // offset 24 and k = 1, the second look-at vector; a field of 6 gives offset 48 and k = 2,
        // light 0.
        const u32 offset = (8 * bits(a, 8, 8)) & 0xFF;
        const u32 k = offset / 24;
        // True for offsets below 48, the two look-at records. In the other branch k is at least 2,
        // so k - 2 cannot wrap.
        if ((offset & 0xF0) < 0x30)
            s.rsp->setLookAt(k != 0, b);
        else
            s.rsp->setLight(k - 2, b);
        break;
    }
    case 14: s.rsp->forceMatrix(b); break;
    default: break;
    }
}
// Uses the half word kept in the state, so the command that sets it has to come earlier in the
// list.
void zex2BranchW(State& s, const u8*& c) { s.rsp->branchW(s.rdpHalf1, bits(w0(c), 1, 7), w1(c), c); }

} // namespace

// Compared with the F3D set, projection and push trade the bits 0x1 and 0x4, and TextureEnable is
// 0 because this encoding has no such geometry mode bit.
void setF3DEX2Constants(GBI& g) {
    g.constants = {{GBIConstant::MtxModelView, 0},  {GBIConstant::MtxProjection, 0x4},
                   {GBIConstant::MtxMul, 0},        {GBIConstant::MtxLoad, 0x2},
                   {GBIConstant::MtxNoPush, 0},     {GBIConstant::MtxPush, 0x1},
                   {GBIConstant::TextureEnable, 0}, {GBIConstant::ShadingSmooth, 0x200000},
                   {GBIConstant::CullFront, 0x200}, {GBIConstant::CullBack, 0x400},
                   {GBIConstant::CullBoth, 0x600}};
}

// Unlike F3D, the reset also runs when a list loads this microcode, so look-at vectors and fog
// return to their defaults in mid-list as well.
void setupF3DEX(GBI& g) {
    using namespace handlers;
    setF3DConstants(g);
    g.resetFromTask = &f3dReset;
    g.resetFromLoad = &f3dReset;
    g.handlers[0x00] = &extensionProbe;
    g.handlers[0x01] = &f3dMtx;
    g.handlers[0x03] = &f3dMoveMem;
    g.handlers[0x04] = &f3dexVtx;
    g.handlers[0x06] = &dl;
    g.handlers[0x09] = &noop;
    g.handlers[0xAF] = &loadUCode;
    g.handlers[0xB0] = &branchZ;
    g.handlers[0xB1] = &tri2;
    g.handlers[0xB2] = &modifyVertex;
    g.handlers[0xB3] = &rdpHalf2;
    g.handlers[0xB4] = &rdpHalf1;
    g.handlers[0xB5] = &f3dexQuad;
    g.handlers[0xB6] = &f3dClearGeometryMode;
    g.handlers[0xB7] = &f3dSetGeometryMode;
    g.handlers[0xB8] = &endDL;
    g.handlers[0xB9] = &f3dSetOtherModeL;
    g.handlers[0xBA] = &f3dSetOtherModeH;
    g.handlers[0xBB] = &f3dTexture;
    g.handlers[0xBC] = &f3dMoveWord;
    g.handlers[0xBD] = &f3dPopMtx;
    g.handlers[0xBE] = &noop;
    g.handlers[0xBF] = &f3dexTri1;
    g.handlers[0xC0] = &noop;
    setImageCommands(g);
}

// The extension probe sits at 0xE0 here, not at 0x00 as in the F3D and F3DEX tables. An opcode
// without an assignment keeps what the table already held.
void setupF3DEX2(GBI& g) {
    using namespace handlers;
    setF3DEX2Constants(g);
    g.resetFromTask = &f3dex2Reset;
    g.resetFromLoad = &f3dex2Reset;
    g.handlers[0x01] = &f3dex2Vtx;
    g.handlers[0x02] = &modifyVertex;
    g.handlers[0x03] = &noop;
    g.handlers[0x04] = &branchZ;
    g.handlers[0x05] = &f3dex2Tri1;
    // Both opcodes need the very same handler pointer: the list walk compares against
    // handlers::tri2 to decide whether a triangle run goes on, so a wrapper here would end the run
    // at each command.
    g.handlers[0x06] = &tri2;
    g.handlers[0x07] = &tri2;
    g.handlers[0x08] = &noop;
    g.handlers[0xD5] = &f3dex2Special1;
    g.handlers[0xD6] = &noop;
    g.handlers[0xD7] = &f3dex2Texture;
    g.handlers[0xD8] = &f3dex2PopMtx;
    g.handlers[0xD9] = &f3dex2GeometryMode;
    g.handlers[0xDA] = &f3dex2Mtx;
    g.handlers[0xDB] = &f3dex2MoveWord;
    g.handlers[0xDC] = &f3dex2MoveMem;
    g.handlers[0xDD] = &loadUCode;
    g.handlers[0xDE] = &dl;
    g.handlers[0xDF] = &endDL;
    g.handlers[0xE0] = &extensionProbe;
    g.handlers[0xE1] = &rdpHalf1;
    g.handlers[0xE2] = &f3dex2SetOtherModeL;
    g.handlers[0xE3] = &f3dex2SetOtherModeH;
    g.handlers[0xEF] = &f3dex2RDPSetOtherMode;
    g.handlers[0xF1] = &rdpHalf2;
    setImageCommands(g);
}

void setupF3DZEX2(GBI& g) {
    setupF3DEX2(g);
    // Replaces the branchZ that setupF3DEX2 has just stored, so it must come after that call.
    g.handlers[0x04] = &zex2BranchW;
}

void setupL3DEX2(GBI& g) {
    setupF3DEX2(g);
    g.handlers[0x08] = &handlers::noop;
}

} // namespace Prismo
