#pragma once

// The stored ROM of the fixture program's test game: a synthetic image large
// enough for the game start's first megabyte of code, whose digest the
// fixture program registers.

#include "test_support/synthetic_rom.h"

namespace program_test {

inline constexpr char fixture_game_id[] = "kvn.n64.jp.1.0";

inline std::vector<std::uint8_t> fixture_rom() { return make_rom("VELMORAAN OSKA", 0x180000, 27); }

} // namespace program_test
