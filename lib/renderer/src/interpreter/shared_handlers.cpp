// Handlers shared by the microcode families.
#include "command.h"
#include "handlers.h"
#include "interpreter/display_list_processor.h"
#include "interpreter/state.h"

namespace Prismo::handlers {

using cmd::bits;
using cmd::w0;
using cmd::w1;

// Decodes display list commands and passes their fields on, for the most part to the RSP. c points
// at the current 8-byte command and is also how a handler steers: it is set to null when the list
// cannot go on, and a branch stores the target minus 8 because the step to the next command adds 8
// again. rdpHalf1 keeps a word for a later branchZ or loadUCode, so its command has to come first.
// The f3d and f3dex2 handlers carry similar settings in differently placed fields.
void branchTo(State& s, const u8*& c, u32 address) {
    const u8* target = s.rdramPointer(address, 8);
    if (target == nullptr) {
        c = nullptr;
        return;
    }
    c = target - 8;
}

// Needs 16 readable bytes, the current command and the next, before stepping to it.
bool nextCommand(State& s, const u8*& c) {
    if (!s.commandReadable(c, 16)) {
        c = nullptr;
        return false;
    }
    c += 8;
    return true;
}

// Bit 16 clear means a call, which saves c for endDL to return to; set means a jump that saves
// nothing. A failed save stops the list instead of branching.
void dl(State& s, const u8*& c) {
    if (bits(w0(c), 16, 1) == 0 && !s.pushReturnAddress(c)) {
        c = nullptr;
        return;
    }
    branchTo(s, c, s.rsp->fromSegmentedMasked(w1(c)));
}

void endDL(State& s, const u8*& c) { c = s.popReturnAddress(); }
void rdpHalf1(State& s, const u8*& c) { s.rdpHalf1 = w1(c); }
void rdpHalf2(State& s, const u8*& c) { s.rdpHalf2 = w1(c); }

void setColorImage(State& s, const u8*& c) {
    const u32 a = w0(c);
    s.rsp->setColorImage(bits(a, 21, 3), bits(a, 19, 2), bits(a, 0, 12) + 1, w1(c));
}
void setDepthImage(State& s, const u8*& c) { s.rsp->setDepthImage(w1(c)); }
void setTextureImage(State& s, const u8*& c) {
    const u32 a = w0(c);
    s.rsp->setTextureImage(bits(a, 21, 3), bits(a, 19, 2), bits(a, 0, 12) + 1, w1(c));
}

void loadUCode(State& s, const u8*& c) {
    if (s.external.processor != nullptr) s.external.processor->loadUCodeGBI(w1(c), s.rdpHalf1, false);
}

// The vertex index is stored doubled, hence the field starting at bit 1: a stored 10 means vertex
// 5.
void branchZ(State& s, const u8*& c) { s.rsp->branchZ(s.rdpHalf1, bits(w0(c), 1, 11), w1(c), c); }
void modifyVertex(State& s, const u8*& c) {
    const u32 a = w0(c);
    s.rsp->modifyVertex(bits(a, 1, 15), bits(a, 16, 8), w1(c));
}
void tri2(State& s, const u8*& c) {
    const u32 a = w0(c), b = w1(c);
    s.rsp->addTrianglePair(bits(a, 17, 7), bits(a, 9, 7), bits(a, 1, 7), bits(b, 17, 7), bits(b, 9, 7), bits(b, 1, 7));
}

void f3dMtx(State& s, const u8*& c) { s.rsp->loadMatrix(w1(c), bits(w0(c), 16, 8)); }
void f3dPopMtx(State& s, const u8*& c) {
    if (w1(c) == 0) s.rsp->popMatrix(1);
}

void f3dMoveMem(State& s, const u8*& c) {
    const u32 index = bits(w0(c), 16, 8), b = w1(c);
    if (index == 0x80) {
        s.rsp->setViewport(b);
    } else if (index == 0x82) {
        s.rsp->setLookAt(true, b);
    } else if (index == 0x84) {
        s.rsp->setLookAt(false, b);
    } else if (index >= 0x86 && index <= 0x94 && (index & 1) == 0) {
        // The even indices from 0x86 to 0x94 map to lights 0 through 7.
        s.rsp->setLight((index - 0x86) / 2, b);
    } else if (index == 0x9E) {
        s.rsp->forceMatrix(b);
        // The three commands that carry the rest of the matrix are consumed.
        if (!s.commandReadable(c, 32)) {
            c = nullptr;
            return;
        }
        // Leaves c on the last of the four commands, so the usual step of 8 moves past the matrix.
        c += 24;
    }
}

static void f3dMoveWordImpl(State& s, const u8*& c, bool fog) {
    const u32 a = w0(c), b = w1(c);
    const u32 index = bits(a, 0, 8), offset = bits(a, 8, 16);
    switch (index) {
    // The mask drops the high bits of b: 0x80000060 gives 3 - 1 = 2.
    case 2: s.rsp->setLightCount(((b >> 5) - 1) & 0xFF); break;
    case 4: s.rsp->setClipRatioComponent(((offset - 4) >> 3) & 0xFF, static_cast<s16>(bits(b, 0, 16))); break;
    // Starts two bits into the offset, dividing it by 4: offset 24 is segment 6.
    case 6: s.rsp->setSegment(bits(a, 10, 4), b); break;
    case 8:
        if (fog) s.rsp->setFog(bits(b, 16, 16), bits(b, 0, 16));
        break;
    case 10: s.rsp->setLightColor(offset >> 5, b); break;
    // The offset counts 40 bytes per vertex, and the remainder selects the attribute in
    // RSP::modifyVertex: 140 is vertex 3 with where 20, its texture coordinates.
    case 12: s.rsp->modifyVertex(offset / 40, offset % 40, b); break;
    default: break;
    }
}
void f3dMoveWord(State& s, const u8*& c) { f3dMoveWordImpl(s, c, true); }
void f3dMoveWordNoFog(State& s, const u8*& c) { f3dMoveWordImpl(s, c, false); }

void f3dTexture(State& s, const u8*& c) {
    const u32 a = w0(c), b = w1(c);
    s.rsp->setTexture(bits(a, 8, 3), bits(a, 11, 3), bits(a, 0, 8), bits(b, 16, 16), bits(b, 0, 16));
}
void f3dSetOtherModeH(State& s, const u8*& c) { s.rsp->setOtherModeH(bits(w0(c), 0, 8), bits(w0(c), 8, 8), w1(c)); }
void f3dSetOtherModeL(State& s, const u8*& c) { s.rsp->setOtherModeL(bits(w0(c), 0, 8), bits(w0(c), 8, 8), w1(c)); }
void f3dSetGeometryMode(State& s, const u8*& c) { s.rsp->setGeometryMode(w1(c)); }
void f3dClearGeometryMode(State& s, const u8*& c) { s.rsp->clearGeometryMode(w1(c)); }

static void f3dex2MoveWordImpl(State& s, const u8*& c, bool fog) {
    const u32 a = w0(c), b = w1(c);
    // Index and offset trade places compared with f3dMoveWordImpl, and a light takes 24 bytes here
    // rather than 32.
    const u32 index = bits(a, 16, 8), offset = bits(a, 0, 16);
    switch (index) {
    case 0: s.rsp->insertMatrix(offset, b); break;
    case 2: s.rsp->setLightCount(b / 24); break;
    case 4: s.rsp->setClipRatioComponent(((offset - 4) >> 3) & 0xFF, static_cast<s16>(bits(b, 0, 16))); break;
    case 6: s.rsp->setSegment(bits(a, 2, 4), b); break;
    case 8:
        if (fog) s.rsp->setFog(bits(b, 16, 16), bits(b, 0, 16));
        break;
    case 10: s.rsp->setLightColor(offset / 24, b); break;
    case 12: s.rsp->setModelViewProjChanged(b == 0); break;
    default: break;
    }
}
void f3dex2MoveWord(State& s, const u8*& c) { f3dex2MoveWordImpl(s, c, true); }
void f3dex2MoveWordNoFog(State& s, const u8*& c) { f3dex2MoveWordImpl(s, c, false); }

static void f3dex2OtherMode(State& s, const u8*& c, bool high) {
    const u32 a = w0(c);
    const s32 lengthField = static_cast<s32>(bits(a, 0, 8)), shiftField = static_cast<s32>(bits(a, 8, 8));
    const u32 length = static_cast<u32>(lengthField + 1);
    // The command stores length minus one and a shift counted from the top bit. Fields 1 and 18
    // give length 2 and shift 12, the bits backgroundScaled reads as filter. Combinations that
    // would go below 0 use shift 0.
    const s32 shift = 31 - lengthField - shiftField;
    const u32 sh = shift > 0 ? static_cast<u32>(shift) : 0;
    if (high)
        s.rsp->setOtherModeH(length, sh, w1(c));
    else
        s.rsp->setOtherModeL(length, sh, w1(c));
}
void f3dex2SetOtherModeL(State& s, const u8*& c) { f3dex2OtherMode(s, c, false); }
void f3dex2SetOtherModeH(State& s, const u8*& c) { f3dex2OtherMode(s, c, true); }
void f3dex2RDPSetOtherMode(State& s, const u8*& c) { s.rsp->setOtherMode(bits(w0(c), 0, 24), w1(c)); }

} // namespace Prismo::handlers
