#pragma once

// The registered games, their stored ROM copies and the application folder.
// A ROM is stored as "<game id>.z64" in the application folder, in the
// console's big-endian byte order, after it passed its game's check: its
// XXH3-64 equals the game's digest, or the ROM-acceptance callback accepts it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnix/game_definition.h"
#include "tarnix/version.h"

namespace tarnix {

// Result of select_rom.
enum class RomValidationError : std::uint32_t {
    Good = 0,             // accepted and stored
    FailedToOpen = 1,     // cannot be opened or read
    NotARom = 2,          // first word is none of the three byte orders
    IncorrectRom = 3,     // another game: the internal name differs
    NotYet = 4,           // reserved: a game that is not supported yet
    IncorrectVersion = 5, // this game's name, another digest
    OtherError = 6,       // the game id is not registered
    FailedToStore = 7,    // accepted, but the stored copy could not be written
    EmptyFile = 8,        // opened, but it holds nothing
};

using RomAcceptCallback = std::function<bool(const GameDefinition& game, std::span<const std::uint8_t> rom)>;

// The folder of settings, saves, mods and stored ROMs; set once at start-up.
void set_config_path(const std::filesystem::path& path);
std::filesystem::path get_config_path();

// Ends the process when the display name is empty. A game id that is already
// registered keeps its first definition. Returns true.
bool register_game(const GameDefinition& definition);
void set_rom_accept_callback(RomAcceptCallback callback);

// The registered games in registration order, and one by id.
std::vector<GameDefinition> get_registered_games();
std::optional<GameDefinition> find_game(const std::string& game_id);

// Checks every stored copy; those that pass join the valid-ROM set, those
// that fail are deleted. Returns false when some failed copy could not be
// deleted (the message names it).
bool check_all_stored_roms();
bool is_rom_valid(const std::string& game_id);
// Loads the stored copy into the cart ROM image; a copy that fails its check
// is deleted, its game leaves the valid-ROM set, and the result is false.
bool load_stored_rom(const std::string& game_id);
RomValidationError select_rom(const std::filesystem::path& path, const std::string& game_id);
std::filesystem::path stored_rom_path(const std::string& game_id);

// Brings a ROM in any of the three byte orders into big-endian order, padded
// with zeros to a multiple of 4. False when the first word is none of them.
bool convert_rom_to_big_endian(std::vector<std::uint8_t>& rom);
std::uint64_t rom_digest(std::span<const std::uint8_t> rom);

void set_project_version(const Version& version);
Version get_project_version();

} // namespace tarnix
