#pragma once

// The stored ROM of the fixture program's test game: a synthetic image large
// enough for the game start's first megabyte of code, whose digest the
// fixture program registers.

#include "test_support/synthetic_rom.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace program_test {

inline constexpr char fixture_game_id[] = "kvn.n64.jp.1.0";

inline std::vector<std::uint8_t> fixture_rom() { return make_rom("VELMORAAN OSKA", 0x180000, 27); }

// The fixture game's ROM stored in the per-user folder below `home`; that folder.
inline std::filesystem::path store_fixture_rom(const std::filesystem::path& home) {
    const std::filesystem::path app = home / "data" / "kvntarnix";
    std::filesystem::create_directories(app);
    const std::vector<std::uint8_t> rom = fixture_rom();
    std::ofstream(app / (std::string(fixture_game_id) + ".z64"), std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
    return app;
}

} // namespace program_test
