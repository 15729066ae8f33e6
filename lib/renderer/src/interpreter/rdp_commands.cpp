// RDP command encodings. Bit fields (word 0 = first 32 bits, opcode in 24..31):
//   0x24/0x25 texture rectangle: w0 lrx 12-23, lry 0-11; w1 tile 24-26, ulx 12-23, uly 0-11;
//             then s 16-31, t 0-15, dsdx 16-31, dtdy 0-15 (raw: second 8 bytes; lists: w1 of two commands)
//   0x2A key GB: w1 green centre 24-31, scale 16-23, blue centre 8-15, scale 0-7
//   0x2B key R: w1 red centre 8-15, scale 0-7
//   0x2C convert: k0 w0 13-21, k1 w0 4-12, k2 (w0 0-3) << 5 | w1 27-31, k3 w1 18-26, k4 w1 9-17, k5 w1 0-8
//   0x2D scissor: w0 ulx 12-23, uly 0-11; w1 mode 24-25, lrx 12-23, lry 0-11
//   0x2E prim depth: w1 z 16-31, dz 0-15;  0x2F other mode: high w0 0-23, low w1
//   0x30/0x32/0x34 TLUT, tile size, load tile: w0 uls 12-23, ult 0-11; w1 tile 24-26, lrs 12-23, lrt 0-11
//   0x33 load block: as above with lrs the last texel and dxt in w1 0-11
//   0x35 set tile: w0 fmt 21-23, siz 19-20, line 9-17, tmem 0-8; w1 tile 24-26, palette 20-23,
//        cmt 18-19, maskt 14-17, shiftt 10-13, cms 8-9, masks 4-7, shifts 0-3
//   0x36 fill rectangle: w0 lrx 12-23, lry 0-11; w1 ulx 12-23, uly 0-11
//   0x37..0x3B colours in w1 (0x3A: w0 min level 8-12, LOD fraction 0-7); 0x3C combine: both words
//   0x3D/0x3F images: w0 fmt 21-23, siz 19-20, width - 1 0-11; w1 address; 0x3E depth image w1
#include "command.h"
#include "handlers.h"
#include "interpreter/gbi.h"
#include "interpreter/state.h"

