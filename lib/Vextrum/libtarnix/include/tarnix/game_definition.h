#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tarnix/register_context.h"
#include "tarnix/save_type.h"

namespace tarnix {

// What the game application registers for each supported game.
struct GameDefinition {
    std::uint64_t rom_hash = 0; // XXH3-64 of the whole big-endian ROM image
    std::string internal_name;  // as the ROM header holds it at offset 0x20
    std::string display_name;   // must not be empty
    std::string game_id;        // registry key; names the stored ROM copy
    std::string mod_game_id;    // empty: the game takes no mods
    std::uint8_t is_compressed = 0; // 1: the game's code in the ROM is compressed
    // Given the cart ROM, the decompressed code image; may be null.
    std::vector<std::uint8_t> (*decompression_routine)(std::span<const std::uint8_t> rom) = nullptr;
    SaveType save_type = SaveType::None;
    std::span<const std::uint8_t> thumbnail_image;
    std::int64_t entrypoint_address = 0; // sign-extended guest address of the boot routine
    GuestFunction* entrypoint = nullptr;
    void (*thread_create_callback)(std::uint8_t* rdram, RegisterContext* ctx) = nullptr;
    void (*on_init_callback)(std::uint8_t* rdram, RegisterContext* ctx) = nullptr;
};

} // namespace tarnix
