#pragma once
// Moving framebuffer rows between emulated RAM and GPU buffers. RAM holds
// host-order 32-bit words, so the console byte at address a is host byte
// a ^ 3 of a word-aligned base; GPU buffers hold the console's byte order.
// Rows are bounded by the memory they are read from or written to, and a row
// count never runs past it; a row that ends in the middle of a word (an odd
// width of 16-bit pixels) still moves its last pixel.
#include "prismo/types.h"

namespace Prismo {

// Bytes of one row of `width` pixels of size code `siz`, in 32-bit arithmetic.
inline u32 consoleRowBytes(u32 width, u8 siz) { return (width << siz) / 2; }

// The whole rows of [rowStart, rowStart + rowCount) of an image at
// imageAddress that lie inside the memory window [windowAddress,
// windowAddress + windowLength): the row count is cut at the first row that
// does not fit, and rows before the window give none.
struct RAMRows {
    u32 rowCount = 0;
    u32 address = 0; // of the first row
    u32 bytes = 0;   // rowCount whole rows
};
RAMRows boundRAMRows(u32 imageAddress, u32 width, u8 siz, u32 rowStart, u32 rowCount, u32 windowAddress,
                     u32 windowLength);

// Copies `length` console bytes starting at `address` out of host-order words
// based at `baseAddress` (word-aligned) into `destination` in console order.
// The caller bounds the range (boundRAMRows).
void readConsoleBytes(const u8* base, u32 baseAddress, u32 address, u32 length, u8* destination);

// Writes `length` console-order bytes to `address` in host-order words based
// at `baseAddress` (word-aligned); bytes outside [baseAddress, baseAddress +
// baseLength) are dropped. Bytes of a partly covered word keep their values.
void writeConsoleBytes(u8* base, u32 baseAddress, u32 baseLength, u32 address, const u8* source, u32 length);

} // namespace Prismo
