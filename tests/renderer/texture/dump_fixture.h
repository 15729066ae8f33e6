#pragma once
// A display list that loads and draws two textures through a real State: a
// 16x8 CI8 texture with a 256-entry RGBA16 palette, then an 8x8 RGBA16 texture.
#include "rig.h"

namespace Prismo::test {

constexpr u32 SetTextureImage = 0xFD000000, SetTile = 0xF5000000, LoadTile = 0xF4000000, LoadTLUT = 0xF0000000,
              SetTileSize = 0xF2000000, SetColorImage = 0xFF000000, FullSync = 0xE9000000, EndDL = 0xDF000000,
              TexRect = 0xE4000000, RDPHalf1 = 0xE1000000, RDPHalf2 = 0xF1000000, SetOtherMode = 0xEF000000,
              SetCombine = 0xFC000000;

inline u32 imageWord(u32 fmt, u32 siz, u32 width) { return (fmt << 21) | (siz << 19) | (width - 1); }
inline u32 tileWord0(u32 fmt, u32 siz, u32 line, u32 tmem) { return (fmt << 21) | (siz << 19) | (line << 9) | tmem; }
inline u32 coords(u32 s, u32 t) { return (s << 12) | t; }

constexpr u32 Palette = 0x40000, CI8 = 0x41000, RGBA16 = 0x42000, List = 0x20000;

// A 16x8 CI8 texture with a 256-entry RGBA16 palette, then an 8x8 RGBA16
// texture, each drawn by a texture rectangle, then a full sync.
inline void runTwoTextures(Rig& rig) {
    for (u32 i = 0; i < 256; i++) rig.w16(Palette + 2 * i, static_cast<u16>(0x0101 * i + 1));
    for (u32 i = 0; i < 128; i++) rig.w8(CI8 + i, static_cast<u8>(i * 3));
    for (u32 i = 0; i < 64; i++) rig.w16(RGBA16 + 2 * i, static_cast<u16>(0xF001 + i * 97));
    ListWriter(rig, List)
        .add(SetColorImage | imageWord(0, 2, 320), 0x100000)
        .add(SetCombine | (1u << 5), 0) // texel 0 in the second cycle's colour A
        // The palette: 256 RGBA16 entries into TMEM word 256.
        .add(SetOtherMode | 0x8000, 0)
        .add(SetTextureImage | imageWord(0, 2, 1), Palette)
        .add(SetTile | tileWord0(0, 2, 0, 256), 7u << 24)
        .add(LoadTLUT, (7u << 24) | coords(255 << 2, 0))
        // A 16x8 CI8 texture.
        .add(SetTextureImage | imageWord(2, 1, 16), CI8)
        .add(SetTile | tileWord0(2, 1, 2, 0), 7u << 24)
        .add(LoadTile, (7u << 24) | coords(15 << 2, 7 << 2))
        .add(SetTile | tileWord0(2, 1, 2, 0), 0)
        .add(SetTileSize, coords(15 << 2, 7 << 2))
        .add(TexRect | coords(64, 32), coords(0, 0))
        .add(RDPHalf1, 0)
        .add(RDPHalf2, (1024u << 16) | 1024)
        // An 8x8 RGBA16 texture.
        .add(SetOtherMode, 0)
        .add(SetTextureImage | imageWord(0, 2, 8), RGBA16)
        .add(SetTile | tileWord0(0, 2, 2, 0), 7u << 24)
        .add(LoadTile, (7u << 24) | coords(7 << 2, 7 << 2))
        .add(SetTile | tileWord0(0, 2, 2, 0), 0)
        .add(SetTileSize, coords(7 << 2, 7 << 2))
        .add(TexRect | coords(100, 32), coords(0, 0))
        .add(RDPHalf1, 0)
        .add(RDPHalf2, (1024u << 16) | 1024)
        .add(FullSync, 0)
        .add(EndDL, 0);
    rig.run(List);
}

} // namespace Prismo::test
