// The cleaner joins the host threads of finished game threads and frees their
// contexts, so that a game thread never has to join itself.

#include "thread_cleaner.h"

#include <chrono>

#include "blocking_queue.h"
#include "tarnix/runtime_state.h"
#include "platform/signal_stack.h"

namespace omnivale {

namespace {
// Never destroyed: game threads may still end while the process exits.
BlockingQueue<UltraThreadContext*>& cleaner_queue() {
    static auto* queue = new BlockingQueue<UltraThreadContext*>(queue_initial_room);
    return *queue;
}
std::thread* g_cleaner_thread = nullptr;

void thread_cleaner_func() {
    platform::add_signal_stack();
    set_native_thread_name("Thread Cleaner");
    while (!tarnix::is_quitting()) {
        UltraThreadContext* context = nullptr;
        if (cleaner_queue().wait_dequeue_timed(context, std::chrono::milliseconds(10))) {
            context->host_thread.join();
            delete context;
        }
    }
}
} // namespace

void detail::retire_context(UltraThreadContext* context) { post(cleaner_queue(), context); }

void start_thread_cleaner() { g_cleaner_thread = new std::thread(thread_cleaner_func); }

void join_thread_cleaner() {
    if (g_cleaner_thread != nullptr) {
        g_cleaner_thread->join();
        delete g_cleaner_thread;
        g_cleaner_thread = nullptr;
    }
}

} // namespace omnivale
