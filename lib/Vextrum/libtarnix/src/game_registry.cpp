/*
 * Keeps the registered games and decides which ROM images count as valid for them. Games are
 * registered first, then the stored copies under the config path are read and checked, and the ids
 * that pass are remembered. A file the player picks is brought to big-endian order, checked and
 * written as the stored copy, which is read and checked again when it is loaded. All state sits in
 * one object behind one non-recursive mutex, so the lock is released before file reads, callbacks
 * and calls of functions here that lock it themselves.
 */
#include "tarnix/game_registry.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>

#include <xxhash.h>

#include "game_registry_state.h"
#include "platform/log.h"
#include "tarnix/error_report.h"
#include "tarnix/file_utils.h"
#include "mods/mod_manager.h"
#include "tarnix/rom.h"

namespace tarnix {

namespace fs = std::filesystem;

namespace {

using Registry = detail::GameRegistryState;

Registry& registry() { return detail::game_registry(); }

// The digest decides first; the accept callback is asked only when it differs, and with no
// callback set the ROM fails. A stored copy that could not be read arrives as an empty span, so
// the callback must cope with one.
bool rom_passes(const GameDefinition& game, std::span<const std::uint8_t> rom) {
    if (rom_digest(rom) == game.rom_hash) {
        return true;
    }
    // Copied under the lock and called after its release, so a callback that uses the registry
    // does not deadlock.
    RomAcceptCallback accept;
    {
        std::lock_guard lock(registry().mutex);
        accept = registry().accept;
    }
    return accept && accept(game, rom);
}

// Removes a copy that failed its check. A copy that cannot be removed (a
// read-only file or folder) is reported; the program goes on.
bool delete_stored_rom(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // Removing a file that does not exist is no error to fs::remove, so a game without a stored
    // copy counts as deleted.
    if (ec) {
        tarnix::report_error("Failed to delete the stored ROM " + path.string() + ": " + ec.message());
        return false;
    }
    return true;
}

// The largest cartridge image that is read.
constexpr std::uintmax_t max_rom_size = 64u << 20;

enum class RomFile { missing, readable, not_a_file, too_large };

// What stands at a ROM path, looked at before anything is read: only a regular
// file of a cartridge's size is read, since a FIFO or a device would block the
// reader and a huge file would exhaust memory.
RomFile classify_rom_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) {
        return RomFile::missing;
    }
    if (status.type() != fs::file_type::regular) {
        return RomFile::not_a_file;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        return RomFile::missing;
    }
    return size > max_rom_size ? RomFile::too_large : RomFile::readable;
}

// Reads and checks a stored copy; a failing copy is deleted. Anything but a
// regular file of a cartridge's size reads as empty, so it fails too.
bool check_stored_rom(const GameDefinition& game, std::vector<std::uint8_t>& bytes, bool& deleted_ok) {
    fs::path path = stored_rom_path(game.game_id);
    const RomFile kind = classify_rom_file(path);
    bytes = kind == RomFile::readable ? read_file(path) : std::vector<std::uint8_t>{};
    deleted_ok = true;
    if (rom_passes(game, bytes)) {
        return true;
    }
    deleted_ok = delete_stored_rom(path);
    return false;
}

} // namespace

void set_config_path(const fs::path& path) {
    std::lock_guard lock(registry().mutex);
    registry().config_path = path;
}

fs::path get_config_path() {
    std::lock_guard lock(registry().mutex);
    return registry().config_path;
}

void set_project_version(const Version& version) {
    std::lock_guard lock(registry().mutex);
    registry().project_version = version;
}

Version get_project_version() {
    std::lock_guard lock(registry().mutex);
    return registry().project_version;
}

bool register_game(const GameDefinition& definition) {
    if (definition.display_name.empty()) {
        tarnix::report_error("Game display name was not set.");
        tarnix::fatal_exit(__FILE__, __LINE__, __func__, 1);
    }
    {
        std::lock_guard lock(registry().mutex);
        // The first definition of an id wins: a repeated one changes neither the map nor the
        // order, so the at() in get_registered_games finds an entry for each id in the order.
        if (registry().games.emplace(definition.game_id, definition).second) {
            registry().order.push_back(definition.game_id);
        }
    }
    if (!definition.mod_game_id.empty()) {
        mods::register_mod_game_id(definition.mod_game_id);
    }
    return true;
}

void set_rom_accept_callback(RomAcceptCallback callback) {
    std::lock_guard lock(registry().mutex);
    registry().accept = std::move(callback);
}

// Returns copies in registration order, so callers can loop over them without the lock, as
// check_all_stored_roms does while it locks for each insert.
std::vector<GameDefinition> get_registered_games() {
    std::lock_guard lock(registry().mutex);
    std::vector<GameDefinition> games;
    games.reserve(registry().order.size());
    for (const std::string& id : registry().order) {
        games.push_back(registry().games.at(id));
    }
    return games;
}

