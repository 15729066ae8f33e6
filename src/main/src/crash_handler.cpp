#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <SDL.h>

#include "crash_box_hook.h"
#include "kvn/crash.h"
#include "kvn/services.h"
#include "platform/folders.h"
#include "platform/signal_stack.h"
#include "tarnix/runtime_state.h"

extern char** environ;

namespace kvn::crash {

namespace {

constexpr std::uint64_t rdram_window = 0x20000000;
constexpr std::size_t stack_scan_bytes = 0x10000;
constexpr std::size_t host_stack_size = 4096;
constexpr int max_host_frames = 40;
constexpr const char crashed_message[] =
    "The game crashed. Details were saved to crash_log.txt in the game's folder -- please include that file when "
    "reporting the problem.";

enum : int { idle = 0, full_report = 1, short_report = 2 };

// Everything the signal path touches, set up by install().
struct CrashState {
    std::vector<GameFunctionRange> functions; // sorted by host address, never changed after install
    std::atomic<std::uint64_t> rdram_base{0};
    std::atomic<int> handling{idle};
    std::atomic<void (*)()> restart_hook{nullptr};
    std::atomic<void (*)(const char*)> box_hook{nullptr};
    char host_stack[host_stack_size];
    // __cxa_demangle's buffer must come from malloc; it grows it for long names.
    char* demangled = nullptr;
    std::size_t demangled_size = 0;
    std::uint64_t stack_copy[stack_scan_bytes / 8];
    void* frames[64];
    // The program's own file and the arguments that start it as the box alone.
    char self_path[4096] = {};
    char own_pid[24] = {};
    char* box_argv[4] = {};
    posix_spawnattr_t box_attributes;
};

CrashState& state() {
    static CrashState s;
    return s;
}

constexpr int handled_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* signal_label(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

const char* base_name(const char* path) {
    if (path == nullptr) {
        return "";
    }
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Appends printf output to a fixed buffer; false once it is full.
bool append(char* buffer, std::size_t size, std::size_t& used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
bool append(char* buffer, std::size_t size, std::size_t& used, const char* format, ...) {
    if (used + 1 >= size) {
        return false;
    }
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
    if (n < 0) {
        return false;
    }
    used = std::min(size - 1, used + static_cast<std::size_t>(n));
    return true;
}

void write_all(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n <= 0) {
            return;
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

int open_crash_log() { return ::open("crash_log.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

// The box in a fresh process of the program, waited for. A box made inside
// the crashed process can wait for ever: SDL's forks a copy of it, which
// inherits every lock another thread held at that moment (the allocator's,
// seen with the address sanitizer's).
bool show_box_in_new_process(CrashState& s) {
    if (s.self_path[0] == '\0') return false;
    pid_t pid = -1;
    if (::posix_spawn(&pid, s.self_path, nullptr, &s.box_attributes, s.box_argv, environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

void show_crash_box() {
    if (void (*hook)(const char*) = state().box_hook.load()) {
        hook(crashed_message);
        return;
    }
    // Only with a window system up: a box needs SDL's video subsystem. When
    // its process cannot start, the report stands alone: a box made here
    // could wait for ever, as above.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && !show_box_in_new_process(state())) {
        write_text(STDERR_FILENO, "The crash message box could not be started.\n");
    }
}

// The host frames from the faulting instruction on, one line each.
void build_host_stack(CrashState& s, std::uint64_t fault_address) {
    std::size_t used = 0;
    s.host_stack[0] = '\0';
    const int count = ::backtrace(s.frames, static_cast<int>(std::size(s.frames)));
    int first = 0;
    for (int i = 0; i < count; i++) {
        if (reinterpret_cast<std::uint64_t>(s.frames[i]) == fault_address) {
            first = i; // skip the handler's own frames
            break;
        }
    }
    int lines = 0;
    for (int i = first; i < count && lines < max_host_frames; i++, lines++) {
        if (used + 256 >= host_stack_size) {
            break;
        }
        const auto address = reinterpret_cast<std::uint64_t>(s.frames[i]);
        Dl_info info{};
        const bool found = ::dladdr(s.frames[i], &info) != 0;
        const char* module = found && info.dli_fname ? base_name(info.dli_fname) : "?";
        bool ok;
        if (found && info.dli_sname != nullptr) {
            int status = -1;
            const char* shown = info.dli_sname;
            if (s.demangled != nullptr) {
                std::size_t length = s.demangled_size;
                char* name = abi::__cxa_demangle(info.dli_sname, s.demangled, &length, &status);
                if (status == 0 && name != nullptr) {
                    s.demangled = name;
                    s.demangled_size = std::max(s.demangled_size, length);
                    shown = name;
                }
            }
            ok = append(s.host_stack, host_stack_size, used, "  %s!%s+0x%llx\n", module, shown,
                        static_cast<unsigned long long>(address - reinterpret_cast<std::uint64_t>(info.dli_saddr)));
        } else {
            ok = append(s.host_stack, host_stack_size, used, "  %s+0x%llx\n", module,
                        static_cast<unsigned long long>(address - reinterpret_cast<std::uint64_t>(info.dli_fbase)));
        }
        if (!ok) {
            break;
        }
    }
}

// Copies the stack above sp without risking a fault: the kernel stops at the
// first unreadable page.
std::size_t copy_stack(CrashState& s, std::uint64_t sp) {
    constexpr std::size_t page = 4096;
    iovec local{s.stack_copy, sizeof(s.stack_copy)};
    iovec remote[stack_scan_bytes / page + 1];
    std::size_t parts = 0;
    std::uint64_t at = sp;
    std::uint64_t end = sp + stack_scan_bytes;
    while (at < end && parts < std::size(remote)) {
        std::uint64_t next = std::min(end, (at / page + 1) * page);
        remote[parts++] = {reinterpret_cast<void*>(at), static_cast<std::size_t>(next - at)};
        at = next;
    }
    ssize_t n = ::process_vm_readv(::getpid(), &local, 1, remote, parts, 0);
    return n > 0 ? static_cast<std::size_t>(n) / 8 : 0;
}

void restore_default(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    CrashState& s = state();
    int expected = idle;
    if (!s.handling.compare_exchange_strong(expected, full_report)) {
        if (expected == full_report) {
            // Another thread is writing the one report; it ends the process.
            for (;;) {
                ::pause();
            }
        }
        restore_default(sig); // after the short report: the abort that follows it
        return;
    }
    // A handler that hangs (a lock held by the faulting thread) still ends.
    ::alarm(10);
    const auto* uc = static_cast<const ucontext_t*>(context);
    const std::uint64_t rip = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    const std::uint64_t rsp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);

    CrashInfo crash;
    crash.signal = sig;
    crash.signal_code = info->si_code;
    const bool data_fault = (sig == SIGSEGV || sig == SIGBUS) && info->si_code > 0;
    if (data_fault) {
        crash.has_data_address = true;
        crash.data_address = reinterpret_cast<std::uint64_t>(info->si_addr);
        // Bit 1 of the page-fault error code: the access was a write.
        crash.is_write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    }

    if (tarnix::is_quitting()) {
        if (void (*hook)() = s.restart_hook.load()) {
            hook();
        }
        ::_exit(0);
    }
    const std::uint64_t base = s.rdram_base.load();
    if (data_fault && base != 0 && crash.data_address >= base && crash.data_address < base + rdram_window) {
        char line[160];
        std::size_t used = 0;
        append(line, sizeof(line), used, "Korvane Tarnixed crashed: a memory fault %s N64 address 0x%08X.\n",
               crash.is_write ? "writing" : "reading",
               static_cast<std::uint32_t>(crash.data_address - base + 0x80000000u));
        write_text(STDERR_FILENO, line);
        const int fd = open_crash_log();
        if (fd >= 0) {
            write_text(fd, line);
            ::close(fd);
        }
        ::_exit(1);
    }

    const bool near_sp = data_fault && crash.data_address < rsp + 4096 && crash.data_address + 0x10000 > rsp;
    crash.exception_name = exception_name(sig, info->si_code, near_sp);
    Dl_info module{};
    if (::dladdr(reinterpret_cast<void*>(rip), &module) != 0 && module.dli_fname != nullptr) {
        crash.module_file_name = base_name(module.dli_fname);
        crash.module_base = reinterpret_cast<std::uint64_t>(module.dli_fbase);
    }
    crash.fault_address = rip;
    build_host_stack(s, rip);
    crash.host_stack = s.host_stack;
    const std::size_t words = copy_stack(s, rsp);

    write_report(STDERR_FILENO, crash, s.stack_copy, words);
    const int fd = open_crash_log();
    if (fd >= 0) {
        write_report(fd, crash, s.stack_copy, words);
        ::fsync(fd);
        ::close(fd);
    }
    // The report is out: the guard is done. The box waits for the player, as
    // long as they take; an alarm going off meanwhile would end the process
    // with SIGALRM instead of this signal, and leave the box on screen.
    ::alarm(0);
    show_crash_box();
    // Ends with the original signal under its default action (a core dump of
    // the real fault): it stays pending while the handler runs and arrives as
    // the handler returns to the faulting context.
    restore_default(sig);
    ::raise(sig);
}

} // namespace

void install(const tarnix::overlays::SectionTableEntry* sections, std::size_t count) {
    CrashState& s = state();
    for (std::size_t i = 0; i < count; i++) {
        const tarnix::overlays::SectionTableEntry& section = sections[i];
        for (std::size_t f = 0; f < section.num_funcs; f++) {
            const tarnix::overlays::FuncEntry& entry = section.funcs[f];
            auto host = reinterpret_cast<std::uint64_t>(entry.func);
            const auto* code = reinterpret_cast<const std::uint8_t*>(entry.func);
            if (code != nullptr && code[0] == 0xE9) {
                // A linker's jump thunk: follow it to the function itself.
                std::int32_t displacement;
                std::memcpy(&displacement, code + 1, 4);
                host = host + 5 + static_cast<std::int64_t>(displacement);
            }
            s.functions.push_back({host, section.ram_addr + entry.offset, entry.rom_size});
        }
    }
    std::sort(s.functions.begin(), s.functions.end(),
              [](const GameFunctionRange& a, const GameFunctionRange& b) { return a.host_address < b.host_address; });

    s.demangled_size = 1024;
    s.demangled = static_cast<char*>(std::malloc(s.demangled_size));
    // The first backtrace loads the unwinder; never let that happen in the handler.
    void* warm[4];
    ::backtrace(warm, 4);

    // The box's process, prepared here: the handler only starts it, with no
    // signal blocked and every signal's default action.
    const std::string self = platform::executable_path().string();
    if (self.size() < sizeof(s.self_path)) std::memcpy(s.self_path, self.c_str(), self.size() + 1);
    std::snprintf(s.own_pid, sizeof(s.own_pid), "%lld", static_cast<long long>(::getpid()));
    s.box_argv[0] = s.self_path;
    s.box_argv[1] = const_cast<char*>(box_argument);
    s.box_argv[2] = s.own_pid;
    ::posix_spawnattr_init(&s.box_attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&s.box_attributes, &none);
    ::posix_spawnattr_setsigdefault(&s.box_attributes, &all);
    ::posix_spawnattr_setflags(&s.box_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // This thread's signal stack; every other thread the program starts sets
    // up its own.
    platform::add_signal_stack();

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : handled_signals) {
        ::sigaction(sig, &action, nullptr);
    }
}

namespace {

pid_t g_box_process_id = 0;

// The process SDL's box forks to show its window goes with the box's.
void end_with_the_box_process() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != g_box_process_id) {
        ::_exit(1);
    }
}

} // namespace

void run_box_process(const char* crashed_pid) {
    // The box goes with the crashed process however that ends (killed while
    // it waits for the box, say): it has nothing left to tell the player.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    char* end = nullptr;
    const long long parent = std::strtoll(crashed_pid, &end, 10);
    if (end == crashed_pid || *end != '\0' || parent != static_cast<long long>(::getppid())) {
        ::_exit(1); // started by another, or the crashed process ended before the line above
    }
    g_box_process_id = ::getpid();
    ::pthread_atfork(nullptr, nullptr, end_with_the_box_process);
    int shown = -1;
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
        shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Korvane Tarnixed", crashed_message, nullptr);
    }
    // Nothing else of the program was set up: no exit handlers to run.
    ::_exit(shown == 0 ? 0 : 1);
}

void set_rdram_base(std::uint64_t base) { state().rdram_base.store(base); }

void set_restart_hook(void (*hook)()) { state().restart_hook.store(hook); }

void set_message_box_hook(void (*hook)(const char* message)) { state().box_hook.store(hook); }

std::optional<GameFunctionRange> find_game_function(std::uint64_t address) {
    const std::vector<GameFunctionRange>& functions = state().functions;
    auto above = std::upper_bound(functions.begin(), functions.end(), address,
                                  [](std::uint64_t a, const GameFunctionRange& r) { return a < r.host_address; });
    if (above == functions.begin()) {
        return std::nullopt;
    }
    const GameFunctionRange& range = *(above - 1);
    // Host code is taken to be at most 64 bytes per ROM byte, plus 64 KiB.
    if (address - range.host_address > std::uint64_t{range.rom_size} * 64 + 0x10000) {
        return std::nullopt;
    }
    return range;
}

const char* exception_name(int sig, int code, bool near_stack_pointer) {
    switch (sig) {
    case SIGSEGV: return near_stack_pointer ? "stack overflow" : "access violation";
    case SIGBUS: return "in-page error";
    case SIGILL: return code == ILL_PRVOPC || code == ILL_PRVREG ? "privileged instruction" : "illegal instruction";
    case SIGFPE: return code == FPE_INTDIV ? "integer divide by zero" : "floating-point exception";
    case SIGTRAP: return "breakpoint";
    case SIGABRT: return "abort";
    default: return "unhandled exception";
    }
}

void write_report(int fd, const CrashInfo& info, const std::uint64_t* stack, std::size_t word_count) {
    char line[512];
    auto emit = [&](const char* format, auto... args) {
        std::size_t used = 0;
        append(line, sizeof(line), used, format, args...);
        write_all(fd, line, used);
    };
    write_text(fd, "Korvane Tarnixed crashed.\n");
    emit("Exception: %s (%s, code %d)\n", info.exception_name, signal_label(info.signal), info.signal_code);
    const char* gpu = renderer_service().gpu_description();
    if (gpu != nullptr && gpu[0] != '\0') {
        emit("GPU: %s\n", gpu);
    }
    emit("Fault offset: 0x%llx in %s\n", static_cast<unsigned long long>(info.fault_address - info.module_base),
         info.module_file_name[0] != '\0' ? info.module_file_name : "unknown module");
    if (std::optional<GameFunctionRange> f = find_game_function(info.fault_address)) {
        emit("In game function: func_%08X (+0x%llx host bytes)\n", f->game_address,
             static_cast<unsigned long long>(info.fault_address - f->host_address));
    } else {
        write_text(fd, "Not in a tarnixed game function.\n");
    }
    if (info.has_data_address) {
        const std::uint64_t base = state().rdram_base.load();
        const char* access = info.is_write ? "Writing" : "Reading";
        const std::uint64_t a = info.data_address;
        if (base != 0 && a >= base && a - base < (1ull << 32)) {
            emit("%s N64 address 0x%08X\n", access, static_cast<std::uint32_t>(a - base + 0x80000000u));
        } else {
            emit("%s host address 0x%llx (outside N64 memory)\n", access, static_cast<unsigned long long>(a));
        }
    }
    write_text(fd, "Game functions on the stack (most recent first, best effort):\n");
    std::optional<std::uint32_t> last;
    int listed = 0;
    for (std::size_t i = 0; i < word_count && listed < 24; i++) {
        std::optional<GameFunctionRange> f = find_game_function(stack[i]);
        if (f && f->game_address != last) {
            emit("  func_%08X\n", f->game_address);
            last = f->game_address;
            listed++;
        }
    }
    if (info.host_stack != nullptr && info.host_stack[0] != '\0') {
        write_text(fd, "Host call stack:\n");
        write_text(fd, info.host_stack);
    }
}

void report_error(const char* message) {
    CrashState& s = state();
    int expected = idle;
    // A fault report already running wins; the abort after this one is not reported again.
    if (!s.handling.compare_exchange_strong(expected, short_report)) {
        return;
    }
    const int fd = open_crash_log();
    for (int out : {STDERR_FILENO, fd}) {
        if (out < 0) {
            continue;
        }
        write_text(out, "Korvane Tarnixed crashed.\n");
        write_text(out, "Error: ");
        write_text(out, message);
        write_text(out, "\n");
        const char* gpu = renderer_service().gpu_description();
        if (gpu != nullptr && gpu[0] != '\0') {
            write_text(out, "GPU: ");
            write_text(out, gpu);
            write_text(out, "\n");
        }
    }
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    show_crash_box();
}

void terminate_handler() {
    std::string message = "std::terminate() called with no active exception";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = std::string("uncaught C++ exception: ") + e.what();
        } catch (...) {
            message = "uncaught C++ exception of an unrecognized type";
        }
    }
    std::fflush(stdout);
    report_error(message.c_str());
    std::abort();
}

void demangle_type_name(const char* mangled, char (&out)[128]) {
    int status = -1;
    char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::snprintf(out, sizeof(out), "%s", status == 0 && name ? name : mangled);
    std::free(name);
}

} // namespace kvn::crash
