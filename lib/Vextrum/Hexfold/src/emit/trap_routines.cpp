#include "emit/trap_routines.h"

#include <cstdio>

#include "tarnix/traps.h"

namespace Hexfold {

void syscall_trap(std::uint32_t vram) {
    std::fprintf(stderr, "syscall at 0x%08X\n", vram);
    tarnix::exit_now(1);
}

void ran_past_end(const char* function) {
    std::fprintf(stderr, "Function %s ran past its end\n", function);
    tarnix::exit_now(1);
}

void unbound_import(std::uint32_t import_index) {
    std::fprintf(stderr, "Call to import %u, which was never bound\n", import_index);
    tarnix::exit_now(1);
}

void unbound_reference(std::uint32_t section, std::uint32_t offset) {
    std::fprintf(stderr, "Call to section %u offset 0x%X, which was never bound\n", section, offset);
    tarnix::exit_now(1);
}

} // namespace Hexfold
