// Game threads: creation, the hand-over between their host threads, the
// preemption check, priorities, destruction and the idle loop.

#include "omnivale/threads.h"

#include <stdexcept>

#include "omnivale/message_queue.h"
#include "hand_over.h"
#include "handover_hints.h"
#include "scheduler_state.h"
#include "tarnix/game_thread_entry.h"
#include "thread_cleaner.h"
#include "thread_context.h"
#include "thread_queue.h"
#include "platform/signal_stack.h"

namespace omnivale {

[[noreturn]] void detail::no_threads_left() { throw std::runtime_error("No threads left to run!\n"); }

using detail::load_context;
using detail::store_context;

namespace {
using detail::t_current_thread;

void game_thread_body(std::uint8_t* rdram, std::int32_t t, std::uint32_t entry, std::uint32_t arg,
                      UltraThreadContext* context) {
    platform::add_signal_stack();
    t_current_thread = t;
    detail::t_game_thread = true;
    OSThread* thread = thread_record(rdram, t);
    set_native_thread_name(threads::get_game_thread_name(*thread));
    context->initialized.signal();

    try {
        wait_for_resumed(rdram, context);
        if (load_context(thread) == context) {
            tarnix::run_game_thread_entry(rdram, entry, arg, static_cast<std::uint32_t>(thread->sp));
        }
    } catch (const thread_terminated&) {}
    // The entry returned or the thread destroyed itself: it still owns the
    // record and must pass the processor on. A thread destroyed by another
    // one has lost the record and only goes away.
    if (load_context(thread) == context) {
        store_context(thread, nullptr);
        detail::resume_run_queue_head(rdram);
    }
    detail::retire_context(context);
}
} // namespace

void init_game_thread_context() { detail::t_game_thread = true; }

void wait_for_resumed(std::uint8_t* rdram, UltraThreadContext* context) { detail::wait_resumed(rdram, context); }

void create_thread(std::uint8_t* rdram, std::int32_t t, std::int32_t id, std::uint32_t entry, std::uint32_t arg,
                   std::uint32_t sp, std::int32_t priority) {
    OSThread* thread = thread_record(rdram, t);
    thread->next = 0;
    thread->queue = 0;
    thread->priority = priority;
    thread->id = id;
    thread->state = 0;
    thread->sp = static_cast<std::int32_t>(sp - 16);

    auto* context = new UltraThreadContext;
    store_context(thread, context);
    context->host_thread = std::thread(game_thread_body, rdram, t, entry, arg, context);
    context->initialized.wait();
}

void start_thread(std::uint8_t* rdram, std::int32_t t) {
    // Only a thread in no queue can be started: linking a ready or blocked
    // thread again would put a loop into its queue. A thread whose routine
    // returned or that was destroyed has no host thread left to run it. The
    // console ignores such starts too.
    OSThread* record = thread_record(rdram, t);
    if (t == t_current_thread || record->queue != 0 || load_context(record) == nullptr) {
        return;
    }
    if (t_current_thread != 0) {
        schedule_thread(rdram, t);
        check_running_queue(rdram);
        return;
    }
    // The Game Start Thread starting the game's first thread: it runs at once.
    record->state = 1;
    load_context(record)->running.signal();
}

void stop_thread(std::uint8_t* rdram, std::int32_t t) {
    if (t == 0 || t == t_current_thread) {
        run_next_thread_and_wait(rdram);
    }
}

void destroy_thread(std::uint8_t* rdram, std::int32_t t) {
    if (t == 0 || t == t_current_thread) {
        throw thread_terminated{};
    }
    OSThread* thread = thread_record(rdram, t);
    if (thread->state != 0) {
        thread_queue_remove(rdram, thread->queue, t);
    }
    UltraThreadContext* context = load_context(thread);
    if (context == nullptr) {
        return;
    }
    // Its host thread wakes, finds itself destroyed and unwinds. The signal
    // publishes the flag.
    store_context(thread, nullptr);
    context->destroyed.store(true, std::memory_order_relaxed);
    context->running.signal();
}

void set_thread_priority(std::uint8_t* rdram, std::int32_t t, std::int32_t priority) {
    std::int32_t target = t == 0 ? t_current_thread : t;
    OSThread* thread = thread_record(rdram, target);
    if (thread->priority == priority) {
        return;
    }
    thread->priority = priority;
    if (target != t_current_thread && thread->state != 0) {
        // A stopped thread is in no queue (queue 0): there is nothing to re-sort.
        std::int32_t queue = thread->queue;
        if (thread_queue_remove(rdram, queue, target)) {
            thread_queue_insert(rdram, queue, target);
        }
    }
    check_running_queue(rdram);
}

std::int32_t get_thread_priority(std::uint8_t* rdram, std::int32_t t) {
    return thread_record(rdram, t == 0 ? t_current_thread : t)->priority;
}

void schedule_thread(std::uint8_t* rdram, std::int32_t t) { detail::schedule(rdram, t); }

void swap_to_thread(std::uint8_t* rdram, std::int32_t t) { detail::swap_to(rdram, t); }

void run_next_thread_and_wait(std::uint8_t* rdram) { detail::run_next_and_wait(rdram); }

void check_running_queue(std::uint8_t* rdram) { detail::check_run_queue(rdram); }

void idle_loop(std::uint8_t* rdram) {
    while (true) {
        wait_for_external_message(rdram);
        check_running_queue(rdram);
    }
}

} // namespace omnivale
