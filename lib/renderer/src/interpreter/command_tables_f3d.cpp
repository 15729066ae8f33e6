// Command tables of F3D and its three single-release variants.
//   G_VTX 0x04: w0 count - 1 20-23, first 16-19; w1 address
//   G_TRI1 0xBF: w1 bytes 2, 1, 0 are vertex index x 10
//   G_LINE3D 0xB5 is drawn as a quadrilateral of w1 bytes 3, 2, 1, 0 (x 10)
#include "command.h"
#include "command_tables.h"
#include "handlers.h"
#include "interpreter/gbi.h"
#include "interpreter/state.h"

namespace Prismo {

using cmd::bits;
using cmd::w0;
using cmd::w1;

namespace {

// The count is stored less one, so 1-16 vertices can be asked for. With w0 = 0x04320000 the fields
// are 3 and 2: four vertices starting at slot 2.
void f3dVtx(State& s, const u8*& c) {
    const u32 a = w0(c);
    s.rsp->setVertex(w1(c), bits(a, 20, 4) + 1, bits(a, 16, 4));
}

// Div is the scale the list applies to its vertex indices; with Div 10 a byte of 30 names vertex
// 3. The division truncates, so a byte that is no multiple of Div rounds down.
template <u32 Div>
void triByteForm(State& s, const u8*& c) {
    const u32 b = w1(c);
    s.rsp->drawTriangle(((b >> 16) & 0xFF) / Div, ((b >> 8) & 0xFF) / Div, (b & 0xFF) / Div);
}

template <u32 Div>
void quadByteForm(State& s, const u8*& c) {
    const u32 b = w1(c);
    const u32 v3 = ((b >> 24) & 0xFF) / Div, v2 = ((b >> 16) & 0xFF) / Div, v1 = ((b >> 8) & 0xFF) / Div,
              v0 = (b & 0xFF) / Div;
    // Splits the quadrilateral along the v3-v1 diagonal, which both triangles share.
    s.rsp->drawTrianglePair(v3, v2, v1, v3, v1, v0);
}

// Up to four triangles: number i takes two indices from byte i of w1 and the third from nibble i
// of w0. If the low byte of w1 is 0x21 and the low nibble of w0 is 3, the first is (1, 2, 3).
void tri4(State& s, const u8*& c) {
    const u32 a = w0(c), b = w1(c);
    if (b == 0) return;
    for (u32 i = 0; i < 4; i++) {
        const u32 byte = (b >> (8 * i)) & 0xFF;
        s.rsp->drawTriangle(byte & 0xF, byte >> 4, (a >> (4 * i)) & 0xF);
        // Stops once the bytes of w1 still to come are all zero; a zero byte with a nonzero one
        // above it is still drawn. The widening to u64 is needed because the last pass shifts by
        // 32.
        if ((static_cast<u64>(b) >> (8 * (i + 1))) == 0) break;
    }
}

void vtxColorIndexed(State& s, const u8*& c) {
    const u32 a = w0(c);
    s.rsp->setVertexColorIndexed(w1(c), bits(a, 20, 4) + 1, bits(a, 16, 4));
}
void vtxColorBase(State& s, const u8*& c) { s.rsp->setVertexColorBase(w1(c)); }

// Unlike f3dVtx, the count is stored as it is, without one subtracted, and the first slot is
// scaled by 5: a byte of 10 means slot 2.
void vtxStride5(State& s, const u8*& c) {
    const u32 a = w0(c);
    s.rsp->setVertex(w1(c), bits(a, 9, 7), bits(a, 16, 8) / 5);
}

// The first triangle lies in the low three bytes of w0, below the opcode, and the second in the
// low three of w1.
void tri2Stride5(State& s, const u8*& c) {
    const u32 a = w0(c), b = w1(c);
    s.rsp->drawTrianglePair(((a >> 16) & 0xFF) / 5, ((a >> 8) & 0xFF) / 5, (a & 0xFF) / 5, ((b >> 16) & 0xFF) / 5,
                            ((b >> 8) & 0xFF) / 5, (b & 0xFF) / 5);
}

} // namespace

void f3dReset(State& s) {
    const float x[3] = {0, 1, 0}, y[3] = {1, 0, 0};
    s.rsp->setLookAtVectors(x, y);
    s.rsp->setFog(256, 0);
}

// Zero entries name the absence of a bit: MtxMul is a matrix command without the 0x2 of MtxLoad.
// CullBoth is CullFront and CullBack combined.
void setF3DConstants(GBI& g) {
    g.constants = {
        {GBIConstant::MtxModelView, 0},    {GBIConstant::MtxProjection, 0x1},   {GBIConstant::MtxMul, 0},
        {GBIConstant::MtxLoad, 0x2},       {GBIConstant::MtxNoPush, 0},         {GBIConstant::MtxPush, 0x4},
        {GBIConstant::TextureEnable, 0x2}, {GBIConstant::ShadingSmooth, 0x200}, {GBIConstant::CullFront, 0x1000},
        {GBIConstant::CullBack, 0x2000},   {GBIConstant::CullBoth, 0x3000}};
}

void setImageCommands(GBI& g) {
    g.handlers[0xFF] = &handlers::setColorImage;
    g.handlers[0xFE] = &handlers::setDepthImage;
    g.handlers[0xFD] = &handlers::setTextureImage;
}

void setupF3D(GBI& g) {
    using namespace handlers;
    setF3DConstants(g);
    g.resetFromTask = &f3dReset;
    g.resetFromLoad = nullptr;
    g.handlers[0x00] = &extensionProbe;
    g.handlers[0x01] = &f3dMtx;
    g.handlers[0x03] = &f3dMoveMem;
    g.handlers[0x04] = &f3dVtx;
    g.handlers[0x06] = &dl;
    g.handlers[0x09] = &noop;
    g.handlers[0xB3] = &rdpHalf2;
    g.handlers[0xB4] = &rdpHalf1;
    g.handlers[0xB5] = &quadByteForm<10>;
    g.handlers[0xB6] = &f3dClearGeometryMode;
    g.handlers[0xB7] = &f3dSetGeometryMode;
    g.handlers[0xB8] = &endDL;
    g.handlers[0xB9] = &f3dSetOtherModeL;
    g.handlers[0xBA] = &f3dSetOtherModeH;
    g.handlers[0xBB] = &f3dTexture;
    g.handlers[0xBC] = &f3dMoveWord;
    g.handlers[0xBD] = &f3dPopMtx;
    g.handlers[0xBE] = &noop;
    g.handlers[0xBF] = &triByteForm<10>;
    g.handlers[0xC0] = &noop;
    setImageCommands(g);
}

// The variants fill the whole F3D table first and then replace entries; calling setupF3D later
// would undo their changes.
void setupF3DTri4(GBI& g) {
    setupF3D(g);
    g.handlers[0xB1] = &tri4;
    // Opcode 0xBD pops a matrix in plain F3D but is a move-word command here.
    g.handlers[0xBD] = &handlers::f3dMoveWord;
}

void setupF3DTri4ColorIndexed(GBI& g) {
    setupF3D(g);
    g.handlers[0x04] = &vtxColorIndexed;
    g.handlers[0x07] = &vtxColorBase;
    g.handlers[0xB1] = &tri4;
}

void setupF3DStride5(GBI& g) {
    setupF3D(g);
    g.handlers[0x04] = &vtxStride5;
    g.handlers[0xBF] = &triByteForm<5>;
    g.handlers[0xB1] = &tri2Stride5;
    g.handlers[0xB5] = &quadByteForm<5>;
    // The half-word commands sit one opcode lower than in F3D: 0xB3 and 0xB2 instead of 0xB4 and
    // 0xB3. 0xB4 is cleared, so the walk steps over it.
    g.handlers[0xB4] = nullptr;
    g.handlers[0xB3] = &handlers::rdpHalf1;
    g.handlers[0xB2] = &handlers::rdpHalf2;
}

} // namespace Prismo
