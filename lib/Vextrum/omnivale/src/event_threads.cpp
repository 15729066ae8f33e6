// The gfx, SP task and VI threads, their start-up and their joins.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "event_queues.h"
#include "event_state.h"
#include "omnivale/error_handling.h"
#include "omnivale/renderer.h"
#include "omnivale/runtime.h"
#include "omnivale/threads.h"
#include "omnivale/timers.h"
#include "platform/log.h"
#include "tarnix/runtime_state.h"
#include "thread_context.h"
#include "platform/signal_stack.h"

namespace omnivale {

using namespace detail;

namespace {
// Holds 0 unless setup fails: the gfx thread stores a nonzero result only on its failure paths,
// before it signals ready, and init_events reads it after the wait.
std::atomic<std::int32_t> g_renderer_setup_result{0};
// The API that a failure message names. It is the configured option when no context could be made,
// otherwise the one the context reports, which may differ.
std::atomic<std::int32_t> g_chosen_graphics_api{0};

// Static: a signaller may still be inside signal() when its waiter returns.
Semaphore g_gfx_ready;
Semaphore g_task_ready;
// Null while the thread does not exist. init_events fills these in, and join_event_threads deletes
// the objects and clears them again, so a second join does nothing.
std::thread* g_gfx_thread = nullptr;
std::thread* g_task_thread = nullptr;
std::thread* g_vi_thread = nullptr;

// Takes the slot by member pointer and reads it under the lock, so the queue and message always
// come from the same set_event_mesg call.
void post_locked(const EventSlot EventSlots::*slot, EventType type) {
    std::lock_guard lock(events_mutex());
    post_event(event_slots().*slot, type);
}

// Creates and uses the renderer context on this one thread. Each way out of the setup signals
// ready exactly once, because init_events blocks on it without a timeout; a new early return has
// to do the same.
void gfx_thread_func(std::uint8_t* rdram, Semaphore* ready, WindowHandle window) {
    platform::add_signal_stack();
    set_native_thread_name("Gfx Thread");
    set_native_thread_priority(1);
    renderer::GraphicsConfig applied = renderer::get_graphics_config();
    std::unique_ptr<renderer::RendererContext> context =
        renderer::create_render_context(rdram, window, applied.developer_mode);
    if (context == nullptr) {
        // No context at all: the API that was asked for failed to start.
        g_chosen_graphics_api.store(applied.api_option);
        g_renderer_setup_result.store(static_cast<std::int32_t>(renderer::SetupResult::GraphicsApiFailure));
        ready->signal();
        return;
    }
    g_chosen_graphics_api.store(static_cast<std::int32_t>(context->chosen_graphics_api()));
    if (!context->is_valid()) {
        // An invalid context that claims success would leave the VI thread
        // without a consumer for its frames.
        renderer::SetupResult result = context->setup_result();
        if (result == renderer::SetupResult::Success) {
            result = renderer::SetupResult::GraphicsApiFailure;
        }
        g_renderer_setup_result.store(static_cast<std::int32_t>(result));
        ready->signal();
        return;
    }
    // Both init callbacks run before ready is signalled, so they have finished by the time
    // init_events starts the VI thread or returns.
    if (event_callbacks().gfx_init_callback != nullptr) {
        event_callbacks().gfx_init_callback();
    }
    if (rsp::get_callbacks().init != nullptr) {
        rsp::get_callbacks().init();
    }
    ready->signal();

    GfxAction action;
    // The wait gives up after 1000 microseconds, so the quit flag is seen within about a
    // millisecond even when nothing is queued. Actions still queued at that point are not drawn.
    while (!tarnix::is_quitting()) {
        if (!wait_gfx_action(action, 1000)) {
            continue;
        }
        if (auto* task = std::get_if<SpTaskAction>(&action)) {
            // The game learns the SP is done before the frame is drawn, and
            // the DP after it.
            post_locked(&EventSlots::sp, EventType::Sp);
            context->process_display_list(task->task);
            post_locked(&EventSlots::dp, EventType::Dp);
        } else if (auto* update = std::get_if<ScreenUpdateAction>(&action)) {
            // Stored before the present, so get_vi_state gives the registers of the very frame
            // being shown.
            renderer_vi_registers() = update->registers;
            context->present_screen();
        } else if (std::holds_alternative<UpdateConfigAction>(action)) {
            renderer::GraphicsConfig fresh = renderer::get_graphics_config();
            // applied changes only when the renderer reports true. After a false, the next config
            // action is compared with the old settings again, so the difference is not lost.
            if (context->apply_config(applied, fresh)) {
                applied = fresh;
            }
        } else if (auto* dummy = std::get_if<DummyWorkloadAction>(&action)) {
            // A renderer slower than the VI leaves placeholders queued; once a
            // game runs they show nothing of it, and drawing them would keep
            // its graphics tasks waiting behind them.
            if (!tarnix::is_game_started()) {
                context->present_placeholder(dummy->framebuffer);
            }
        }
    }
    // The context stays alive until the main loop has ended. Only then is it shut down, and it is
    // destroyed when this function returns.
    tarnix::wait_main_loop_end();
    context->shut_down();
}

// Runs non-graphics tasks one at a time. It does not look at the quit flag: its wait has no
// timeout, and only a null task makes it return.
void task_thread_func(std::uint8_t* rdram, Semaphore* ready) {
    platform::add_signal_stack();
    set_native_thread_name("SP Task Thread");
    set_native_thread_priority(1);
    ready->signal();
    OSTask* task = nullptr;
    while (true) {
        sp_task_queue().wait_dequeue(task);
        if (task == nullptr) {
            return;
        }
        auto run_task = rsp::get_callbacks().run_task;
        // A missing callback counts as a failed task. The process exits here rather than go on
        // without the SP message for this task.
        if (run_task == nullptr || !run_task(rdram, task)) {
            platform::log_error("Failed to execute task type: %u", task->type);
            error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
        }
        // Posted only once run_task has returned, unlike a graphics task, whose SP message goes
        // out before its display list is processed.
        post_locked(&EventSlots::sp, EventType::Sp);
    }
}

class SteadyViClock final : public ViClock {
public:
    std::int64_t now() override { return time_since_start(); }
    // Turns nanoseconds since the start into a point on the steady clock. The omnivale:: prefix is
    // needed because the member of the same name hides the free function. That function rounds up
    // to whole milliseconds, so it may wake late.
    void sleep_until(std::int64_t ns) override { omnivale::sleep_until(start_time() + std::chrono::nanoseconds(ns)); }
};

void vi_thread_func() {
    platform::add_signal_stack();
    set_native_thread_name("VI Thread");
    set_native_thread_priority(4);
    SteadyViClock clock;
    // Lives across all passes, so the VI total and the retrace countdown carry over from one
    // vi_pass to the next.
    ViThreadState state;
    while (!tarnix::is_quitting()) {
        vi_pass(clock, state);
    }
}

// Returns an empty string for a result without a case here. init_events then shows no message box
// but still throws.
std::string renderer_failure_message(std::int32_t result) {
    std::string api = renderer::get_graphics_api_name(static_cast<renderer::GraphicsApi>(g_chosen_graphics_api.load()));
    const char* update_hint = "\nPlease make sure your GPU drivers and your OS are up to date.";
    switch (static_cast<renderer::SetupResult>(result)) {
    case renderer::SetupResult::DynamicLibrariesNotFound:
        return "Failed to load dynamic libraries. Make sure the DLLs are next to the tarnix executable.";
    case renderer::SetupResult::InvalidGraphicsApi:
        return api + " is not supported on this platform. Please select a different graphics API.";
    case renderer::SetupResult::GraphicsApiFailure: return "Unable to initialize " + api + "." + update_hint;
    case renderer::SetupResult::GraphicsDeviceNotFound:
        return std::string("Unable to find compatible graphics device.") + update_hint;
    default: return {};
    }
}
} // namespace

// Starts the gfx and task threads and waits for both to report. The VI thread comes last and only
// after a successful setup, since it needs a gfx thread to take its frames.
void init_events(std::uint8_t* rdram, WindowHandle window) {
    g_gfx_thread = new std::thread(gfx_thread_func, rdram, &g_gfx_ready, window);
    g_task_thread = new std::thread(task_thread_func, rdram, &g_task_ready);
    g_gfx_ready.wait();
    g_task_ready.wait();

    std::int32_t result = g_renderer_setup_result.load();
    if (result == 0) {
        g_vi_thread = new std::thread(vi_thread_func);
        return;
    }
    std::string message = renderer_failure_message(result);
    if (!message.empty()) {
        error_handling::message_box(("An error has been encountered on startup: " + message).c_str());
    }
    // The thread pointers stay set, so join_event_threads can still stop the waiting task thread
    // and free both objects.
    throw std::runtime_error("Failed to initialize the renderer");
}

// Call it once the runtime is quitting and the main loop is ending: the gfx and VI loops leave
// only on the quit flag, and the gfx thread also waits for the main loop's end. After a failed
// setup the gfx thread has already returned and there is no VI thread to join.
void join_event_threads() {
    for (std::thread** thread : {&g_gfx_thread, &g_vi_thread}) {
        if (*thread != nullptr) {
            (*thread)->join();
            delete *thread;
            *thread = nullptr;
        }
    }
    if (g_task_thread != nullptr) {
        // The null wakes the task thread out of its untimed wait; without it the join would never
        // return. The element type is spelled out because nullptr alone would not deduce as
        // OSTask*.
        post<OSTask*>(sp_task_queue(), nullptr);
        g_task_thread->join();
        delete g_task_thread;
        g_task_thread = nullptr;
    }
}

} // namespace omnivale
