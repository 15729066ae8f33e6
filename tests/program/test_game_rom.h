#pragma once

// The test game's ROM, made by the tests: a synthetic image whose boot copy
// (ROM 0x1000 to RAM 0x80025C00) carries the game's microcode and strings.
//   ROM 0x9000  microcode text (0x100 bytes), 0x9100 its data (0x80 bytes)
//   ROM 0xA000  the game's strings, 0x40 bytes apart
//   ROM 0x1900  the MIPS code of func_80026500 (the marker's colour), which a
//               code mod's hook translates again

#include "test_support/synthetic_rom.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_game {

inline constexpr char game_id[] = "kvn.n64.jp.1.0";
inline constexpr std::size_t ucode_text_rom = 0x9000, ucode_text_size = 0x100;
inline constexpr std::size_t ucode_data_rom = 0x9100, ucode_data_size = 0x80;
inline constexpr std::size_t marker_colour_rom = 0x1900;

inline std::vector<std::uint8_t> rom() {
    std::vector<std::uint8_t> image = make_rom("VELMORAAN OSKA", 0x180000, 41);
    const char* strings[] = {"test game: boot %d\n", "test game: model at %d %d\n", "test game: timer\n",
                             "test game: players %d, pad 1 %d\n", "test game: health %d\n",
                             "test game: unlocks %02X %02X %02X\n"};
    for (std::size_t i = 0; i < std::size(strings); i++)
        std::memcpy(image.data() + 0xA000 + 0x40 * i, strings[i], std::strlen(strings[i]) + 1);
    const std::uint32_t marker_colour_code[] = {0x3C088020, 0x3C09FFC1, 0x3529FFC1, 0x03E00008, 0xAD097F00};
    for (std::size_t i = 0; i < std::size(marker_colour_code); i++)
        for (std::size_t k = 0; k < 4; k++)
            image[marker_colour_rom + 4 * i + k] = static_cast<std::uint8_t>(marker_colour_code[i] >> (24 - 8 * k));
    return image;
}

// XXH3 of `size` ROM bytes at `offset` as the boot copy lays them in RDRAM:
// each big-endian word as a host (little-endian) word.
inline std::uint64_t rdram_hash(const std::vector<std::uint8_t>& image, std::size_t offset, std::size_t size) {
    std::vector<std::uint8_t> bytes(image.begin() + std::ptrdiff_t(offset),
                                    image.begin() + std::ptrdiff_t(offset + size));
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
    return XXH3_64bits(bytes.data(), bytes.size());
}

// The ROM stored in the per-user folder below `home`; that folder.
inline std::filesystem::path store_rom(const std::filesystem::path& home) {
    const std::filesystem::path app = home / "data" / "kvntarnix";
    std::filesystem::create_directories(app);
    const std::vector<std::uint8_t> image = rom();
    std::ofstream(app / (std::string(game_id) + ".z64"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return app;
}

} // namespace test_game
