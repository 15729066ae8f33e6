/*
 * Cuts a request for framebuffer rows to the whole rows inside a memory window, then moves bytes
 * between host-order words and console-order buffers. A reader takes its address and length from
 * boundRAMRows first, because readConsoleBytes checks no range; writeConsoleBytes clips for
 * itself. Both copies go byte by byte to a word boundary, then by swapped words, then byte by byte
 * again.
 */
#include "gpu/ram_transfer.h"

#include <algorithm>
#include <cstring>

namespace Prismo {

RAMRows boundRAMRows(u32 imageAddress, u32 width, u8 siz, u32 rowStart, u32 rowCount, u32 windowAddress,
                     u32 windowLength) {
    RAMRows rows;
    const u64 rowBytes = consoleRowBytes(width, siz);
    if (rowBytes == 0 || rowCount == 0) return rows;
    const u64 first = u64(imageAddress) + u64(rowStart) * rowBytes;
    const u64 windowEnd = u64(windowAddress) + windowLength;
    // A start below the window yields no rows rather than a trimmed range, which also keeps the
    // unsigned subtraction below from wrapping.
    if (first < windowAddress || first >= windowEnd) return rows;
    // Rounds down to whole rows: 640-byte rows starting 4096 bytes before the window's end give 6,
    // and the last 256 bytes stay unused.
    const u64 fitting = (windowEnd - first) / rowBytes;
    if (fitting == 0) return rows;
    rows.rowCount = static_cast<u32>(std::min<u64>(rowCount, fitting));
    rows.address = static_cast<u32>(first);
    rows.bytes = static_cast<u32>(rows.rowCount * rowBytes);
    return rows;
}

void readConsoleBytes(const u8* base, u32 baseAddress, u32 address, u32 length, u8* destination) {
    const u32 offset = address - baseAddress;
    u32 i = 0;
    // Whole aligned words swap four at a time; the ends go byte by byte.
    for (; i < length && ((offset + i) & 3) != 0; i++) destination[i] = base[(offset + i) ^ 3];
    for (; i + 4 <= length; i += 4) {
        u32 word;
        std::memcpy(&word, base + offset + i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(destination + i, &word, 4);
    }
    // With offset 5 and length 6, the first loop reads host bytes 6, 5, 4, no whole word is left,
    // and this one reads 11, 10, 9.
    for (; i < length; i++) destination[i] = base[(offset + i) ^ 3];
}

void writeConsoleBytes(u8* base, u32 baseAddress, u32 baseLength, u32 address, const u8* source, u32 length) {
    const u64 begin = std::max<u64>(address, baseAddress);
    const u64 end = std::min<u64>(u64(address) + length, u64(baseAddress) + baseLength);
    if (begin >= end) return;
    // Source bytes that fall before the base are passed over: address 0xFFE with base 0x1000 gives
    // skip 2 and offset 0.
    const u32 skip = static_cast<u32>(begin - address);
    const u32 offset = static_cast<u32>(begin - baseAddress);
    const u32 n = static_cast<u32>(end - begin);
    u32 i = 0;
    for (; i < n && ((offset + i) & 3) != 0; i++) base[(offset + i) ^ 3] = source[skip + i];
    for (; i + 4 <= n; i += 4) {
        u32 word;
        std::memcpy(&word, source + skip + i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(base + offset + i, &word, 4);
    }
    for (; i < n; i++) base[(offset + i) ^ 3] = source[skip + i];
}

} // namespace Prismo
