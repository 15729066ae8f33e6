// Framebuffer rows between host-order RAM words and console-order buffers.
#include <vector>

#include <gtest/gtest.h>

#include "gpu/ram_transfer.h"

namespace Prismo {
namespace {

// RAM as the console sees it, stored the host's way: console byte a at a ^ 3.
std::vector<u8> hostRAM(const std::vector<u8>& console) {
    std::vector<u8> host(console.size());
    for (size_t a = 0; a < console.size(); a++) host[a ^ 3] = console[a];
    return host;
}

TEST(RAMTransfer, RowsAreBoundedByTheWindow) {
    struct Case {
        u32 imageAddress, width;
        u8 siz;
        u32 rowStart, rowCount, windowAddress, windowLength;
        u32 rows, address, bytes;
    } cases[] = {
        {0x1000, 320, 2, 0, 240, 0, 0x800000, 240, 0x1000, 153600},
        {0x1000, 320, 2, 10, 5, 0, 0x800000, 5, 0x1000 + 6400, 3200},
        // The window ends inside row 100: 100 whole rows.
        {0x1000, 320, 2, 0, 240, 0, 0x1000 + 64000 + 10, 100, 0x1000, 64000},
        // A log entry holding rows 20 to 29 only.
        {0x1000, 320, 2, 20, 200, 0x1000 + 12800, 6400, 10, 0x1000 + 12800, 6400},
        // Rows before the entry's start, or beyond the window: nothing.
        {0x1000, 320, 2, 0, 10, 0x2000, 0x100000, 0, 0, 0},
        {0x7FFF00, 320, 2, 0, 240, 0, 0x800000, 0, 0, 0},
        // A row count that would wrap 32 bits.
        {0x1000, 320, 3, 0, 0xFFFFFFFF, 0, 0x800000, 6550, 0x1000, 8384000},
        {0x1000, 321, 2, 0, 3, 0, 0x800000, 3, 0x1000, 1926}, // odd width, 642-byte rows
        {0x1000, 0, 2, 0, 3, 0, 0x800000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const RAMRows r =
            boundRAMRows(c.imageAddress, c.width, c.siz, c.rowStart, c.rowCount, c.windowAddress, c.windowLength);
        EXPECT_EQ(r.rowCount, c.rows) << c.width << " " << c.rowStart << " " << c.rowCount;
        EXPECT_EQ(r.address, c.address) << c.width << " " << c.rowStart << " " << c.rowCount;
        EXPECT_EQ(r.bytes, c.bytes) << c.width << " " << c.rowStart << " " << c.rowCount;
    }
}

TEST(RAMTransfer, ReadsConsoleOrderAtAnyAlignment) {
    std::vector<u8> console(64);
    for (size_t i = 0; i < console.size(); i++) console[i] = static_cast<u8>(0x40 + i);
    const std::vector<u8> host = hostRAM(console);
    for (u32 start : {0u, 1u, 2u, 3u, 6u})
        for (u32 length : {0u, 1u, 2u, 5u, 8u, 30u}) {
            std::vector<u8> out(length, 0xEE);
            readConsoleBytes(host.data(), 0x100, 0x100 + start, length, out.data());
            EXPECT_EQ(out, std::vector<u8>(console.begin() + start, console.begin() + start + length))
                << start << " " << length;
        }
}

// Row 1 of a 3-pixel-wide 16-bit image starts at byte 6, in the middle of a
// word; its last pixel ends at byte 12. A copy in whole words from the row's
// first word loses or misplaces it.
TEST(RAMTransfer, OddWidth16BitRowsKeepTheirLastPixel) {
    const u32 width = 3, rowBytes = consoleRowBytes(width, 2);
    ASSERT_EQ(rowBytes, 6u);
    std::vector<u8> console(24, 0);
    const std::vector<u8> pixels = {0x11, 0x12, 0x21, 0x22, 0x31, 0x32}; // console order, 3 pixels
    std::vector<u8> host = hostRAM(console);
    writeConsoleBytes(host.data(), 0, static_cast<u32>(host.size()), rowBytes, pixels.data(), rowBytes);
    std::vector<u8> expected(24, 0);
    std::copy(pixels.begin(), pixels.end(), expected.begin() + 6);
    EXPECT_EQ(host, hostRAM(expected));

    std::vector<u8> back(rowBytes);
    readConsoleBytes(host.data(), 0, rowBytes, rowBytes, back.data());
    EXPECT_EQ(back, pixels);
}

TEST(RAMTransfer, WritesStayInsideTheWindowAndKeepNeighbours) {
    std::vector<u8> console(16);
    for (size_t i = 0; i < console.size(); i++) console[i] = static_cast<u8>(0xA0 + i);
    std::vector<u8> host = hostRAM(console);
    const u8 source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Bytes 0x1E..0x25 against a window 0x10..0x20: only 0x1E and 0x1F land.
    writeConsoleBytes(host.data(), 0x10, 16, 0x1E, source, 8);
    std::vector<u8> expected = console;
    expected[14] = 1;
    expected[15] = 2;
    EXPECT_EQ(host, hostRAM(expected));
    // Entirely before the window: nothing.
    writeConsoleBytes(host.data(), 0x10, 16, 0x00, source, 8);
    EXPECT_EQ(host, hostRAM(expected));
    // An unaligned run in the middle changes only its own bytes.
    writeConsoleBytes(host.data(), 0x10, 16, 0x13, source, 6);
    for (u32 i = 0; i < 6; i++) expected[3 + i] = source[i];
    EXPECT_EQ(host, hostRAM(expected));
}

} // namespace
} // namespace Prismo
