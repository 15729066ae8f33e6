#pragma once

// Non-graphics RSP tasks run on the host: the task's microcode, translated
// ahead of time, works on a 4 KiB image of the RSP's data memory and on RDRAM.

#include <array>
#include <cstdint>

#include "omnivale/os_task.h"
#include "tarnix/start_config.h"

namespace tarnix {

namespace rsp {
// DMEM, stored as 32-bit words in host order like RDRAM (byte i at i ^ 3).
// The microcode's data lies at 0x000-0xF7F, the task record at 0xFC0-0xFFF.
inline constexpr std::size_t dmem_size = 0x1000;
inline constexpr std::size_t dmem_data_size = 0xF80;
inline constexpr std::size_t dmem_task_offset = 0xFC0;
extern std::array<std::uint8_t, dmem_size> dmem;

// Tables that translated microcode reads for the reciprocal instructions.
extern std::array<std::uint16_t, 512> reciprocals;
extern std::array<std::uint16_t, 512> inverse_square_roots;
} // namespace rsp

// Stores the game application's microcode lookup.
void set_rsp_microcode_callback(RspUcodeFunction* (*callback)(const omnivale::OSTask* task));
// Fills both tables; once, on the gfx thread, before any task runs.
void rsp_constants_init();
// Runs one task on the calling thread; true when the microcode ended normally.
bool run_rsp_microcode(std::uint8_t* rdram, const omnivale::OSTask* task);

} // namespace tarnix