std::optional<GameDefinition> find_game(const std::string& game_id) {
    std::lock_guard lock(registry().mutex);
    auto it = registry().games.find(game_id);
    if (it == registry().games.end()) {
        return std::nullopt;
    }
    return it->second;
}

fs::path stored_rom_path(const std::string& game_id) { return get_config_path() / (game_id + ".z64"); }

std::uint64_t rom_digest(std::span<const std::uint8_t> rom) { return XXH3_64bits(rom.data(), rom.size()); }

bool convert_rom_to_big_endian(std::vector<std::uint8_t>& rom) {
    // Pads with zeros to a multiple of four, so the swaps below stay inside the buffer: 5 bytes
    // become 8, while 8 stay 8. An empty image stays empty and is refused.
    rom.resize((rom.size() + 3) & ~std::size_t{3}, 0);
    if (rom.size() < 4) {
        return false;
    }
    const std::uint8_t* b = rom.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) {
        return true;
    }
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
        for (std::size_t i = 0; i < rom.size(); i += 2) {
            std::swap(rom[i], rom[i + 1]);
        }
        return true;
    }
    // Reversing each group of four turns 40 12 37 80 into 80 37 12 40, the order that is accepted
    // unchanged above.
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
        for (std::size_t i = 0; i < rom.size(); i += 4) {
            std::reverse(rom.begin() + static_cast<std::ptrdiff_t>(i),
                         rom.begin() + static_cast<std::ptrdiff_t>(i + 4));
        }
        return true;
    }
    return false;
}

// The result tells whether every failed copy could be removed, not whether a ROM is valid;
// is_rom_valid answers that.
bool check_all_stored_roms() {
    bool all_deleted = true;
    for (const GameDefinition& game : get_registered_games()) {
        std::vector<std::uint8_t> bytes;
        bool deleted_ok = true;
        if (check_stored_rom(game, bytes, deleted_ok)) {
            std::lock_guard lock(registry().mutex);
            registry().valid_roms.insert(game.game_id);
        }
        all_deleted = all_deleted && deleted_ok;
    }
    return all_deleted;
}

bool is_rom_valid(const std::string& game_id) {
    std::lock_guard lock(registry().mutex);
    return registry().valid_roms.contains(game_id);
}

// Reads and checks the file again even if it passed earlier, as it may have changed on disk since.
bool load_stored_rom(const std::string& game_id) {
    std::optional<GameDefinition> game = find_game(game_id);
    if (!game) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    bool deleted_ok = true;
    if (!check_stored_rom(*game, bytes, deleted_ok)) {
        // Its copy failed (and is gone): the game is no longer offered.
        std::lock_guard lock(registry().mutex);
        registry().valid_roms.erase(game_id);
        return false;
    }
    set_rom_data(std::move(bytes));
    return true;
}

RomValidationError select_rom(const fs::path& path, const std::string& game_id) {
    std::optional<GameDefinition> game = find_game(game_id);
    if (!game) {
        return RomValidationError::OtherError;
    }
    switch (classify_rom_file(path)) {
    case RomFile::missing: return RomValidationError::FailedToOpen;
    case RomFile::not_a_file:
    case RomFile::too_large: return RomValidationError::NotARom;
    case RomFile::readable: break;
    }
    std::vector<std::uint8_t> rom = read_file(path);
    // An empty vector can mean an empty file or a failed read, so the size on disk tells them
    // apart.
    if (rom.empty()) {
        std::error_code ec;
        const bool empty_file = fs::file_size(path, ec) == 0 && !ec;
        return empty_file ? RomValidationError::EmptyFile : RomValidationError::FailedToOpen;
    }
    if (!convert_rom_to_big_endian(rom)) {
        return RomValidationError::NotARom;
    }
    if (rom_passes(*game, rom)) {
        // The converted image is stored, not the file as picked, so the later check of the stored
        // copy hashes the same bytes.
        if (!write_file(stored_rom_path(game_id), rom)) {
            // The caller shows the player its own text for the code; the path is for the log.
            platform::log_error("Failed to store the ROM as %s", stored_rom_path(game_id).string().c_str());
            return RomValidationError::FailedToStore;
        }
        return RomValidationError::Good;
    }
    const std::string& name = game->internal_name;
    // A refused image with the right name at 0x20 is taken for another version of the same game.
    // The size is tested before the compare reads: a 20-character name needs at least 52 bytes.
    // With no name to compare, the answer is IncorrectVersion.
    bool same_name = rom.size() >= 0x20 + name.size() &&
                     std::equal(name.begin(), name.end(), rom.begin() + 0x20,
                                [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
    return (name.empty() || same_name) ? RomValidationError::IncorrectVersion : RomValidationError::IncorrectRom;
}

} // namespace tarnix
