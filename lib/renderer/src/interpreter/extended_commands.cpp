// The renderer's extension commands. A list probes with a no-op carrying the
// magic 0x51A7C3 in w0 0-23 (sub-command in w1 28-31, parameter in w1 0-27),
// names an opcode, and then sends extended commands whose index is w0 0-23.
// Arguments: W1 = w1 of the command, N0/N1 and M0/M1 = words of the next two.
#include "command.h"
#include "handlers.h"
#include "interpreter/display_list_processor.h"
#include "interpreter/gbi.h"
#include "interpreter/state.h"

namespace Prismo {

using cmd::bits;
using cmd::w0;
using cmd::w1;

namespace {

constexpr u32 ProbeMagic = 0x51A7C3;

AlignmentRecord alignment(u16 left, u16 right) {
    AlignmentRecord a;
    a.leftOrigin = left;
    a.rightOrigin = right;
    return a;
}
// The cast through s16 extends the sign: an upper half of 0xFFF0 gives -16, not 65520.
s32 hi16(u32 w) { return static_cast<s16>(w >> 16); }
s32 lo16(u32 w) { return static_cast<s16>(w & 0xFFFF); }

// Reads the words of the next command, moving the cursor onto it.
bool next(State& s, const u8*& c, u32& n0, u32& n1) {
    // On failure n0 and n1 stay unset, so callers must return without using them.
    if (!handlers::nextCommand(s, c)) return false;
    n0 = w0(c);
    n1 = w1(c);
    return true;
}

void texRectAligned(State& s, const u8*& c) {
    // Read before next(), which moves the cursor; afterwards w1(c) would belong to another
    // command. The other handlers with arguments keep the same order.
    const u32 a = w1(c);
    u32 n0, n1, m0, m1;
    // The short circuit keeps the order: N0/N1 come from the first command after this one, M0/M1
    // from the second. If either is unavailable, nothing is drawn.
    if (!next(s, c, n0, n1) || !next(s, c, m0, m1)) return;
    // Bit 27 of W1 carries the flip switch, above the tile and both origins.
    s.rdp->texRectAligned(hi16(n0), lo16(n0), hi16(n1), lo16(n1), bits(a, 0, 3), static_cast<s16>(m0 >> 16),
                          static_cast<s16>(m0), static_cast<s16>(m1 >> 16), static_cast<s16>(m1), bits(a, 27, 1) != 0,
                          alignment(bits(a, 3, 12), bits(a, 15, 12)));
}
// W1 holds the left origin in bits 0-11 and the right origin in bits 12-23; the four coordinates
// are the signed halves of N0 and N1.
void fillRectAligned(State& s, const u8*& c) {
    const u32 a = w1(c);
    u32 n0, n1;
    if (!next(s, c, n0, n1)) return;
    s.rdp->fillRectAligned(hi16(n0), lo16(n0), hi16(n1), lo16(n1), alignment(bits(a, 0, 12), bits(a, 12, 12)));
}
void viewportAligned(State& s, const u8*& c) {
    const u32 a = w1(c);
    u32 n0, n1;
    if (!next(s, c, n0, n1)) return;
    // The viewport address is N1, N0 is unused, and both offsets are passed as zero.
    s.rsp->setViewportAligned(n1, bits(a, 0, 12), 0, 0);
}
void scissorAligned(State& s, const u8*& c) {
    const u32 a = w1(c);
    u32 n0, n1;
    if (!next(s, c, n0, n1)) return;
    // The low two bits of W1 come first, which moves the origins up to bits 2-13 and 14-25.
    s.rdp->setScissorAligned(bits(a, 0, 2), hi16(n0), lo16(n0), hi16(n1), lo16(n1),
                             alignment(bits(a, 2, 12), bits(a, 14, 12)));
}
// Draws nothing itself: it hands the RDP a record of two origins and four signed offsets.
void rectAlign(State& s, const u8*& c) {
    const u32 a = w1(c);
    u32 n0, n1;
    if (!next(s, c, n0, n1)) return;
    AlignmentRecord r = alignment(bits(a, 0, 12), bits(a, 12, 12));
    r.offsets[0] = hi16(n0);
    r.offsets[1] = lo16(n0);
    r.offsets[2] = hi16(n1);
    r.offsets[3] = lo16(n1);
    s.rdp->setRectAlign(r);
}
void viewportAlign(State& s, const u8*& c) {
    const u32 a = w1(c);
    u32 n0, n1;
    if (!next(s, c, n0, n1)) return;
    // Here the origin comes from W1 and the two offsets are the signed halves of N0; N1 is read
    // but not used.
    s.rsp->setViewportAlign(bits(a, 0, 12), static_cast<s16>(n0 >> 16), static_cast<s16>(n0));
}
void scissorAlign(State& s, const u8*& c) {
    const u32 a = w1(c);
    u32 n0, n1, m0, m1;
    if (!next(s, c, n0, n1) || !next(s, c, m0, m1)) return;
    AlignmentRecord r = alignment(bits(a, 0, 12), bits(a, 12, 12));
    r.offsets[0] = hi16(n0);
    r.offsets[1] = lo16(n0);
    r.offsets[2] = hi16(n1);
    r.offsets[3] = lo16(n1);
    // Bounds are unsigned, unlike the offsets above: a half of 0xFFFF is 65535 here but -1 there.
    r.bounds[0] = static_cast<s32>(m0 >> 16);
    r.bounds[1] = static_cast<s32>(m0 & 0xFFFF);
    r.bounds[2] = static_cast<s32>(m1 >> 16);
    r.bounds[3] = static_cast<s32>(m1 & 0xFFFF);
    s.rdp->setScissorAlign(r);
}
// The upper half of W1 is dropped, so the rate is at most 65535.
void refreshRate(State& s, const u8*& c) { s.setRefreshRate(static_cast<u16>(w1(c))); }
void vertexTestZ(State& s, const u8*& c) { s.rsp->vertexTestZ(bits(w1(c), 0, 8)); }
void endVertexTestZ(State& s, const u8*&) { s.rsp->endVertexTestZ(); }

// Unpacks thirteen settings from bits 2-25 of N0; bits 0 and 1 are left to the caller. The array
// is not in bit order: settings[7] comes from bits 22-23, settings[8] from 15-16 and settings[12]
// from bit 19. With N0 = 0x00400000, settings[7] is 1 and the rest are 0.
void groupSettings(u32 n0, u8 settings[13]) {
    // Shifts and widths are paired by index, and together the fields cover bits 2-25 without
    // overlap; a change to one entry must keep both tables in step.
    static const u8 shifts[13] = {2, 3, 5, 7, 9, 11, 13, 22, 15, 24, 17, 20, 19};
    static const u8 widths[13] = {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1};
    for (int i = 0; i < 13; i++) settings[i] = static_cast<u8>(bits(n0, shifts[i], widths[i]));
}
// Shared by the two group commands, which have the same layout and differ just in the byAddress
// flag passed on. The id is taken from W1 before the cursor moves.
void matrixGroupImpl(State& s, const u8*& c, bool byAddress) {
    const u32 id = w1(c);
    u32 n0, n1;
    if (!next(s, c, n0, n1)) return;
    u8 settings[13];
    groupSettings(n0, settings);
    s.rsp->matrixGroup(id, bits(n0, 0, 1) != 0, bits(n0, 1, 1) != 0, settings, byAddress);
}
void matrixGroup(State& s, const u8*& c) { matrixGroupImpl(s, c, false); }
void matrixGroupByAddress(State& s, const u8*& c) { matrixGroupImpl(s, c, true); }
// Bits 0-7 are a number from 0 to 255 and bit 8 is a separate switch.
void popMatrixGroup(State& s, const u8*& c) {
    const u32 a = w1(c);
    s.rsp->popMatrixGroup(bits(a, 0, 8), bits(a, 8, 1) != 0);
}
void flag0(State& s, const u8*& c) { s.rdp->setExtendedFlag0(bits(w1(c), 0, 1) != 0); }
void flags12(State& s, const u8*& c) { s.rdp->setExtendedFlags12(bits(w1(c), 0, 2)); }
void flag3(State& s, const u8*& c) { s.rdp->setExtendedFlag3(bits(w1(c), 0, 1) != 0); }
void forceBranch(State& s, const u8*& c) { s.rsp->setForceBranch(bits(w1(c), 0, 1) != 0); }
void renderToRAM(State& s, const u8*& c) { s.setRenderToRAM(static_cast<u8>(bits(w1(c), 0, 1))); }
void vertexEX(State& s, const u8*& c) {
    const u32 a = w1(c);
    u32 n0, n1;
    if (!next(s, c, n0, n1)) return;
    // The address is N1; N0 is fetched with it but not used.
    s.rsp->setVertexEX(n1, bits(a, 8, 8), bits(a, 0, 8));
}
// From here to popGeometry the handlers read nothing from the command: the index alone selects the
// stack and the direction.
void pushViewport(State& s, const u8*&) { s.rsp->pushViewport(); }
void popViewport(State& s, const u8*&) { s.rsp->popViewport(); }
void pushScissor(State& s, const u8*&) { s.rdp->pushScissor(); }
void popScissor(State& s, const u8*&) { s.rdp->popScissor(); }
void pushOtherMode(State& s, const u8*&) { s.rsp->pushOtherMode(); }
void popOtherMode(State& s, const u8*&) { s.rsp->popOtherMode(); }
void pushCombine(State& s, const u8*&) { s.rdp->pushCombine(); }
void popCombine(State& s, const u8*&) { s.rdp->popCombine(); }
void pushProjection(State& s, const u8*&) { s.rsp->pushProjection(); }
void popProjection(State& s, const u8*&) { s.rsp->popProjection(); }
void pushEnv(State& s, const u8*&) { s.rdp->pushEnvColor(); }
void popEnv(State& s, const u8*&) { s.rdp->popEnvColor(); }
void pushBlend(State& s, const u8*&) { s.rdp->pushBlendColor(); }
void popBlend(State& s, const u8*&) { s.rdp->popBlendColor(); }
void pushFog(State& s, const u8*&) { s.rdp->pushFogColor(); }
void popFog(State& s, const u8*&) { s.rdp->popFogColor(); }
void pushFill(State& s, const u8*&) { s.rdp->pushFillColor(); }
void popFill(State& s, const u8*&) { s.rdp->popFillColor(); }
void pushPrim(State& s, const u8*&) { s.rdp->pushPrimColor(); }
void popPrim(State& s, const u8*&) { s.rdp->popPrimColor(); }
void pushGeometry(State& s, const u8*&) { s.rsp->pushGeometryMode(); }
void popGeometry(State& s, const u8*&) { s.rsp->popGeometryMode(); }
// Fixed point with ten fraction bits: 0x0600 is 1536 / 1024 = 1.5. The largest value stays just
// below 64.
void extendedFloat(State& s, const u8*& c) { s.setExtendedFloat(static_cast<float>(w1(c) & 0xFFFF) / 1024.0f); }
void extendedAddresses(State& s, const u8*& c) { s.setExtendedAddresses(bits(w1(c), 0, 1) != 0); }
void extraSecond(State& s, const u8*& c) { s.rsp->setExtraMatrixSecond(w1(c)); }
void extraFirst(State& s, const u8*& c) { s.rsp->setExtraMatrixFirst(w1(c)); }
// Inverted on the way: a clear bit 0 passes true to setNoN and a set bit passes false.
void noN(State& s, const u8*& c) { s.rsp->setNoN(bits(w1(c), 0, 1) == 0); }
void floatMatrix(State& s, const u8*& c) {
    const u32 params = bits(w1(c), 0, 8);
    u32 n0, n1;
    if (!next(s, c, n0, n1)) return;
    // The same push bit flip as in the F3DEX2 matrix command; the matrix address is N1.
    s.rsp->loadFloatMatrix(n1, params ^ s.rsp->mtxPushBit);
}
void vertexOverride(State& s, const u8*& c) {
    const u32 a = w1(c);
    u32 n0, n1;
    if (!next(s, c, n0, n1)) return;
    // Bit 0 of W1 is the switch and bits 1-4 a selector from 0 to 15; N0 and N1 are passed on
    // whole.
    s.rsp->setVertexArrayOverride(bits(a, 0, 1) != 0, bits(a, 1, 4), n0, n1);
}
void extendedOffsets(State& s, const u8*& c) {
    const u32 a = w1(c);
    // Both halves are signed, so 0xFFFF0001 gives the offsets -1 and 1.
    s.setExtendedOffsets(hi16(a), lo16(a));
}
void rectMode(State& s, const u8*& c) { s.rdp->setRectMode(static_cast<u8>(bits(w1(c), 0, 2))); }

} // namespace

// The position in this table is the index a list sends in w0 bits 0-23, so entries cannot be
// reordered without changing what existing lists mean. The table must hold at least 52 handlers.
void setupExtendedCommands(ExtendedCommandTable& t) {
    CommandHandler* h = t.handlers;
    h[0] = h[1] = &handlers::noop;
    h[2] = &texRectAligned;
    h[3] = &fillRectAligned;
    h[4] = &viewportAligned;
    h[5] = &scissorAligned;
    h[6] = &rectAlign;
    h[7] = &viewportAlign;
    h[8] = &scissorAlign;
    h[9] = &refreshRate;
    h[10] = &vertexTestZ;
    h[11] = &endVertexTestZ;
    h[12] = &matrixGroup;
    h[13] = &popMatrixGroup;
    h[14] = &flag0;
    h[15] = &flags12;
    h[16] = &flag3;
    h[17] = &forceBranch;
    h[18] = &renderToRAM;
    h[19] = &matrixGroupByAddress;
    h[20] = &vertexEX;
    h[21] = &pushViewport;
    h[22] = &popViewport;
    h[23] = &pushScissor;
    h[24] = &popScissor;
    h[25] = &pushOtherMode;
    h[26] = &popOtherMode;
    h[27] = &pushCombine;
    h[28] = &popCombine;
    h[29] = &pushProjection;
    h[30] = &popProjection;
    h[31] = &pushEnv;
    h[32] = &popEnv;
    h[33] = &pushBlend;
    h[34] = &popBlend;
    h[35] = &pushFog;
    h[36] = &popFog;
    h[37] = &pushFill;
    h[38] = &popFill;
    h[39] = &pushPrim;
    h[40] = &popPrim;
    h[41] = &pushGeometry;
    h[42] = &popGeometry;
    h[43] = &extendedFloat;
    h[44] = &extendedAddresses;
    h[45] = &extraSecond;
    h[46] = &extraFirst;
    h[47] = &noN;
    h[48] = &floatMatrix;
    h[49] = &vertexOverride;
    h[50] = &extendedOffsets;
    h[51] = &rectMode;
}

void extensionProbe(State& s, const u8*& c) {
    // An ordinary command with this opcode lacks the magic value and falls through as a no-op.
    if (bits(w0(c), 0, 24) != ProbeMagic) return;
    const u32 b = w1(c);
    const u32 sub = b >> 28, parameter = b & 0x0FFFFFFF;
    switch (sub) {
    // Answers the probe by writing 1 to the RDRAM word at the given segmented address, where the
    // sender can look for it.
    case 0: s.rdram.write32(s.rsp->fromSegmentedMasked(parameter), 1); break;
    // Just the low byte of the parameter counts. Once set, the list walk sends that opcode to the
    // extension hook instead of the family's handler.
    case 1: s.setExtendedOpcode(static_cast<u8>(parameter)); break;
    case 2: s.disableExtendedOpcode(); break;
    case 3:
        // Sub-command 3 is a call: the return address is stored before the branch. If it cannot be
        // stored, the null cursor ends the walk rather than entering a list with no way back.
        if (!s.pushReturnAddress(c)) {
            c = nullptr;
            return;
        }
        handlers::branchTo(s, c, s.rsp->fromSegmentedMasked(parameter));
        break;
    // The same jump without a stored return address, so the current list is not resumed after it.
    case 4: handlers::branchTo(s, c, s.rsp->fromSegmentedMasked(parameter)); break;
    default: break;
    }
}

void dispatchExtendedCommand(State& s, const u8*& c) {
    const u32 index = bits(w0(c), 0, 24);
    // The index is a 24-bit value from the list, so the range check must come before the table
    // lookup. An index out of range, like an empty entry below, is skipped without effect.
    if (index >= ExtendedCommandCount || s.external.processor == nullptr) return;
    const CommandHandler h = s.external.processor->gbiManager.extendedTable().handlers[index];
    if (h != nullptr) h(s, c);
}

} // namespace Prismo
