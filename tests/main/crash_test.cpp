/*
 * Tests the crash handler mostly by crashing: each death test runs a small function in a child
 * process, which installs the handler with a fixture section table and then faults, throws or
 * sends itself a signal. The parent checks how the child ended and what it printed, then reads the
 * files it left in the scratch folder. That works because both processes share the current
 * directory. The last tests need no crash: they hand made-up addresses, crash data and type names
 * to the lookup, the report writer and the demangler and compare the text.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "crash_box_hook.h"
#include "helpers.h"
#include "kvn/crash.h"
#include "platform/signal_stack.h"
#include "tarnix/register_context.h"
#include "tarnix/runtime_state.h"

// Outside the unnamed namespace, so that the symbol table names it in the report.
__attribute__((noinline)) int crash_test_overflow_the_stack(int depth) {
    // Volatile, so the compiler can't reason about the bound. 1 << 30 levels of at least 1 KiB
    // each would need 1 TiB of stack.
    static volatile int limit = 1 << 30; // never met: the stack ends first
    // Volatile storage makes each level take at least 1 KiB. The write below touches every frame,
    // so the recursion runs into the end of the stack instead of stepping over it.
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    // Used after the call: no tail call, every level keeps its frame.
    return depth < limit ? crash_test_overflow_the_stack(depth + 1) + frame[0] : 0;
}

namespace {

using kvn_test::read_text;

// The pointer itself is volatile: it has to be loaded at run time, so the compiler can't see the
// bad address and drop or replace the read. The log must show this same 0x10.
int* volatile bad_pointer = reinterpret_cast<int*>(0x10);

// Two translated functions of a fixture game: the outer one calls the inner
// one, which reads through a bad host pointer.
extern "C" __attribute__((noinline)) void func_80001020(std::uint8_t*, tarnix::RegisterContext* ctx) {
    ctx->r2 = static_cast<tarnix::gpr>(*bad_pointer);
}

extern "C" __attribute__((noinline)) void func_80001000(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    func_80001020(rdram, ctx);
    ctx->r2 += 1; // keeps the call from being a tail call
}

// Host function, offset in the section, size. The report's names come from section address plus
// offset: 0x80001000 + 0x20 gives func_80001020.
tarnix::overlays::FuncEntry fixture_funcs[] = {
    {func_80001000, 0x00, 0x20},
    {func_80001020, 0x20, 0x20},
};
// The size 0x40 covers both functions of 0x20 bytes, and the 2 must match the number of entries in
// fixture_funcs.
tarnix::overlays::SectionTableEntry fixture_sections[] = {
    {0x1000, 0x80001000, 0x40, fixture_funcs, 2, nullptr, 0, 0},
};

// Each test runs in a scratch folder, where the crash log is written.
class CrashHandler : public ::testing::Test {
protected:
    // The current directory belongs to the whole process, so the old one is kept for TearDown.
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
    }
    // Runs before the fixture's members are destroyed, so the process has left the folder by the
    // time its object goes.
    void TearDown() override { std::filesystem::current_path(previous); }

    kvn_test::TempFolder folder;
    std::filesystem::path previous;
};

// Runs in the child. The null RDRAM does no harm, since neither fixture function touches it; the
// fault comes from bad_pointer alone.
void fault_in_game_function() {
    kvn::crash::install(fixture_sections, 1);
    tarnix::RegisterContext ctx{};
    func_80001000(nullptr, &ctx);
}

TEST_F(CrashHandler, BadHostPointerInAGameFunction) {
    // The expected output is a regular expression, hence the escaped parentheses. The child must
    // still die of SIGSEGV after reporting, not exit by itself.
    EXPECT_EXIT(fault_in_game_function(), ::testing::KilledBySignal(SIGSEGV), "Exception: access violation \\(SIGSEGV");
    const std::string log = read_text(folder / "crash_log.txt");
    // rfind with position 0 can match at the very start and nowhere else, so this is a "starts
    // with" check.
    EXPECT_EQ(log.rfind("Korvane Tarnixed crashed.\nException: access violation (SIGSEGV, code 1)\n", 0), 0u) << log;
    EXPECT_NE(log.find("Fault offset: 0x"), std::string::npos);
    EXPECT_NE(log.find(" in kvn_game_crash_tests\n"), std::string::npos) << log;
    EXPECT_NE(log.find("In game function: func_80001020 (+0x"), std::string::npos) << log;
    EXPECT_NE(log.find("Reading host address 0x10 (outside N64 memory)\n"), std::string::npos) << log;
    // The position is kept so that the search for the caller starts under this heading and can't
    // be met by an earlier line.
    const std::size_t stack = log.find("Game functions on the stack (most recent first, best effort):\n");
    ASSERT_NE(stack, std::string::npos);
    EXPECT_NE(log.find("  func_80001000\n", stack), std::string::npos) << log;
    EXPECT_NE(log.find("Host call stack:\n"), std::string::npos);
    // First and last occurrence differ when the name stands there at least twice. With no
    // occurrence both are npos, and the check fails too.
    EXPECT_NE(log.find("func_80001020"), log.rfind("func_80001020")) << "named in the host stack too";
}

void throw_uncaught() {
    std::set_terminate(kvn::crash::terminate_handler);
    kvn::crash::install(fixture_sections, 1);
    // Uncaught on a thread of its own, as on a game thread.
    std::thread thread([] { throw std::runtime_error("the save file is gone"); });
    // Not reached in full: the exception ends the process during the wait. Without the join,
    // destroying a joinable thread would itself call terminate and could get in first, with no
    // exception to name.
    thread.join();
}

TEST_F(CrashHandler, UncaughtExceptionGivesTheShortReport) {
    EXPECT_EXIT(throw_uncaught(), ::testing::KilledBySignal(SIGABRT),
                "Error: uncaught C\\+\\+ exception: the save file is gone");
    // The whole file is compared, so one more line from the abort would fail the test.
    EXPECT_EQ(read_text(folder / "crash_log.txt"),
              "Korvane Tarnixed crashed.\nError: uncaught C++ exception: the save file is gone\n")
        << "the abort that follows is not reported again";
}

void fault_in_rdram_window() {
    kvn::crash::install(fixture_sections, 1);
    // An RDRAM whose page at 0x80004000 can't be read.
    auto* base = static_cast<std::uint8_t*>(
        ::mmap(nullptr, 0x10000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ::mprotect(base + 0x4000, 0x1000, PROT_NONE);
    // With this base the handler can turn the host address back into a guest one: base + 0x4010
    // becomes 0x80004010, 0x10 bytes into the closed page.
    kvn::crash::set_rdram_base(reinterpret_cast<std::uint64_t>(base));
    volatile std::uint8_t* p = base + 0x4010;
    *p = 1;
}

TEST_F(CrashHandler, FaultInsideTheRdramWindowIsNoCleanQuit) {
    // Anchored at both ends: this one line is all the child may print. It ends with exit code 1,
    // not with the signal.
    EXPECT_EXIT(fault_in_rdram_window(), ::testing::ExitedWithCode(1),
                "^Korvane Tarnixed crashed: a memory fault writing N64 address 0x80004010.\n$");
    EXPECT_EQ(read_text(folder / "crash_log.txt"),
              "Korvane Tarnixed crashed: a memory fault writing N64 address 0x80004010.\n");
}

// The relative name puts the marker in the scratch folder, where the parent looks for it.
void restart_marker() { std::ofstream("restarted.txt") << "yes"; }

void fault_while_quitting() {
    kvn::crash::install(fixture_sections, 1);
    kvn::crash::set_restart_hook(restart_marker);
    // Set in the child's memory, so the flag doesn't reach the tests that run later in the parent.
    tarnix::exit_flags().fetch_or(tarnix::exit_flag_quit);
    tarnix::RegisterContext ctx{};
    func_80001000(nullptr, &ctx);
}

TEST_F(CrashHandler, FaultWhileQuittingRestartsAndWritesNoLog) {
    // The same fault as in the first test, but with the quit flag set it has to end with code 0
    // and print nothing.
    EXPECT_EXIT(fault_while_quitting(), ::testing::ExitedWithCode(0), "^$");
    EXPECT_FALSE(std::filesystem::exists(folder / "crash_log.txt"));
    EXPECT_EQ(read_text(folder / "restarted.txt"), "yes");
}

void two_threads_fault() {
    kvn::crash::install(fixture_sections, 1);
    std::atomic<int> ready{0};
    auto body = [&] {
        ready++;
        // Spins until both threads have arrived, so that the two faults come as close together as
        // possible.
        while (ready.load() < 2) {}
        tarnix::RegisterContext ctx{};
        func_80001000(nullptr, &ctx);
    };
    std::thread a(body), b(body);
    a.join();
    b.join();
}

TEST_F(CrashHandler, TwoThreadsFaultingGiveOneReport) {
    EXPECT_EXIT(two_threads_fault(), ::testing::KilledBySignal(SIGSEGV), "crashed");
    const std::string log = read_text(folder / "crash_log.txt");
    EXPECT_EQ(log.find("Korvane Tarnixed crashed."), 0u);
    // The search from position 1 skips the heading found at 0; a second report anywhere after it
    // would be found.
    EXPECT_EQ(log.find("Korvane Tarnixed crashed.", 1), std::string::npos);
    EXPECT_NE(log.find("Host call stack:\n"), std::string::npos) << "the one report is complete";
}

// A game thread's stack overflowing: the thread's own signal stack, given
// to every thread the runtime starts, is where the handler runs.
void overflow_on_a_thread() {
    kvn::crash::install(fixture_sections, 1);
    std::thread thread([] {
        // Has to be called on the thread itself, since a signal stack belongs to one thread.
        // Without it the handler would need the very stack that has just run out.
        platform::add_signal_stack();
        crash_test_overflow_the_stack(0);
    });
    thread.join();
}

TEST_F(CrashHandler, StackOverflowOnAThreadIsReportedWithFunctionNames) {
    EXPECT_EXIT(overflow_on_a_thread(), ::testing::KilledBySignal(SIGSEGV), "Exception: stack overflow \\(SIGSEGV");
    const std::string log = read_text(folder / "crash_log.txt");
    // The prefix stops before the code's number, so the test doesn't depend on which code the
    // overflow gives.
    EXPECT_EQ(log.rfind("Korvane Tarnixed crashed.\nException: stack overflow (SIGSEGV, code ", 0), 0u) << log;
    EXPECT_NE(log.find("Not in a tarnixed game function.\n"), std::string::npos) << log;
    const std::size_t host = log.find("Host call stack:\n");
    ASSERT_NE(host, std::string::npos) << log;
    // Searched from the host stack's heading on. The offset after the name is left open because it
    // changes with the build.
    EXPECT_NE(log.find("kvn_game_crash_tests!crash_test_overflow_the_stack(int)+0x", host), std::string::npos) << log;
}

// What the message box saw when it came up: written to a file, since the box
// runs in the dying child.
void record_box(const char* message) {
    // alarm(0) cancels a pending alarm and returns the seconds it had left, so 0 here means none
    // was running.
    const unsigned alarm_left = ::alarm(0);
    const bool report_written = read_text("crash_log.txt").find("Host call stack:\n") != std::string::npos;
    std::ofstream("box.txt") << "alarm " << alarm_left << ", report " << (report_written ? "written" : "missing")
                             << ", " << message;
}

void fault_with_the_box() {
    kvn::crash::install(fixture_sections, 1);
    kvn::crash::set_message_box_hook(record_box);
    tarnix::RegisterContext ctx{};
    func_80001000(nullptr, &ctx);
}

// A signal sent by kill has no faulting instruction behind it; it must still give a report, the
// box and an end by that signal.
void sent_signal_with_the_box() {
    kvn::crash::install(fixture_sections, 1);
    kvn::crash::set_message_box_hook(record_box);
    ::kill(::getpid(), SIGBUS);
}

// The box waits for the player for as long as they take: the guard against a
// hung handler is off by then, and the process ends with the signal of the
// fault once the box is closed.
TEST_F(CrashHandler, TheBoxComesAfterTheReportWithoutTheAlarmAndTheSignalFollows) {
    struct Case {
        void (*crash)();
        int signal;
    };
    for (Case c : {Case{fault_with_the_box, SIGSEGV}, Case{sent_signal_with_the_box, SIGBUS}}) {
        SCOPED_TRACE(c.signal);
        // A box.txt left by the first case would otherwise pass for the second one's.
        std::filesystem::remove(folder / "box.txt");
        EXPECT_EXIT(c.crash(), ::testing::KilledBySignal(c.signal), "crashed");
        const std::string box = read_text(folder / "box.txt");
        EXPECT_EQ(box.rfind("alarm 0, report written, The game crashed.", 0), 0u) << box;
    }
}

void divide_by_zero() {
    kvn::crash::install(fixture_sections, 1);
    // The divide itself, not the language's: the sanitizer would report a C++ division first.
    int dividend = 7;
    int zero = 0;
    // cltd spreads the sign of eax into edx, and idivl divides edx:eax by the operand; 7 / 0
    // traps, which arrives as SIGFPE. Naming edx as clobbered also keeps the divisor out of it,
    // where cltd would overwrite it.
    asm volatile("cltd\n\tidivl %1" : "+a"(dividend) : "r"(zero) : "edx");
}

TEST_F(CrashHandler, SignalCodeNamesTheException) {
    EXPECT_EXIT(divide_by_zero(), ::testing::KilledBySignal(SIGFPE), "Exception: integer divide by zero \\(SIGFPE");
    EXPECT_STREQ(kvn::crash::exception_name(SIGILL, ILL_ILLOPC, false), "illegal instruction");
    EXPECT_STREQ(kvn::crash::exception_name(SIGILL, ILL_PRVOPC, false), "privileged instruction");
    // The last argument decides here: with it set, a plain SEGV_MAPERR is named a stack overflow.
    EXPECT_STREQ(kvn::crash::exception_name(SIGSEGV, SEGV_MAPERR, true), "stack overflow");
    EXPECT_STREQ(kvn::crash::exception_name(SIGBUS, BUS_ADRERR, false), "in-page error");
}

// The report's lines from a made-up crash, read back through a pipe.
std::string report_of(const kvn::crash::CrashInfo& info, const std::vector<std::uint64_t>& stack) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Written in full before anything is read, so the report has to fit into the pipe's buffer; a
    // longer one would block here for good.
    kvn::crash::write_report(fds[1], info, stack.data(), stack.size());
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Ends at 0, which read returns because the write end is closed by now.
    while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    return text;
}

TEST(CrashReport, AddressesAndGameFunctions) {
    // The host addresses run against the order of the table, so a lookup that took the table as
    // sorted would fail.
    static tarnix::overlays::FuncEntry funcs[] = {
        {reinterpret_cast<tarnix::GuestFunction*>(0x500000), 0x0, 0x10},
        {reinterpret_cast<tarnix::GuestFunction*>(0x400000), 0x10, 0x10},
    };
    static tarnix::overlays::SectionTableEntry sections[] = {{0x1000, 0x80100000, 0x20, funcs, 2, nullptr, 0, 0}};
    // Host addresses that are no code: install must not follow thunks there.
    // (0x400000 and 0x500000 are read for the 0xE9 check only when mapped.)
    ::mmap(reinterpret_cast<void*>(0x400000), 0x200000, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    kvn::crash::install(sections, 1);
    // Limits: 0x10 ROM bytes allow 0x10 * 64 + 0x10000 host bytes.
    EXPECT_FALSE(kvn::crash::find_game_function(0x3FFFFF));
    EXPECT_EQ(kvn::crash::find_game_function(0x400000)->game_address, 0x80100010u);
    // 0x10 * 64 + 0x10000 = 0x10400: this offset still belongs to the function, and the next byte,
    // checked below, doesn't.
    EXPECT_EQ(kvn::crash::find_game_function(0x400000 + 0x10400)->game_address, 0x80100010u);
    EXPECT_FALSE(kvn::crash::find_game_function(0x400000 + 0x10401));
    EXPECT_EQ(kvn::crash::find_game_function(0x500123)->game_address, 0x80100000u);

    kvn::crash::set_rdram_base(0x100000000ull);
    kvn::crash::CrashInfo info;
    info.exception_name = "access violation";
    info.signal = SIGSEGV;
    info.signal_code = SEGV_ACCERR;
    info.module_file_name = "kvn";
    info.module_base = 0x300000;
    info.fault_address = 0x400020;
    info.has_data_address = true;
    // 0x20000000 past the base, which reads as 0x80000000 + 0x20000000 = 0xA0000000.
    info.data_address = 0x100000000ull + 0x20000000;
    // 0x1 and 0x7 lie in no function and are skipped. 0x500004 and 0x500008 fall into the same one
    // and give one line; 0x500000 names it again, because another function stands between.
    const std::string read_past = report_of(info, {0x1, 0x500004, 0x500008, 0x400004, 0x500000, 0x7});
    EXPECT_EQ(read_past, "Korvane Tarnixed crashed.\n"
                         "Exception: access violation (SIGSEGV, code 2)\n"
                         "Fault offset: 0x100020 in kvn\n"
                         "In game function: func_80100010 (+0x20 host bytes)\n"
                         "Reading N64 address 0xA0000000\n"
                         "Game functions on the stack (most recent first, best effort):\n"
                         "  func_80100000\n"
                         "  func_80100010\n"
                         "  func_80100000\n");

    // Below both functions, so no game function is named. With a module base of 0 the offset is
    // the whole address.
    info.fault_address = 0x200000;
    info.module_file_name = "";
    info.module_base = 0;
    info.is_write = true;
    // Just below the RDRAM base of 0x100000000, so it is reported as a host address.
    info.data_address = 0xFFFF0000ull;
    info.host_stack = "  kvn!main+0x10\n";
    const std::string write_below = report_of(info, {});
    EXPECT_NE(write_below.find("Fault offset: 0x200000 in unknown module\nNot in a tarnixed game function.\n"
                               "Writing host address 0xffff0000 (outside N64 memory)\n"),
              std::string::npos)
        << write_below;
    EXPECT_NE(write_below.find("best effort):\nHost call stack:\n  kvn!main+0x10\n"), std::string::npos);
}

TEST(CrashReport, TypeNames) {
    char out[128];
    // Names as typeid gives them: St stands for std::, and the number counts the letters of the
    // name after it, 13 for runtime_error.
    kvn::crash::demangle_type_name("St13runtime_error", out);
    EXPECT_STREQ(out, "std::runtime_error");
    kvn::crash::demangle_type_name("N3kvn5crash9CrashInfoE", out);
    EXPECT_STREQ(out, "kvn::crash::CrashInfo");
    // Text that is no mangled name comes out unchanged.
    kvn::crash::demangle_type_name("not a name!", out);
    EXPECT_STREQ(out, "not a name!");
}

} // namespace
