#pragma once
// Rounding sizes up to an alignment, and the little-endian fields of the file
// formats the renderer reads.
#include "prismo/types.h"

namespace Prismo {

// v rounded up to a multiple of a (a > 0).
inline u64 alignUp(u64 v, u64 a) { return (v + a - 1) / a * a; }

// v rounded up to a multiple of 32.
inline u32 roundUp32(u32 v) { return (v + 31) & ~31u; }

// The little-endian 32-bit value at p.
inline u32 le32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

} // namespace Prismo
