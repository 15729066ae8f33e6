#pragma once

// The two games the program runs: the Japanese release and its English fan
// translation. Both run the same translated code and share the mod game id,
// so mods written for the game serve both.

#include <array>
#include <cstdint>

#include "tarnix/game_definition.h"

namespace kvn {

inline constexpr char game_id_jp[] = "kvn.n64.jp.1.0";
inline constexpr char game_id_en[] = "kvn.n64.en.fan";
inline constexpr char mod_game_id[] = "kvn";
inline constexpr char internal_name_jp[] = "VELMORAAN OSKA";
inline constexpr char internal_name_en[] = "Korvane";
inline constexpr std::uint32_t game_entry_address = 0x80025C00;

// XXH3-64 digests of the two supported ROM images (big-endian order).
struct RomDigests {
    std::uint64_t jp = 0;
    std::uint64_t en = 0;
};

// The digests this build was configured with (0 = unset: nothing matches).
RomDigests build_rom_digests();

// The table in registration order: the Japanese release, then the translation.
std::array<tarnix::GameDefinition, 2> make_game_table(const RomDigests& digests, tarnix::GuestFunction* entry);

// The translated function at the entry address: the first function of code
// section 0 of the generated table; null when the build has no translated code.
tarnix::GuestFunction* translated_entry_function();

// Registers both entries with the runtime, in table order.
void register_games(const std::array<tarnix::GameDefinition, 2>& table);

} // namespace kvn
