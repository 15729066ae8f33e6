#pragma once

// Game threads on host threads. Every game thread (an OSThread record in RDRAM)
// has a host thread of its own, but only one of them runs game code at a time;
// the others wait on their own semaphore. A switch is a hand-over: the running
// thread wakes the next one and then waits itself.
//
// Unless a function says otherwise, it may only be called by the running game
// thread (or by the Game Start Thread before any game thread runs): the thread
// records and thread queues are touched without locks.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "omnivale/callbacks.h"
#include "omnivale/guest.h"

namespace omnivale {

// Host side of one game thread (thread_context.h, inside the library).
struct UltraThreadContext;

// The part of the console library's OSThread that the runtime uses, as it lies
// in host memory: 32-bit fields in place, the two 16-bit fields swapped by the
// halfword swizzle (guest 0x10 state, guest 0x12 flags).
struct alignas(8) OSThread {
    std::int32_t next;           // 0x00 next thread in the same thread queue (0 = last)
    std::int32_t priority;       // 0x04 higher runs first
    std::int32_t queue;          // 0x08 head word of the queue holding the thread; -1 run queue, 0 none
    std::int32_t tlnext;         // 0x0C global thread list, unused
    std::uint16_t flags;         // guest 0x12, unused
    std::uint16_t state;         // guest 0x10: 0 never scheduled, 1 scheduled
    std::int32_t id;             // 0x14
    std::int32_t fp;             // 0x18 unused
    std::int32_t thprof;         // 0x1C unused
    UltraThreadContext* context; // 0x20 host pointer; null once destroyed or finished
    std::int32_t sp;             // 0x28 stack pointer given at creation minus 16
};
static_assert(offsetof(OSThread, state) == 0x12 && offsetof(OSThread, id) == 0x14);
static_assert(offsetof(OSThread, context) == 0x20 && offsetof(OSThread, sp) == 0x28);

// Names the run queue wherever a thread queue is expected.
inline constexpr std::int32_t run_queue_name = -1;

// Unwinds the host stack of a destroyed game thread through translated code.
// Caught only at the base of a game thread and around the game's entry routine.
class thread_terminated : public std::exception {
public:
    const char* what() const noexcept override { return "game thread terminated"; }
};

// The OSThread record at a guest address.
inline OSThread* thread_record(std::uint8_t* rdram, std::int32_t t) { return guest_record<OSThread>(rdram, t); }

// Fills the record, starts its host thread and returns once it has named itself.
void create_thread(std::uint8_t* rdram, std::int32_t t, std::int32_t id, std::uint32_t entry, std::uint32_t arg,
                   std::uint32_t sp, std::int32_t priority);
// From a game thread: schedules t and runs the preemption check. From anywhere
// else (the Game Start Thread): t runs at once, outside the run queue.
void start_thread(std::uint8_t* rdram, std::int32_t t);
// osStopThread: the caller (t = 0 or itself) leaves every queue and hands over;
// any other thread: nothing.
void stop_thread(std::uint8_t* rdram, std::int32_t t);
// t = 0 means the caller, which then unwinds with thread_terminated.
void destroy_thread(std::uint8_t* rdram, std::int32_t t);
void set_thread_priority(std::uint8_t* rdram, std::int32_t t, std::int32_t priority);
std::int32_t get_thread_priority(std::uint8_t* rdram, std::int32_t t);

// Hands over to the head of the run queue and blocks the caller, which its
// blocker has already linked where it will be found. Fatal when the run queue
// is empty ("No threads left to run!").
void run_next_thread_and_wait(std::uint8_t* rdram);
// Hands over to t and blocks the caller; the run queue is not touched.
void swap_to_thread(std::uint8_t* rdram, std::int32_t t);
// Inserts t into the run queue by priority and marks it scheduled.
void schedule_thread(std::uint8_t* rdram, std::int32_t t);
// Switches to the run queue's head if it has a strictly higher priority.
void check_running_queue(std::uint8_t* rdram);
// Replaces a busy-wait of the game: delivers external messages and lets
// higher-priority threads run. Never returns.
[[noreturn]] void idle_loop(std::uint8_t* rdram);

// Any thread.
namespace detail {
// Inline: every send and receive asks for them.
inline thread_local std::int32_t t_current_thread = 0; // record of the calling host thread's game thread
inline thread_local bool t_game_thread = false;
} // namespace detail
inline std::int32_t this_thread() { return detail::t_current_thread; }
inline bool is_game_thread() { return detail::t_game_thread; }
// Marks the calling host thread as one that runs game code (the Game Start Thread).
void init_game_thread_context();

// Host thread names and levels (any thread, for itself).
void set_native_thread_name(const std::string& name);
// Level 0 to 4; anything else throws "Invalid thread priority!".
void set_native_thread_priority(int level);

// The cleaner joins the host threads of finished game threads.
void start_thread_cleaner();
void join_thread_cleaner();

namespace threads {
void set_callbacks(const Callbacks& callbacks);
// The thread-name callback's answer, or "Game Thread <id>".
std::string get_game_thread_name(const OSThread& thread);
} // namespace threads

} // namespace omnivale
