#pragma once

// The crash handler and crash_log.txt. A fatal signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) writes the full report: what failed, where in the
// program and in which translated game function, the guest address of a bad
// memory access, the game functions found on the stack and the host stack.
// An uncaught exception writes the short report through the terminate
// handler. Both go to standard error and to crash_log.txt in the working
// folder. The signal path uses only memory set aside at install.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tarnix/overlays.h"

namespace kvn::crash {

struct GameFunctionRange {
    std::uint64_t host_address;
    std::uint32_t game_address;
    std::uint32_t rom_size;
};

struct CrashInfo {
    const char* exception_name = "";
    int signal = 0;
    int signal_code = 0;
    const char* module_file_name = ""; // without folders; empty when none
    std::uint64_t fault_address = 0;   // the faulting instruction
    std::uint64_t module_base = 0;
    bool has_data_address = false;
    std::uint64_t data_address = 0;
    bool is_write = false;
    const char* host_stack = ""; // formatted frames, may be empty
};

// Builds the host-to-game address map from the section table and installs the
// signal handlers, which run on the faulting thread's signal stack (the
// installing thread gets one here; platform::add_signal_stack gives the
// others theirs). Once, at start-up. A fatal signal ends the process with
// that signal once the report is written and the message box closed (the
// box's own process has ended).
void install(const tarnix::overlays::SectionTableEntry* sections, std::size_t count);
void set_rdram_base(std::uint64_t base);
// Called when quitting faults; starts the program again when asked to.
void set_restart_hook(void (*hook)());

// The crash box runs in a process of its own: the program started again with
// this argument and the crashed process's id, which shows the box and ends
// when it is closed or when the crashed process ends. When that process
// cannot start, no box shows: the report on standard error and in
// crash_log.txt is all.
inline constexpr char box_argument[] = "--crash-box";
[[noreturn]] void run_box_process(const char* crashed_pid);

// The short report, for the terminate handler.
void report_error(const char* message);
// The terminate handler: the short report with the exception's text, then abort.
[[noreturn]] void terminate_handler();

std::optional<GameFunctionRange> find_game_function(std::uint64_t host_address);
// The full report into a file descriptor; `stack` holds the words from the
// stack pointer upwards.
void write_report(int fd, const CrashInfo& info, const std::uint64_t* stack, std::size_t word_count);
// The report's name for a signal and its code ("access violation", ...).
const char* exception_name(int signal, int code, bool near_stack_pointer);
// A readable type name in a 128-character buffer; unknown forms are copied.
void demangle_type_name(const char* mangled, char (&out)[128]);

} // namespace kvn::crash
