#pragma once

// Small ROM images made by the tests: the big-endian start word, an internal
// name at 0x20 and pseudo-random bytes after the header.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <xxhash.h>

inline std::vector<std::uint8_t> make_rom(const std::string& internal_name, std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> rom(size, 0);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0x40; i < size; i++) {
        state = state * 1664525u + 1013904223u;
        rom[i] = static_cast<std::uint8_t>(state >> 24);
    }
    const std::uint8_t start[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(start, start + 4, rom.begin());
    std::copy(internal_name.begin(), internal_name.end(), rom.begin() + 0x20);
    return rom;
}

// The 16-bit-swapped (v64) and little-endian (n64) forms of a big-endian image.
inline std::vector<std::uint8_t> to_byteswapped(std::vector<std::uint8_t> rom) {
    for (std::size_t i = 0; i + 1 < rom.size(); i += 2) {
        std::swap(rom[i], rom[i + 1]);
    }
    return rom;
}

inline std::vector<std::uint8_t> to_little_endian(std::vector<std::uint8_t> rom) {
    for (std::size_t i = 0; i + 3 < rom.size(); i += 4) {
        std::reverse(rom.begin() + i, rom.begin() + i + 4);
    }
    return rom;
}

inline std::uint64_t xxh3(const std::vector<std::uint8_t>& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }
