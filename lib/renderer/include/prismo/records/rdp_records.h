#pragma once
// Plain records of the RDP state that other records copy.
#include <climits>

#include "prismo/types.h"

namespace Prismo {

struct TextureImage {
    u32 address = 0;
    u8 fmt = 0;
    u8 siz = 0;
    u16 width = 0; // texels
};

struct TileDescriptor {
    u8 fmt = 0;
    u8 siz = 0;
    u16 line = 0; // TMEM words per row
    u16 tmem = 0; // TMEM word address
    u8 palette = 0;
    u8 cms = 0, cmt = 0;
    u8 masks = 0, maskt = 0;
    u8 shifts = 0, shiftt = 0;
    u16 uls = 0, ult = 0, lrs = 0, lrt = 0; // 10.2; for block loads lrs is the last texel and lrt dxt
};

// Horizontal anchoring of rectangles and scissors on a widened screen. An
// origin below 2048 moves x by (colour-image width x origin) >> 8 quarter pixels.
struct AlignmentRecord {
    u16 leftOrigin = 2048;
    u16 rightOrigin = 2048;
    s32 offsets[4] = {0, 0, 0, 0};
    s32 bounds[4] = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
};

enum class LoadOperationType : s32 { Tile = 0, Block = 1, TLUT = 2 };

// One TMEM load, recorded in command order; the replay at full sync rebuilds TMEM from these.
struct LoadOperation {
    LoadOperationType type = LoadOperationType::Tile;
    TileDescriptor tile;
    TextureImage textureImage;
    u8 tileIndex = 0;
    u16 uls = 0, ult = 0, lrs = 0, lrt = 0;
};

} // namespace Prismo
