// The console library's EEPROM routines on the save buffer.

#include "tarnix/error_report.h"
#include "tarnix/runtime_state.h"
#include "tarnix/save.h"
#include "tarnix/ultra_entry_points.h"

using namespace tarnix;

namespace {

constexpr std::uint32_t eeprom_block_size = 8;

// Ends the program unless the save type allows EEPROM. Callers pass their own name and line, so
// the log points at the routine that was called and not at this helper.
void require_eeprom(const char* function, int line) {
    if (!eeprom_allowed()) {
        tarnix::report_error("Attempted to use EEPROM saving with other save type");
        tarnix::fatal_exit(__FILE__, line, function, 1);
    }
}

std::uint32_t block_offset(std::uint8_t* rdram, RegisterContext* ctx) {
    // Turns a block number into a byte offset, keeping only its low byte: block 3 gives 24, and
    // the highest, 255, gives 2040.
    return (argument_word(rdram, ctx, 1) & 0xFF) * eeprom_block_size;
}

} // namespace

// Has no require_eeprom call, so probing under another save type gets an answer instead of ending
// the program.
extern "C" void osEepromProbe_tarnix(std::uint8_t*, RegisterContext* ctx) {
    ctx->r2 = eeprom_probe_answer(get_save_type());
}

// Saves exactly one 8-byte block from the buffer address in argument word 2; r2 carries the
// result, 0.
extern "C" void osEepromWrite_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    require_eeprom(__func__, __LINE__);
    save_write(rdram, static_cast<std::int32_t>(argument_word(rdram, ctx, 2)), block_offset(rdram, ctx),
               eeprom_block_size);
    ctx->r2 = 0;
}

// Differs from the single-block write in taking its byte count from argument word 3.
extern "C" void osEepromLongWrite_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    require_eeprom(__func__, __LINE__);
    save_write(rdram, static_cast<std::int32_t>(argument_word(rdram, ctx, 2)), block_offset(rdram, ctx),
               argument_word(rdram, ctx, 3));
    ctx->r2 = 0;
}

extern "C" void osEepromRead_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    require_eeprom(__func__, __LINE__);
    save_read(rdram, static_cast<std::int32_t>(argument_word(rdram, ctx, 2)), block_offset(rdram, ctx),
              eeprom_block_size);
    ctx->r2 = 0;
}

extern "C" void osEepromLongRead_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    require_eeprom(__func__, __LINE__);
    save_read(rdram, static_cast<std::int32_t>(argument_word(rdram, ctx, 2)), block_offset(rdram, ctx),
              argument_word(rdram, ctx, 3));
    ctx->r2 = 0;
}
