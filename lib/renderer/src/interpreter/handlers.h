#pragma once
// Handlers that several command tables share.
#include "prismo/types.h"

namespace Prismo {
class State;

namespace handlers {
void noop(State& s, const u8*& c);
// RDP commands (raw opcode x, at 0xC0 + x in display lists).
void texRectDL(State& s, const u8*& c);
void texRectFlipDL(State& s, const u8*& c);
void texRectRaw(State& s, const u8*& c);
void texRectFlipRaw(State& s, const u8*& c);
void syncFull(State& s, const u8*& c);
void setKeyGB(State& s, const u8*& c);
void setKeyR(State& s, const u8*& c);
void setConvert(State& s, const u8*& c);
void setScissor(State& s, const u8*& c);
void setPrimDepth(State& s, const u8*& c);
void setOtherMode(State& s, const u8*& c);
void loadTLUT(State& s, const u8*& c);
void setTileSize(State& s, const u8*& c);
void loadBlock(State& s, const u8*& c);
void loadTile(State& s, const u8*& c);
void setTile(State& s, const u8*& c);
void fillRect(State& s, const u8*& c);
void setFillColor(State& s, const u8*& c);
void setFogColor(State& s, const u8*& c);
void setBlendColor(State& s, const u8*& c);
void setPrimColor(State& s, const u8*& c);
void setEnvColor(State& s, const u8*& c);
void setCombine(State& s, const u8*& c);
void setTextureImageRDP(State& s, const u8*& c);
void setDepthImageRDP(State& s, const u8*& c);
void setColorImageRDP(State& s, const u8*& c);
void triangleRaw(State& s, const u8*& c);

// Display-list plumbing shared by every family.
void dl(State& s, const u8*& c);
void endDL(State& s, const u8*& c);
void rdpHalf1(State& s, const u8*& c);
void rdpHalf2(State& s, const u8*& c);
void setColorImage(State& s, const u8*& c);
void setDepthImage(State& s, const u8*& c);
void setTextureImage(State& s, const u8*& c);
void loadUCode(State& s, const u8*& c);
void branchZ(State& s, const u8*& c);
void modifyVertex(State& s, const u8*& c);
// Joins the walk's run of two-triangle commands, which the walk closes.
void tri2(State& s, const u8*& c);

// F3D encodings.
void f3dMtx(State& s, const u8*& c);
void f3dPopMtx(State& s, const u8*& c);
void f3dMoveMem(State& s, const u8*& c);
void f3dMoveWord(State& s, const u8*& c);
void f3dMoveWordNoFog(State& s, const u8*& c);
void f3dTexture(State& s, const u8*& c);
void f3dSetOtherModeH(State& s, const u8*& c);
void f3dSetOtherModeL(State& s, const u8*& c);
void f3dSetGeometryMode(State& s, const u8*& c);
void f3dClearGeometryMode(State& s, const u8*& c);

// F3DEX2 encodings used by the 2D family too.
void f3dex2MoveWord(State& s, const u8*& c);
void f3dex2MoveWordNoFog(State& s, const u8*& c);
void f3dex2SetOtherModeL(State& s, const u8*& c);
void f3dex2SetOtherModeH(State& s, const u8*& c);
void f3dex2RDPSetOtherMode(State& s, const u8*& c);

// Branches the walk to a console address: the pointer becomes its host address
// minus 8. An address outside RDRAM ends the walk.
void branchTo(State& s, const u8*& c, u32 address);
// Moves the cursor to the next command when it lies in readable memory;
// otherwise ends the walk and returns false.
bool nextCommand(State& s, const u8*& c);
} // namespace handlers
} // namespace Prismo
