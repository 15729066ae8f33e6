#include "core/error_box.h"

#include <tarnixui/notices.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/signal_stack.h"

namespace tarnixui {

namespace {

using Clock = std::chrono::steady_clock;

int sdl_error_box(const char* title, const char* text) {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

std::atomic<ErrorBoxPresenter> g_presenter{&sdl_error_box};
std::atomic<DrawingWait> g_drawing_wait{nullptr};
thread_local bool t_box_waited_for = false;
std::atomic<std::thread::id> g_present_thread{};
std::atomic<Clock::rep> g_last_present{0};

std::string box_title() {
    try {
        return programconfig::get_program_name();
    } catch (const std::runtime_error&) {
        return {};
    }
}

// A prompt can stand in for the box: the UI is up and its thread is drawing,
// or draws again within a moment (the game start, which reports its failures
// just as the launcher comes back, draws nothing while it runs).
bool prompt_can_show() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (!is_ui_started()) return false;
        const auto since = Clock::now().time_since_epoch() - Clock::duration(g_last_present.load());
        if (since < std::chrono::seconds(1)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// On the box's own thread. `closed` runs once the player has seen the text,
// in the box or in its prompt (or at once when neither could show it).
void show_box(const std::string& title, const std::string& text, std::function<void()> closed) {
    platform::add_signal_stack();
    if (g_presenter.load()(title.c_str(), text.c_str()) >= 0) {
        if (closed) closed();
        return;
    }
    if (prompt_can_show()) {
        queue_notice(title, text, std::move(closed));
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (closed) closed();
}

// On the drawing thread while the box is open (`closed` not yet set): the
// window goes on being drawn, and what this thread holds of the UI is let go
// of meanwhile, so that the event loop and the threads that show menus or
// read the UI do not stop on it. The UI mutex is held again afterwards; a
// context this thread had open stays closed (reopening one that went meanwhile
// would be another fatal report, and the caller ends the program next).
void draw_until_closed(const std::atomic<bool>& closed) {
    DrawingWait wait = g_drawing_wait.load();
    if (wait == nullptr) return;
    try_close_current_context();
    const int holds = ui_mutex().unlock_all();
    t_box_waited_for = true;
    wait([&closed] { return !closed.load(); });
    t_box_waited_for = false;
    ui_mutex().relock(holds);
}

void print_error(const char* text) {
    std::printf("[ERROR] %s\n", text);
    std::fflush(stdout);
}

} // namespace

namespace detail {
void note_present() {
    g_present_thread.store(std::this_thread::get_id());
    g_last_present.store(Clock::now().time_since_epoch().count());
}
bool waiting_for_box() { return t_box_waited_for; }
} // namespace detail

void set_error_box_presenter(ErrorBoxPresenter box) { g_presenter.store(box != nullptr ? box : &sdl_error_box); }

void set_drawing_wait(DrawingWait wait) { g_drawing_wait.store(wait); }

void show_error_message(const char* text) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        // Detached: the box lives as long as the player keeps it open, and the
        // program may end meanwhile without waiting for it.
        std::thread(show_box, box_title(), std::string(text), std::function<void()>{}).detach();
    }
    print_error(text);
}

void show_error_message(const std::string& title, const std::string& text) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) std::thread(show_box, title, text, std::function<void()>{}).detach();
}

void show_error_message_and_wait(const char* text) {
    print_error(text);
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    if (std::this_thread::get_id() == g_present_thread.load()) {
        // No prompt can be drawn while this thread waits: the box, on its own
        // thread as every box, else the line; the window drawn meanwhile.
        std::atomic<bool> closed{false};
        std::thread box([&closed, title = box_title(), message = std::string(text)] {
            platform::add_signal_stack();
            if (g_presenter.load()(title.c_str(), message.c_str()) < 0) {
                std::fprintf(stderr, "%s\n", message.c_str());
                std::fflush(stderr);
            }
            closed.store(true);
        });
        draw_until_closed(closed);
        box.join();
        return;
    }
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> seen = closed->get_future();
    std::thread(show_box, box_title(), std::string(text), [closed] { closed->set_value(); }).detach();
    seen.wait();
}

} // namespace tarnixui
