/*
 * Gives translated functions their memory access and declares them for the section table. A
 * function receives the RDRAM base and a register context; the access macros turn a register plus
 * an offset into a guest address and read or write there. They pick up the base from a variable
 * that must be called rdram in the scope where they are used.
 */
#pragma once

// The test game's translated code: what every translated source includes.
// Functions take the RDRAM base and the calling thread's register context;
// arguments go in a0-a3 and the stack words from sp + 16, as on the console.

#include <cstdint>

#include "kvn/game_natives.h"
#include "omnivale/threads.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"
#include "tarnix/register_context.h"
#include "tarnix/ultra_entry_points.h"

#include <iterator>

// Translated functions have C linkage; their names are their guest addresses.
#define TRANSLATED_FUNC extern "C"

// The cast drops the register's upper half before the offset is added, so 0xFFFFFFFF80200A00 with
// offset 4 gives 0x80200A04. The sum is 32-bit unsigned, so a negative int offset wraps to the
// lower address.
#define MEM_W(offset, reg) tarnix::read_u32(rdram, tarnix::guest_address(static_cast<std::uint32_t>(reg) + (offset)))
#define MEM_H(offset, reg) tarnix::read_u16(rdram, tarnix::guest_address(static_cast<std::uint32_t>(reg) + (offset)))
#define MEM_B(offset, reg) tarnix::read_u8(rdram, tarnix::guest_address(static_cast<std::uint32_t>(reg) + (offset)))
#define SW(offset, reg, value)                                                                                         \
    tarnix::write_u32(rdram, tarnix::guest_address(static_cast<std::uint32_t>(reg) + (offset)),                        \
                      static_cast<std::uint32_t>(value))
// Only the low 8 bits are stored: a value of 0x1FF writes 0xFF.
#define SB(offset, reg, value)                                                                                         \
    tarnix::write_u8(rdram, tarnix::guest_address(static_cast<std::uint32_t>(reg) + (offset)),                         \
                     static_cast<std::uint8_t>(value))
// Cuts a result to 32 bits, then widens it by its sign, the form in which a 64-bit MIPS register
// holds a 32-bit value: 0x80000000 becomes 0xFFFFFFFF80000000.
#define S32(value) tarnix::sign_extend(static_cast<std::uint32_t>(value))

// Each function declared from here on also has an entry in section_0_funcs; one added here needs
// its own there to be in the table.
TRANSLATED_FUNC void func_80025C00(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80025C40(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80025C80(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80025E00(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80025F00(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80026100(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80026200(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80026300(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80026400(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
// mod_points.cpp
TRANSLATED_FUNC void func_80026500(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80026580(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
// picture.cpp
TRANSLATED_FUNC void func_80026600(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80026680(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80026700(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80026780(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80026800(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80026880(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
TRANSLATED_FUNC void func_80026900(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
// The last in the section: offset 0xD80 plus 0x80 ends at 0xE00, inside the section's 0x1000.
TRANSLATED_FUNC void func_80026980(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
