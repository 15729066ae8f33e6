#pragma once
// Operations on console framebuffers that the interpreter records for the GPU side.
#include "prismo/types.h"

namespace Prismo {

// The rectangle of a framebuffer that a texture load covers; hashed as its 32 bytes.
struct FramebufferTile {
    u32 address = 0;
    u8 siz = 0;
    u8 fmt = 0;
    u8 zero[2] = {};
    u32 left = 0, top = 0, right = 0, bottom = 0; // pixels, right and bottom exclusive
    u32 lineWidth = 0;
    u32 ditherPattern = 0;
    bool hasNonEmptyRect() const { return left < right && top < bottom; }
};
static_assert(sizeof(FramebufferTile) == 32);

u64 hashTileLoad(const FramebufferTile& tile);

enum class FramebufferOperationType : u32 { None = 0, DrawChanges = 1, TileCopy = 2, Reinterpret = 3 };

struct FramebufferOperation {
    FramebufferOperationType type = FramebufferOperationType::None;
    // DrawChanges and TileCopy
    u32 address = 0;
    u64 changesId = 0;
    u64 tileCopyId = 0;
    FramebufferTile tile;
    // Reinterpret
    u64 sourceId = 0;
    u8 sourceSiz = 0, sourceFmt = 0;
    u64 destinationId = 0;
    u8 destinationSiz = 0, destinationFmt = 0;
    u8 ulScaleX = 0;
    u8 alwaysOne = 1;
    u32 texelShift[2] = {};
    u32 texelMask[2] = {};
    u64 tlutHash = 0;
    s32 tlutIndex = 0;
};

} // namespace Prismo
