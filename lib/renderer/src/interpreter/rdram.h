#pragma once
// Bounded view of the console's RAM.
//
// RDRAM is one host block whose 32-bit words are stored in host byte order:
// the console byte at physical address P lives at base + (P ^ 3), a console
// halfword at base + (P ^ 2) and a word at base + P. Every access here is
// checked against the window the interpreter was given; reads outside it give
// zero and writes outside it are dropped, so no command can reach host memory
// beyond the window.
#include <cstring>

#include "prismo/types.h"

namespace Prismo {

struct RdramView {
    u8* base = nullptr;
    u32 size = 0; // bytes, a multiple of 8

    RdramView() = default;
    RdramView(u8* b, u32 s) : base(b), size(b != nullptr ? (s & ~7u) : 0) {}

    bool contains(u32 address, u32 length) const { return address <= size && length <= size - address; }
    // Host pointer of [address, address + length), or null when the range leaves the window.
    const u8* pointer(u32 address, u32 length) const { return contains(address, length) ? base + address : nullptr; }
    u8* mutablePointer(u32 address, u32 length) const { return contains(address, length) ? base + address : nullptr; }
    // Offset of a host pointer inside the window, or false when it is not in it.
    bool offsetOf(const u8* p, u32 length, u32& offset) const {
        if (base == nullptr || p < base) return false;
        const std::size_t o = static_cast<std::size_t>(p - base);
        if (o > size || length > size - o) return false;
        offset = static_cast<u32>(o);
        return true;
    }

    u8 read8(u32 a) const { return a < size ? base[a ^ 3] : 0; }
    u16 read16(u32 a) const {
        if (a > size - 2 || size < 2) return 0;
        u16 v;
        std::memcpy(&v, base + ((a & ~1u) ^ 2), 2);
        return v;
    }
    u32 read32(u32 a) const {
        if (size < 4 || a > size - 4) return 0;
        u32 v;
        std::memcpy(&v, base + (a & ~3u), 4);
        return v;
    }
    void write32(u32 a, u32 v) const {
        if (size < 4 || a > size - 4) return;
        std::memcpy(base + (a & ~3u), &v, 4);
    }
    // Copies length host-order bytes (words as they lie); bytes outside the window read as 0.
    void copyRaw(u32 address, void* out, u32 length) const {
        if (contains(address, length)) {
            std::memcpy(out, base + address, length);
            return;
        }
        u8* o = static_cast<u8*>(out);
        for (u32 i = 0; i < length; i++) {
            const u64 a = static_cast<u64>(address) + i;
            o[i] = a < size ? base[a] : 0;
        }
    }
};

// Field reads on a record already copied in host order (console offset o).
inline u8 hostByte(const u8* record, u32 o) { return record[o ^ 3]; }
inline u16 hostHalf(const u8* record, u32 o) {
    u16 v;
    std::memcpy(&v, record + (o ^ 2), 2);
    return v;
}
inline u32 hostWord(const u8* record, u32 o) {
    u32 v;
    std::memcpy(&v, record + o, 4);
    return v;
}

} // namespace Prismo
