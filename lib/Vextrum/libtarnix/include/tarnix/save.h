#pragma once

// The cartridge's save memory: one buffer in host memory, loaded from
// "saves/[<subfolder>/]<name>.bin" in the application folder when the game
// starts and written back by the save writer thread shortly after the game
// changes it (one write per burst: 10 ms of quiet, or 129 requests).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tarnix/save_type.h"

namespace tarnix {

// Buffer size and EEPROM probe answer of each save type.
std::size_t save_buffer_size(SaveType type);
std::uint32_t eeprom_probe_answer(SaveType type);

// Once, on the Game Start Thread: the path of the save of the game being
// started, the buffer sized from the save type, the file loaded, the writer
// started. The game is passed in: the player may choose another one meanwhile.
void init_saving(std::uint8_t* rdram, const std::string& game_id);
// Sizes the buffer for a save type: new bytes zero, a smaller size drops the tail.
void init_save_buffer(SaveType type);
void set_save_file_path(const std::string& subfolder, const std::string& name);
std::filesystem::path get_save_file_path();
// Loads the file (or its backup) into the buffer; zeros when neither exists.
// When the save folder cannot be created the game goes on without saving:
// the error is reported and the result is false.
bool load_save_file();
// Writes the whole buffer through the safe-write rule; reports a failure.
bool write_save_file();

// Copies between RDRAM and the buffer under the save mutex. Only the part
// of a transfer inside the buffer is copied; the rest is dropped (writes) or
// leaves RDRAM as it was (reads). save_write wakes the writer.
void save_write(std::uint8_t* rdram, std::int32_t rdram_address, std::uint32_t offset, std::uint32_t count);
void save_read(std::uint8_t* rdram, std::int32_t rdram_address, std::uint32_t offset, std::uint32_t count);
// A copy of the buffer, taken under the save mutex.
std::vector<std::uint8_t> copy_save_buffer();

// Switches to another save file after pending writes of the current one.
// Names (and subfolders) with path separators, "..", or an absolute path are
// refused: the result is false and nothing changes.
bool change_save_file(const std::string& subfolder, const std::string& name);
bool is_safe_save_name(const std::string& name);

void save_writer_thread_func();
// At the end of the program: joins the writer when it was started.
void join_save_writer();

} // namespace tarnix
