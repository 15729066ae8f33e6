/*
 * Gives tests files and ROM data they can rebuild at will: the same name, size and seed produce
 * the same image. make_rom lays a big-endian header over seeded bytes, and the two converters
 * return reordered copies of an image. TempFolder keeps its files for as long as the object lives.
 */
#pragma once

// Small tools of the game application's tests: a scratch folder, synthetic
// ROM images and an independent FNV-1a.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace kvn_test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvn_game_XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the created folder's name
        // afterwards; on failure path_ stays empty.
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        // With ec, a file error is dropped instead of thrown out of the destructor, which would
        // end the program.
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Whole-file reads in one call: the tests read ROM-sized files, which a character
// iterator in an unoptimised build takes seconds over.
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    // Opened at the end so that tellg gives the size, hence the seek back before reading.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) {
        return {};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(f.gcount()));
    return bytes;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

inline std::uint32_t get_be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Each byte is widened first, since a plain uint8_t becomes int and 0x80 shifted by 24 would
    // not fit it.
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// Pseudo-random bytes from a seed.
inline void fill_random(std::vector<std::uint8_t>& b, std::size_t from, std::size_t to, std::uint32_t seed) {
    std::uint32_t state = seed * 2654435761u + 7;
    for (std::size_t i = from; i < to && i < b.size(); i++) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        b[i] = static_cast<std::uint8_t>(state >> 24);
    }
}

// A big-endian image with the start word and a 14-byte internal name.
inline std::vector<std::uint8_t> make_rom(const std::string& name, std::size_t size, std::uint32_t seed) {
    // size must be at least 0x2E, the end of the name (0x20 + 14), as the header writes aren't
    // bounds-checked.
    std::vector<std::uint8_t> rom(size, 0);
    fill_random(rom, 0x40, size, seed);
    put_be32(rom, 0, 0x80371240);
    std::string padded = name;
    // Pads or cuts: 3 letters get 11 spaces, 16 lose the last two.
    padded.resize(14, ' ');
    std::copy(padded.begin(), padded.end(), rom.begin() + 0x20);
    return rom;
}

// 80 37 12 40 becomes 37 80 40 12; an odd last byte stays put.
inline std::vector<std::uint8_t> to_byteswapped(std::vector<std::uint8_t> rom) {
    for (std::size_t i = 0; i + 1 < rom.size(); i += 2) {
        std::swap(rom[i], rom[i + 1]);
    }
    return rom;
}

inline std::vector<std::uint8_t> to_little_endian(std::vector<std::uint8_t> rom) {
    for (std::size_t i = 0; i + 3 < rom.size(); i += 4) {
        std::swap(rom[i], rom[i + 3]);
        std::swap(rom[i + 1], rom[i + 2]);
    }
    return rom;
}

class Fnv {
public:
    void add(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; i++) {
            // XOR before the multiply makes this FNV-1a. h carries over between calls, so adding
            // data in pieces equals adding it whole.
            h = (h ^ p[i]) * 1099511628211ull;
        }
    }
    std::uint64_t h = 14695981039346656037ull;
};

} // namespace kvn_test