namespace Prismo {

using cmd::bits;
using cmd::w0;
using cmd::w1;

namespace handlers {

void noop(State&, const u8*&) {}

static void texRectCommon(State& s, const u8*& c, bool flip, bool displayList) {
    const u32 a = w0(c), b = w1(c);
    s16 st, tt, dsdx, dtdy;
    if (displayList) {
        if (!s.commandReadable(c, 24)) {
            c = nullptr;
            return;
        }
        c += 8;
        const u32 p = w1(c);
        c += 8;
        const u32 q = w1(c);
        st = static_cast<s16>(p >> 16);
        tt = static_cast<s16>(p);
        dsdx = static_cast<s16>(q >> 16);
        dtdy = static_cast<s16>(q);
    } else {
        const u32 p = w0(c + 8), q = w1(c + 8);
        st = static_cast<s16>(p >> 16);
        tt = static_cast<s16>(p);
        dsdx = static_cast<s16>(q >> 16);
        dtdy = static_cast<s16>(q);
    }
    s.rdp->texRect(bits(b, 12, 12), bits(b, 0, 12), bits(a, 12, 12), bits(a, 0, 12), bits(b, 24, 3), st, tt, dsdx, dtdy,
                   flip);
}

void texRectDL(State& s, const u8*& c) { texRectCommon(s, c, false, true); }
void texRectFlipDL(State& s, const u8*& c) { texRectCommon(s, c, true, true); }
void texRectRaw(State& s, const u8*& c) { texRectCommon(s, c, false, false); }
void texRectFlipRaw(State& s, const u8*& c) { texRectCommon(s, c, true, false); }

void syncFull(State& s, const u8*&) {
    s.fullSync();
    s.dpInterrupt();
}

void setKeyGB(State& s, const u8*& c) {
    const u32 b = w1(c);
    s.rdp->setKeyGB(bits(b, 24, 8), bits(b, 16, 8), bits(b, 8, 8), bits(b, 0, 8));
}
void setKeyR(State& s, const u8*& c) {
    const u32 b = w1(c);
    s.rdp->setKeyR(bits(b, 8, 8), bits(b, 0, 8));
}
void setConvert(State& s, const u8*& c) {
    const u32 a = w0(c), b = w1(c);
    s.rdp->setConvert(bits(a, 13, 9), bits(a, 4, 9), (bits(a, 0, 4) << 5) | bits(b, 27, 5), bits(b, 18, 9),
                      bits(b, 9, 9), bits(b, 0, 9));
}
void setScissor(State& s, const u8*& c) {
    const u32 a = w0(c), b = w1(c);
    s.rdp->setScissor(bits(b, 24, 2), bits(a, 12, 12), bits(a, 0, 12), bits(b, 12, 12), bits(b, 0, 12));
}
void setPrimDepth(State& s, const u8*& c) {
    const u32 b = w1(c);
    s.rdp->setPrimDepth(static_cast<u16>(b >> 16), static_cast<u16>(b));
}
void setOtherMode(State& s, const u8*& c) { s.rdp->setOtherMode(bits(w0(c), 0, 24), w1(c)); }

#define PRISMO_TILE_ARGS(a, b)                                                                                         \
    static_cast<u8>(bits(b, 24, 3)), static_cast<u16>(bits(a, 12, 12)), static_cast<u16>(bits(a, 0, 12)),              \
        static_cast<u16>(bits(b, 12, 12)), static_cast<u16>(bits(b, 0, 12))
void loadTLUT(State& s, const u8*& c) { s.rdp->loadTLUT(PRISMO_TILE_ARGS(w0(c), w1(c))); }
void setTileSize(State& s, const u8*& c) { s.rdp->setTileSize(PRISMO_TILE_ARGS(w0(c), w1(c))); }
void loadBlock(State& s, const u8*& c) { s.rdp->loadBlock(PRISMO_TILE_ARGS(w0(c), w1(c))); }
void loadTile(State& s, const u8*& c) { s.rdp->loadTile(PRISMO_TILE_ARGS(w0(c), w1(c))); }
#undef PRISMO_TILE_ARGS

void setTile(State& s, const u8*& c) {
    const u32 a = w0(c), b = w1(c);
    s.rdp->setTile(bits(b, 24, 3), bits(a, 21, 3), bits(a, 19, 2), bits(a, 9, 9), bits(a, 0, 9), bits(b, 20, 4),
                   bits(b, 18, 2), bits(b, 8, 2), bits(b, 14, 4), bits(b, 4, 4), bits(b, 10, 4), bits(b, 0, 4));
}
void fillRect(State& s, const u8*& c) {
    const u32 a = w0(c), b = w1(c);
    s.rdp->fillRect(bits(b, 12, 12), bits(b, 0, 12), bits(a, 12, 12), bits(a, 0, 12));
}
void setFillColor(State& s, const u8*& c) { s.rdp->setFillColor(w1(c)); }
void setFogColor(State& s, const u8*& c) { s.rdp->setFogColor(w1(c)); }
void setBlendColor(State& s, const u8*& c) { s.rdp->setBlendColor(w1(c)); }
void setPrimColor(State& s, const u8*& c) {
    const u32 a = w0(c);
    s.rdp->setPrimColor(bits(a, 0, 8), bits(a, 8, 5), w1(c));
}
void setEnvColor(State& s, const u8*& c) { s.rdp->setEnvColor(w1(c)); }
void setCombine(State& s, const u8*& c) { s.rdp->setCombine(w0(c), w1(c)); }
void setTextureImageRDP(State& s, const u8*& c) {
    const u32 a = w0(c);
    s.rdp->setTextureImage(bits(a, 21, 3), bits(a, 19, 2), static_cast<u16>(bits(a, 0, 12) + 1), w1(c));
}
void setDepthImageRDP(State& s, const u8*& c) { s.rdp->setDepthImage(w1(c)); }
void setColorImageRDP(State& s, const u8*& c) {
    const u32 a = w0(c);
    s.rdp->setColorImage(bits(a, 21, 3), bits(a, 19, 2), static_cast<u16>(bits(a, 0, 12) + 1), w1(c));
}
void triangleRaw(State& s, const u8*& c) { s.rdp->decodeTriangle(c, 256); }

} // namespace handlers

void GBI::setupRDPCommands(bool displayListForm) {
    using namespace handlers;
    const u32 base = displayListForm ? 0xC0 : 0x00;
    handlers[0x00] = &noop;
    handlers[base + 0x24] = displayListForm ? &texRectDL : &texRectRaw;
    handlers[base + 0x25] = displayListForm ? &texRectFlipDL : &texRectFlipRaw;
    handlers[base + 0x26] = &noop;
    handlers[base + 0x27] = &noop;
    handlers[base + 0x28] = &noop;
    handlers[base + 0x29] = &syncFull;
    handlers[base + 0x2A] = &setKeyGB;
    handlers[base + 0x2B] = &setKeyR;
    handlers[base + 0x2C] = &setConvert;
    handlers[base + 0x2D] = &setScissor;
    handlers[base + 0x2E] = &setPrimDepth;
    handlers[base + 0x2F] = &setOtherMode;
    handlers[base + 0x30] = &loadTLUT;
    handlers[base + 0x32] = &setTileSize;
    handlers[base + 0x33] = &loadBlock;
    handlers[base + 0x34] = &loadTile;
    handlers[base + 0x35] = &setTile;
    handlers[base + 0x36] = &fillRect;
    handlers[base + 0x37] = &setFillColor;
    handlers[base + 0x38] = &setFogColor;
    handlers[base + 0x39] = &setBlendColor;
    handlers[base + 0x3A] = &setPrimColor;
    handlers[base + 0x3B] = &setEnvColor;
    handlers[base + 0x3C] = &setCombine;
    handlers[base + 0x3D] = &setTextureImageRDP;
    handlers[base + 0x3E] = &setDepthImageRDP;
    handlers[base + 0x3F] = &setColorImageRDP;
    if (!displayListForm)
        for (u32 op = 0x08; op <= 0x0F; op++) handlers[op] = &triangleRaw;
}

} // namespace Prismo
