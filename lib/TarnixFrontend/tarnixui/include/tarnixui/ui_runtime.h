#pragma once

// The UI runtime: the one engine context every UI document lives in, the list
// of shown contexts, menu keys, and the error report.
//
// Threads: start and stop on the gfx thread; frames on the present thread; the
// shown-context operations on any thread (each takes the UI mutex itself,
// after closing the caller's open context, and reopens it afterwards).

#include <tarnixui/event.h>
#include <tarnixui/handles.h>

#include <Rml/Types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

union SDL_Event;
struct SDL_Window;

namespace Rml {
class Context;
class Element;
class ElementDocument;
class RenderInterface;
class SystemInterface;
} // namespace Rml

namespace tarnixui {

// Brings the engine up around a host's render interface (not owned): the
// "main" context of `size`, the colour parser and element, the fonts from the
// assets folder and the base sheet. Throws std::runtime_error without a
// registered primary font.
void start_ui(Rml::RenderInterface* render_interface, Rml::Vector2i size);
// The program's window, which the game application creates at start-up: the
// engine's system interface is bound to it (cursor, clipboard, text input) and
// the renderer hooks size the main context from it. None by default.
void set_program_window(SDL_Window* window);
SDL_Window* get_program_window();
// Destroys every context and shuts the engine down.
void stop_ui();
bool is_ui_started();

// The UI mutex (recursive): the shown list, the engine context and UI state.
// It counts its owner's holds, so that a thread that must wait where it holds
// it (the drawing thread while a fatal error's box is open) can let go of
// every hold and take them again.
class UiMutex {
public:
    void lock();
    bool try_lock();
    void unlock();
    // Lets go of the calling thread's holds; how many there were (0 when it
    // held none).
    int unlock_all();
    // Takes `holds` holds again, as unlock_all counted them.
    void relock(int holds);

private:
    std::recursive_mutex mutex;
    std::atomic<std::thread::id> owner{};
    int holds = 0; // the owner's, under the mutex
};
UiMutex& ui_mutex();
Rml::Context* get_rml_context();

// A hidden document with a "body" root in the main context; null before start.
Rml::ElementDocument* create_empty_document();

void show_context(ContextId id);
void hide_context(ContextId id);
void hide_all_contexts();
bool is_context_shown(ContextId id);
bool is_context_taking_input();
bool is_context_taking_mouse();

// One row of the menu key table: an engine key, its action, the game input it
// stands for and the SDL keycode that produces it.
struct MenuKey {
    int key_identifier;
    MenuAction action;
    std::uint32_t game_input;
    std::int32_t keycode;
};
const std::vector<MenuKey>& menu_keys();

MenuAction menu_action_from_key(int key_identifier);
// The game input of the first menu key with this action; 27 (none) otherwise.
std::uint32_t menu_action_game_input(MenuAction action);
bool is_reserved_menu_scancode(int scancode);

// Any thread: hands an SDL event to the next frame.
void queue_event(const SDL_Event& event);
// Brackets the engine's update and render within one present: the render
// interface's frame start and end. Both run under the UI mutex, and only when
// some context is shown.
class FrameBracket {
public:
    virtual void begin(int width, int height) = 0;
    virtual void end() = 0;

protected:
    ~FrameBracket() = default;
};
// One present: drains the queued events (controller input becomes arrow keys
// with auto-repeat), runs the shown contexts' update passes and updates and
// renders the engine context at (width, height), inside `bracket` if given.
void present_frame(int width, int height, FrameBracket* bracket = nullptr);
// Switches to mouse mode and drops the keyboard focus when the mode changes.
void activate_mouse_mode();
bool is_mouse_active();
bool is_controller_active();
// The first element with "autofocus" in tab order from `start`, else the first
// tabbable one; null when nothing is tabbable.
Rml::Element* find_autofocus_element(Rml::Element* start);

// Error boxes (error_box.cpp), titled with the program name when video is up,
// and "[ERROR] <text>" on standard output in every case. The box runs on a
// thread of its own, so the window goes on being drawn while it is open. A
// box that cannot open (no message system, an X server without core fonts)
// becomes the UI's info prompt, or, before the UI exists, a line on standard
// error.
//
// Any thread; returns at once.
void show_error_message(const char* text);
// The same under a title of the caller's, without the line on standard output
// (the caller logs the problem its own way). Any thread; returns at once.
void show_error_message(const std::string& title, const std::string& text);
// Any thread; returns once the player has closed the box (or its prompt),
// for a caller that ends the program next. On the thread that draws the UI
// the fallback prompt could never be drawn: there a failed box is the line on
// standard error, and while the box is open that thread, through the
// renderer's drawing wait, goes on drawing the shown documents as they are
// (without input) and lets go of the UI mutex meanwhile.
void show_error_message_and_wait(const char* text);

// The renderer's wait on its drawing thread, from inside the draw hook: ends
// the frame being drawn, then draws frames for as long as `waiting` returns
// true, the draw hook called again for each; false where it cannot (not
// inside the draw hook). The renderer hooks register it; without one, the
// drawing thread waits without drawing.
using DrawingWait = bool (*)(const std::function<bool()>& waiting);
void set_drawing_wait(DrawingWait wait);

// Shows a box and returns SDL_ShowMessageBox's result (negative: it did not
// open). SDL's simple error box by default; tests replace it (null restores).
using ErrorBoxPresenter = int (*)(const char* title, const char* text);
void set_error_box_presenter(ErrorBoxPresenter presenter);

} // namespace tarnixui
