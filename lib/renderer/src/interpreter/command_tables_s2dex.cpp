// Command tables of the 2D families S2DEX and S2DEX2.
#include <cstring>

#include "command.h"
#include "command_tables.h"
#include "handlers.h"
#include "interpreter/gbi.h"
#include "interpreter/state.h"

namespace Prismo {

// Declared outside the unnamed namespace so that they keep external linkage; inside it, these
// names would refer to other functions, local to this file.
void objectTextureLoad(State& s, const u8*& c);
void backgroundCopy(State& s, const u8*& c);
void backgroundScaled(State& s, const u8*& c);

using cmd::w0;
using cmd::w1;

namespace {

void s2dexReset(State& s) { s.rsp->objRenderMode = 0; }
void s2dex2Reset(State& s) {
    s.rsp->objRenderMode = 0;
    // sizeof covers the whole buffer as long as the member is an array; for a pointer member it
    // would clear just the first few bytes.
    std::memset(s.rsp->objectBuffer, 0, sizeof(s.rsp->objectBuffer));
    std::memset(s.rsp->objectStatus, 0, sizeof(s.rsp->objectStatus));
}
void objRenderMode(State& s, const u8*& c) { s.rsp->setObjRenderMode(w1(c)); }

// HalfOne is the opcode that the family gives its first half-word command: 0xB4 for S2DEX and 0xE1
// for S2DEX2.
template <u8 HalfOne>
void rdpHalf0(State& s, const u8*& c) {
    // Covers this command and the next, whose opcode is read below. If that opcode is not HalfOne,
    // nothing is drawn and the walk goes on with the next command.
    if (!s.commandReadable(c, 16)) return;
    if (cmd::opcode(c + 8) == HalfOne) {
        // The display-list texture rectangle reads its two words from the next two commands.
        handlers::texRectDL(s, c);
    }
}

} // namespace

void setupS2DEX(GBI& g) {
    using namespace handlers;
    setF3DConstants(g);
    g.resetFromTask = &s2dexReset;
    // A load from inside a list leaves objRenderMode as it was; S2DEX2 resets on both paths.
    g.resetFromLoad = nullptr;
    g.handlers[0x00] = &extensionProbe;
    g.handlers[0x01] = &backgroundScaled;
    g.handlers[0x02] = &backgroundCopy;
    g.handlers[0x06] = &dl;
    g.handlers[0xAF] = &loadUCode;
    g.handlers[0xB1] = &objRenderMode;
    g.handlers[0xB3] = &rdpHalf2;
    g.handlers[0xB4] = &rdpHalf1;
    g.handlers[0xB8] = &endDL;
    g.handlers[0xB9] = &f3dSetOtherModeL;
    g.handlers[0xBA] = &f3dSetOtherModeH;
    g.handlers[0xBC] = &f3dMoveWordNoFog;
    // The four opcodes share one handler, which receives no opcode argument and can tell them
    // apart just by reading the command.
    for (u32 op = 0xC1; op <= 0xC4; op++) g.handlers[op] = &objectTextureLoad;
    g.handlers[0xE4] = &rdpHalf0<0xB4>;
    setImageCommands(g);
}

void setupS2DEX2(GBI& g) {
    using namespace handlers;
    setF3DEX2Constants(g);
    g.resetFromTask = &s2dex2Reset;
    g.resetFromLoad = &s2dex2Reset;
    for (u32 op = 0x05; op <= 0x08; op++) g.handlers[op] = &objectTextureLoad;
    g.handlers[0x09] = &backgroundScaled;
    g.handlers[0x0A] = &backgroundCopy;
    g.handlers[0x0B] = &objRenderMode;
    g.handlers[0xDB] = &f3dex2MoveWordNoFog;
    g.handlers[0xDD] = &loadUCode;
    g.handlers[0xDE] = &dl;
    g.handlers[0xDF] = &endDL;
    g.handlers[0xE0] = &extensionProbe;
    g.handlers[0xE1] = &rdpHalf1;
    g.handlers[0xE2] = &f3dex2SetOtherModeL;
    g.handlers[0xE3] = &f3dex2SetOtherModeH;
    g.handlers[0xE4] = &rdpHalf0<0xE1>;
    g.handlers[0xEF] = &f3dex2RDPSetOtherMode;
    g.handlers[0xF1] = &rdpHalf2;
    setImageCommands(g);
}

} // namespace Prismo
