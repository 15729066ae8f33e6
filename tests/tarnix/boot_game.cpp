// A tiny game of hand-written translated functions for the boot test. Its
// entry routine starts an init thread that makes an echo thread and an idle
// thread, exchanges messages with the echo thread, reads the ROM by PI DMA,
// counts its boots in EEPROM block 0 and then reports what it saw.

#include "boot_game.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "omnivale/threads.h"
#include "tarnix/file_utils.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"
#include "tarnix/rom.h"
#include "tarnix/save.h"
#include "tarnix/ultra_entry_points.h"

namespace boot_game {

using namespace tarnix;

namespace {

// Guest addresses chosen by hand. They lie above the boot copy, which fills 1 MiB from 0x80000400
// and so ends at 0x80100400. The three function addresses hold no guest code: on_init ties a
// native function to each, so create_thread must be given the same values.
constexpr std::uint32_t init_thread = 0x80200000;
constexpr std::uint32_t echo_thread = 0x80200100;
constexpr std::uint32_t idle_thread = 0x80200200;
constexpr std::uint32_t init_fn = 0x80210000;
constexpr std::uint32_t echo_fn = 0x80210100;
constexpr std::uint32_t idle_fn = 0x80210200;
// Each queue has its message buffer 0x100 above it. With 8 slots of 4 bytes, queue A's buffer runs
// from 0x80201100 to 0x80201120, short of queue B at 0x80201200.
constexpr std::uint32_t queue_a = 0x80201000; // init -> echo
constexpr std::uint32_t queue_b = 0x80201200; // echo -> init
constexpr std::uint32_t queue_pi = 0x80201400;
// The init thread receives here and the echo thread 0x10 higher, so neither overwrites a message
// that the other has yet to read.
constexpr std::uint32_t received = 0x80202000;
constexpr std::uint32_t io_message = 0x80202100;
constexpr std::uint32_t eeprom_buffer = 0x80203000;
constexpr std::uint32_t dma_target = 0x80220000;
// ROM offset 0x2000 also falls within the boot copy, but that puts it at 0x80001400. Matching
// bytes at dma_target therefore show that the DMA itself ran.
constexpr std::uint32_t dma_device = 0x00002000;
constexpr std::uint32_t dma_size = 0x100;

int report_fd = -1;

// Calls a translated function by the MIPS convention: the first four arguments in r4 to r7, the
// result in r2. The 64-bit registers hold 32-bit values sign-extended, so 0x80201000 goes in as
// 0xFFFFFFFF80201000. Further arguments must be stored with stack_arg beforehand.
std::uint64_t call(GuestFunction* f, std::uint8_t* rdram, RegisterContext* ctx, std::uint32_t a0 = 0,
                   std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
    ctx->r4 = sign_extend(a0);
    ctx->r5 = sign_extend(a1);
    ctx->r6 = sign_extend(a2);
    ctx->r7 = sign_extend(a3);
    f(rdram, ctx);
    return ctx->r2;
}

// Counts n in words from the stack pointer. The first four words are the home area of the register
// arguments, so the fifth argument is n = 4, at r29 + 16. r29 must already point to a usable
// stack.
void stack_arg(std::uint8_t* rdram, RegisterContext* ctx, unsigned n, std::uint32_t value) {
    write_u32(rdram, ctx->r29 + 4 * n, value);
}

// Stack pointer and priority are the fifth and sixth arguments and go through guest memory; the
// thread's own argument is 0. The thread does not run until osStartThread is called for it.
void create_thread(std::uint8_t* rdram, RegisterContext* ctx, std::uint32_t t, std::uint32_t id, std::uint32_t entry,
                   std::uint32_t sp, std::uint32_t priority) {
    stack_arg(rdram, ctx, 4, sp);
    stack_arg(rdram, ctx, 5, priority);
    call(osCreateThread_tarnix, rdram, ctx, t, id, entry, 0);
}

// Writes straight to the descriptor, without a stdio buffer, so a line is already in the pipe when
// the parent kills this process.
void say(const std::string& line) {
    std::string text = line + "\n";
    ssize_t ignored = ::write(report_fd, text.data(), text.size());
    (void)ignored;
}

// Compares guest memory with the stored ROM byte by byte through read_u8, not through the raw host
// pointer. A ROM too short for the range counts as a mismatch, which keeps the index below in
// bounds.
bool rom_matches(std::uint8_t* rdram, std::uint32_t address, std::uint32_t rom_offset, std::uint32_t size) {
    std::span<const std::uint8_t> rom = get_rom_data();
    if (rom.size() < rom_offset + size) {
        return false;
    }
    for (std::uint32_t i = 0; i < size; i++) {
        if (read_u8(rdram, guest_address(address + i)) != rom[rom_offset + i]) {
            return false;
        }
    }
    return true;
}

// Waits on queue A and answers on queue B with the message plus one, so 0x1234 comes back as
// 0x1235. The changed value proves that this thread handled the message. The last argument, 1,
// makes both calls block.
void echo_main(std::uint8_t* rdram, RegisterContext* ctx) {
    for (;;) {
        call(osRecvMesg_tarnix, rdram, ctx, queue_a, received + 0x10, 1);
        std::uint32_t msg = read_u32(rdram, guest_address(received + 0x10));
        call(osSendMesg_tarnix, rdram, ctx, queue_b, msg + 1, 1);
    }
}

void idle_main(std::uint8_t* rdram, RegisterContext*) { omnivale::idle_loop(rdram); }

void init_main(std::uint8_t* rdram, RegisterContext* ctx) {
    // The queues come before the threads, because the echo thread waits on queue A as soon as it
    // starts.
    call(osCreateMesgQueue_tarnix, rdram, ctx, queue_a, queue_a + 0x100, 8);
    call(osCreateMesgQueue_tarnix, rdram, ctx, queue_b, queue_b + 0x100, 8);
    call(osCreateMesgQueue_tarnix, rdram, ctx, queue_pi, queue_pi + 0x100, 8);
    // Priority 1 is below this thread's 10, so starting the idle thread does not take the
    // processor away. The echo thread's 20 is above it, so that one runs at once.
    create_thread(rdram, ctx, idle_thread, 3, idle_fn, 0x80270000, 1);
    call(osStartThread_tarnix, rdram, ctx, idle_thread);
    create_thread(rdram, ctx, echo_thread, 2, echo_fn, 0x80290000, 20);
    call(osStartThread_tarnix, rdram, ctx, echo_thread); // runs until it waits on queue A

    // Messages between game threads.
    call(osSendMesg_tarnix, rdram, ctx, queue_a, 0x1234, 1);
    // Blocks until the echo thread has replied.
    call(osRecvMesg_tarnix, rdram, ctx, queue_b, received, 1);
    std::uint32_t echoed = read_u32(rdram, guest_address(received));

    // The ROM by PI DMA; the completion message arrives from outside.
    stack_arg(rdram, ctx, 4, dma_target);
    stack_arg(rdram, ctx, 5, dma_size);
    stack_arg(rdram, ctx, 6, queue_pi);
    // The target, size and queue are arguments five to seven, stored on the stack above. Direction
    // 0 means a read from the cartridge into RDRAM.
    call(osPiStartDma_tarnix, rdram, ctx, io_message, 0, 0, dma_device);
    // A null message pointer discards the message; only its arrival matters. The bytes may be
    // compared only after this wait.
    call(osRecvMesg_tarnix, rdram, ctx, queue_pi, 0, 1);
    bool dma_ok = rom_matches(rdram, dma_target, dma_device, dma_size);

    // EEPROM: count the boots in block 0.
    std::uint64_t probe = call(osEepromProbe_tarnix, rdram, ctx, 0);
    // Reads the whole 8-byte block. Only byte 0 is the counter, and the other seven go back
    // unchanged in the write below.
    call(osEepromRead_tarnix, rdram, ctx, 0, 0, eeprom_buffer);
    std::uint8_t boots = read_u8(rdram, guest_address(eeprom_buffer));
    write_u8(rdram, guest_address(eeprom_buffer), static_cast<std::uint8_t>(boots + 1));
    call(osEepromWrite_tarnix, rdram, ctx, 0, 0, eeprom_buffer);

    // Words in low memory that start-up must have filled before the entry routine ran; 0x800000 is
    // 8 MiB of memory.
    bool boot_values = read_u32(rdram, guest_address(0x80000300)) == 1 &&
                       read_u32(rdram, guest_address(0x80000308)) == 0xB0000000 &&
                       read_u32(rdram, guest_address(0x80000318)) == 0x800000;
    // The boot copy takes 1 MiB from ROM offset 0x1000. This check can come late because the
    // game's own threads, queues and stacks lie above the copied range.
    bool boot_copy = rom_matches(rdram, entry_address, 0x1000, 0x100000);
    char line[256];
    // boots is the count before this run's increment, so a fresh save reports 0.
    std::snprintf(line, sizeof line, "report boot_values=%d boot_copy=%d echoed=0x%X dma=%d probe=%u boots=%u",
                  boot_values, boot_copy, echoed, dma_ok, static_cast<unsigned>(probe), boots);
    say(line);

    // Wait for the save writer to put the new count on disk.
    for (int i = 0; i < 500; i++) {
        // The file is written by another thread, so it is read again every 10 ms, for about 5
        // seconds at most. 512 bytes is the size of a 4 Kbit EEPROM. If the count never shows up,
        // "saved" is not sent and the test fails on the missing line.
        std::vector<std::uint8_t> file = read_file(get_save_file_path());
        if (file.size() == 512 && file[0] == boots + 1) {
            say("saved");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the test ends the process
    }
}

// The playing game: a thread that lives on a 1 ms periodic timer, and an
// idle thread below it.
constexpr std::uint32_t play_thread = 0x80200400;
// The idle thread object is separate from the boot game's, but its code is the same idle_fn.
constexpr std::uint32_t play_idle_thread = 0x80200500;
constexpr std::uint32_t play_fn = 0x80210300;
constexpr std::uint32_t play_timer = 0x80204000;
constexpr std::uint32_t play_queue = 0x80201600;
constexpr std::uint32_t play_received = 0x80202200;
// Atomic because the game thread adds to it while the host's main loop reads it.
std::atomic<int> play_ticks{0};

// Sets up the queue before the timer that posts to it, and the idle thread before the first wait.
void play_main(std::uint8_t* rdram, RegisterContext* ctx) {
    call(osCreateMesgQueue_tarnix, rdram, ctx, play_queue, play_queue + 0x100, 4);
    create_thread(rdram, ctx, play_idle_thread, 6, idle_fn, 0x802A0000, 1);
    call(osStartThread_tarnix, rdram, ctx, play_idle_thread);
    // The console's counter runs at 46.875 MHz, so 46875 counts make 1 ms.
    const std::uint64_t one_ms = 46875;
    // The 64-bit interval takes two stack words, high half first, followed by the queue and the
    // message.
    stack_arg(rdram, ctx, 4, 0);
    stack_arg(rdram, ctx, 5, static_cast<std::uint32_t>(one_ms));
    stack_arg(rdram, ctx, 6, play_queue);
    stack_arg(rdram, ctx, 7, 0x77);
    // A 64-bit argument starts at an even register, so the second argument here is padding and the
    // countdown sits in r6 (high) and r7 (low).
    call(osSetTimer_tarnix, rdram, ctx, play_timer, 0, 0, static_cast<std::uint32_t>(one_ms));
    for (;;) {
        call(osRecvMesg_tarnix, rdram, ctx, play_queue, play_received, 1);
        play_ticks.fetch_add(1);
    }
}

} // namespace

// r29 is set first because create_thread stores two arguments through it.
void play_entry(std::uint8_t* rdram, RegisterContext* ctx) {
    ctx->r29 = guest_address(0x80300000);
    create_thread(rdram, ctx, play_thread, 5, play_fn, 0x802B0000, 10);
    call(osStartThread_tarnix, rdram, ctx, play_thread);
}

// Both functions must be registered before play_entry starts a thread whose entry address is
// play_fn.
void play_on_init(std::uint8_t*, RegisterContext*) {
    overlays::add_loaded_function(static_cast<std::int32_t>(play_fn), play_main);
    overlays::add_loaded_function(static_cast<std::int32_t>(idle_fn), idle_main);
}

int play_timer_ticks() { return play_ticks.load(); }

void entry(std::uint8_t* rdram, RegisterContext* ctx) {
    ctx->r29 = guest_address(0x80300000); // the boot routine's own stack
    // Priority 10 puts the init thread between the idle thread (1) and the echo thread (20).
    create_thread(rdram, ctx, init_thread, 1, init_fn, 0x80280000, 10);
    call(osStartThread_tarnix, rdram, ctx, init_thread);
}

// Links the made-up function addresses to their native bodies, which has to happen before the
// threads that use them are started.
void on_init(std::uint8_t*, RegisterContext*) {
    overlays::add_loaded_function(static_cast<std::int32_t>(init_fn), init_main);
    overlays::add_loaded_function(static_cast<std::int32_t>(echo_fn), echo_main);
    overlays::add_loaded_function(static_cast<std::int32_t>(idle_fn), idle_main);
}

// Must be called before start(), since the init thread reads the descriptor without a lock.
void set_report_fd(int fd) { report_fd = fd; }

} // namespace boot_game
