#pragma once
// The keys of the texture cache: a hash of exactly the TMEM bytes a tile
// samples, and the Rice-scheme name of the RDRAM a texture was loaded from.
// Both are pure functions of their inputs and safe on any thread.
#include <string>

#include "prismo/records/rdp_records.h"
#include "prismo/types.h"

namespace Prismo {

constexpr u32 TMEMSize = 4096;
// New hashes are always of this version; packs may ask for older ones (0 to 4).
constexpr u32 CurrentHashVersion = 5;

// The TMEM bytes a tile of width x height texels samples, then its format
// parameters. tlut is the other mode's TLUT bits (0, 0x8000 or 0xC000); any
// value other than 0 adds the palette entries the texels use.
u64 hashTMEM(const u8* tmem, const TileDescriptor& tile, u16 width, u16 height, u32 tlut, u32 version);

// TMEM bytes [offset, offset + count), then offset and count. The range is
// clipped to TMEM.
u64 hashRawTMEM(const u8* tmem, u16 offset, u16 count);

// XXH3 of a 32-byte record as it lies in memory.
u64 hashTileLoad(const void* record32);

// The Rice name "crc#fmt#siz" (with "#palettecrc" when tlut is not 0) of the
// RDRAM that `load` copied into TMEM for the sampled `tile`. palette holds the
// 256 TLUT entries, entry e at index e. False, with name untouched, when the
// load is of another kind or its rows leave [0, rdramSize).
bool computeRiceTextureName(const u8* rdram, u32 rdramSize, const TileDescriptor& tile, u32 tlut,
                            const LoadOperation& load, const u16* palette, std::string& name);

} // namespace Prismo
