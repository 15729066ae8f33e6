/*
 * Ends the process when generated code reaches a point it cannot continue from. Each routine logs
 * before it calls tarnix::exit_now, which must not return, because the header declares all four
 * routines noreturn.
 */
#include "emit/trap_routines.h"

#include "platform/log.h"
#include "tarnix/traps.h"

namespace Hexfold {

void syscall_trap(std::uint32_t vram) {
    platform::log_error("syscall at 0x%08X", vram);
    tarnix::exit_now(1);
}

void ran_past_end(const char* function) {
    platform::log_error("Function %s ran past its end", function);
    tarnix::exit_now(1);
}

void unbound_import(std::uint32_t import_index) {
    platform::log_error("Call to import %u, which was never bound", import_index);
    tarnix::exit_now(1);
}

void unbound_reference(std::uint32_t section, std::uint32_t offset) {
    platform::log_error("Call to section %u offset 0x%X, which was never bound", section, offset);
    tarnix::exit_now(1);
}

} // namespace Hexfold
