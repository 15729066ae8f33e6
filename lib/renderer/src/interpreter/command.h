#pragma once
// Field access on one 8-byte command as it lies in host memory.
#include <cstring>

#include "prismo/types.h"

namespace Prismo::cmd {

inline u32 w0(const u8* c) {
    u32 v;
    std::memcpy(&v, c, 4);
    return v;
}
inline u32 w1(const u8* c) {
    u32 v;
    std::memcpy(&v, c + 4, 4);
    return v;
}
// (word >> shift) & ((1 << width) - 1), shift and width modulo 32.
inline u32 bits(u32 word, u32 shift, u32 width) {
    shift &= 31;
    width &= 31;
    return (word >> shift) & ((1u << width) - 1u);
}
inline u8 opcode(const u8* c) { return c[3]; }

} // namespace Prismo::cmd
