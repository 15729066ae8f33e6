/*
 * Starts and stops the RmlUi-based interface and keeps the list of contexts on screen; the one
 * UiState behind g_ui_state lives from start_ui to stop_ui. Public queries on that state lock
 * g_ui_mutex and check the pointer, so they give null or false while the UI is down. The back of
 * the shown list is the top: show_context appends there, and hide_context removes an entry and may
 * hand focus to the context that is topmost afterwards. The window is read once, in start_ui, so
 * set it before that call.
 */
#include "core/context_record.h"
#include "core/ui_state.h"
#include "platform/log.h"

#include <tarnixui/color_parser.h>
#include <tarnixui/folders.h>
#include <tarnixui/prompts.h>
#include <tarnixui/services.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <Rml/Core.h>
#include <Rml/Debugger.h>

#include <tarnixinput/rml_sdl.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace tarnixui {

namespace {

UiMutex g_ui_mutex;
UiState* g_ui_state = nullptr;
constexpr const char* fallback_font_file = "DejaVuSans.ttf";
// Copy of the mouse mode kept outside UiState, so is_mouse_active can read it without the mutex.
// It outlives the state, which is why stop_ui resets it.
std::atomic<bool> g_mouse_active_mirror{false};
std::atomic<SDL_Window*> g_program_window{nullptr};

// A programming error of the caller: reported on standard error, never in a
// message box, since the present thread may be the one holding the UI mutex.
void log_misuse(const char* text) { platform::log_error("[tarnixui] %s", text); }

// Closes the context only if this call opened it, so a caller that already had it open keeps it
// open. A null or non-navigable element gets no focus.
void focus_if_navigable(ContextId id, Element* element) {
    if (!element) return;
    bool opened = id.open_if_not_open();
    if (element->is_navigable()) element->focus();
    if (opened) id.close();
}

} // namespace

namespace detail {
UiState* ui_state() { return g_ui_state; }
void set_mouse_active_mirror(bool active) { g_mouse_active_mirror.store(active, std::memory_order_release); }
// Walks from the back, the top of the stack: with A, B and C shown in that order and only A and B
// taking the mouse, it returns B.
ContextId top_mouse_context(UiState& s) {
    for (auto it = s.shown.rbegin(); it != s.shown.rend(); ++it)
        if (it->id.takes_mouse()) return it->id;
    return null_context;
}
} // namespace detail

bool is_mouse_active() { return g_mouse_active_mirror.load(std::memory_order_acquire); }

bool is_controller_active() {
    std::lock_guard lock(g_ui_mutex);
    return g_ui_state && g_ui_state->controller_active;
}

// Toggle has two rows, 81 and 107, which share game input 18, so a lookup by action gives 18
// whichever of them it meets first.
const std::vector<MenuKey>& menu_keys() {
    static const std::vector<MenuKey> table{
        {72, MenuAction::Accept, 19, 13},          {17, MenuAction::Apply, 21, 102},
        {121, MenuAction::Back, 20, 0x4000006A},   {81, MenuAction::Toggle, 18, 27},
        {107, MenuAction::Toggle, 18, 0x4000003A}, {122, MenuAction::TabLeft, 22, 0x4000006B},
        {123, MenuAction::TabRight, 23, 0x4000006C},
    };
    return table;
}

// Only the outermost lock, where holds goes from 0 to 1, records the owner. The count is changed
// only while the mutex is held.
void UiMutex::lock() {
    mutex.lock();
    if (holds++ == 0) owner.store(std::this_thread::get_id());
}

bool UiMutex::try_lock() {
    if (!mutex.try_lock()) return false;
    if (holds++ == 0) owner.store(std::this_thread::get_id());
    return true;
}

void UiMutex::unlock() {
    // The owner is cleared before the mutex is released; afterwards, this store could wipe the id
    // just written by the next thread to lock.
    if (--holds == 0) owner.store(std::thread::id());
    mutex.unlock();
}

// Releases each nested hold of the calling thread and returns how many there were, for relock to
// take again: held three times, it returns 3, and relock(3) restores that depth. A thread that
// holds nothing gets 0, which makes relock do nothing.
int UiMutex::unlock_all() {
    // Only this thread sets its own id, so the test holds without the mutex.
    if (owner.load() != std::this_thread::get_id()) return 0;
    // Copied first because unlock lowers holds on each pass, and after the last one another thread
    // may be changing it.
    const int count = holds;
    for (int i = 0; i < count; ++i) unlock();
    return count;
}

void UiMutex::relock(int count) {
    for (int i = 0; i < count; ++i) lock();
}

UiMutex& ui_mutex() { return g_ui_mutex; }

Rml::Context* get_rml_context() {
    std::lock_guard lock(g_ui_mutex);
    return g_ui_state ? g_ui_state->context : nullptr;
}

bool is_ui_started() {
    std::lock_guard lock(g_ui_mutex);
    return g_ui_state != nullptr;
}

void set_program_window(SDL_Window* window) { g_program_window.store(window, std::memory_order_release); }
SDL_Window* get_program_window() { return g_program_window.load(std::memory_order_acquire); }

void start_ui(Rml::RenderInterface* render_interface, Rml::Vector2i size) {
    std::lock_guard lock(g_ui_mutex);
    // Checked before anything is created, so the exception leaves the UI state as it was.
    if (get_primary_font().empty())
        throw std::runtime_error("No primary font was registered with tarnixui::register_primary_font");
    auto next = std::make_unique<UiState>();
    next->system_interface = std::make_unique<tarnixinput::RmlSdlSystemInterface>(get_program_window());
    // The engine keeps both interfaces as plain pointers and needs them before Initialise. UiState
    // owns the system interface; the render interface stays the caller's and must outlive the UI.
    Rml::SetSystemInterface(next->system_interface.get());
    Rml::SetRenderInterface(render_interface);
    Rml::Initialise();
    register_color_element();
    install_color_parser();
    next->context = Rml::CreateContext("main", size, render_interface);
    Rml::Debugger::Initialise(next->context);
    // DejaVu Sans stands in for a monochrome emoji face as the fallback.
    Rml::LoadFontFace(get_assets_path(fallback_font_file).string(), true);
    Rml::LoadFontFace(get_assets_path("promptfont/promptfont.ttf").string());
    for (const std::string& file : get_primary_font_files()) Rml::LoadFontFace(get_assets_path(file.c_str()).string());
    delete g_ui_state;
    // From here on ui_state and get_rml_context return the new state and context, so the setup
    // steps below run with the UI counted as started.
    g_ui_state = next.release();
    load_base_style_sheet(get_assets_path("tarnix.rcss").string());
    services::init_launcher();
    init_prompt_context();
    services::init_assign_players_modal();
    services::init_config_modal();
}

// Contexts are destroyed first, while the engine is still running. The engine uses the system
// interface owned by UiState, so the state is deleted only after Rml::Shutdown.
void stop_ui() {
    destroy_all_contexts();
    std::lock_guard lock(g_ui_mutex);
    if (!g_ui_state) return;
    detail::unregister_base_style_sheet();
    Rml::Debugger::Shutdown();
    Rml::RemoveContext("main");
    Rml::Shutdown();
    Rml::SetSystemInterface(nullptr);
    delete g_ui_state;
    g_ui_state = nullptr;
    detail::set_mouse_active_mirror(false);
}

Rml::ElementDocument* create_empty_document() {
    std::lock_guard lock(g_ui_mutex);
    if (!g_ui_state || !g_ui_state->context) return nullptr;
    return g_ui_state->context->CreateDocument("body");
}

// The caller's open context is closed for the duration and reopened at the end. Focus goes to the
// autofocus element only when the mouse is not the active input.
void show_context(ContextId id) {
    ContextId previous = try_close_current_context();
    {
        std::lock_guard lock(g_ui_mutex);
        if (g_ui_state) {
            // Showing twice is idempotent: the list keeps one entry.
            bool already = std::any_of(g_ui_state->shown.begin(), g_ui_state->shown.end(),
                                       [&](const ShownContext& s) { return s.id == id; });
            Rml::ElementDocument* doc = id.get_document();
            if (already) {
                log_misuse("Attemped to show the same context twice");
            } else {
                g_ui_state->shown.push_back({id, doc});
                doc->PullToFront();
                doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
                if (!g_ui_state->mouse_active) focus_if_navigable(id, id.get_autofocus_element());
            }
        }
    }
    if (!previous.is_null()) previous.open();
}

// Focus moves on only if the hidden context was the topmost one taking the mouse. With A below B,
// both taking it, hiding B gives focus to A, while hiding A leaves focus alone.
void hide_context(ContextId id) {
    ContextId previous = try_close_current_context();
    ContextId top_before = null_context;
    bool hidden_top = false;
    {
        std::lock_guard lock(g_ui_mutex);
        if (g_ui_state) {
            for (auto it = g_ui_state->shown.rbegin(); it != g_ui_state->shown.rend(); ++it)
                if (it->id.takes_mouse()) {
                    // Noted before the entry is erased, since a later scan would find the context
                    // below instead.
                    top_before = it->id;
                    break;
                }
            auto removed = std::erase_if(g_ui_state->shown, [&](const ShownContext& s) { return s.id == id; });
            if (removed == 0) log_misuse("Attemped to hide a context that isn't shown");
            id.get_document()->Hide();
            hidden_top = top_before == id;
        }
    }
    if (!previous.is_null()) previous.open();
    if (!hidden_top) return;
    ContextId top = null_context;
    {
        std::lock_guard lock(g_ui_mutex);
        if (g_ui_state)
            for (auto it = g_ui_state->shown.rbegin(); it != g_ui_state->shown.rend(); ++it)
                if (it->id.takes_mouse()) {
                    top = it->id;
                    break;
                }
    }
    if (top.is_null()) return;
    ContextId saved = try_close_current_context();
    // Prefers the element that last had focus there; if there is none, or it can't be navigated to
    // now, the autofocus element is used.
    Element* last = top.get_last_focused_element();
    top.open();
    if (last && last->is_navigable())
        last->focus();
    else if (Element* autofocus = top.get_autofocus_element())
        autofocus->focus();
    top.close();
    if (!saved.is_null()) saved.open();
}

// Hides the documents and empties the list, but destroys no context and moves no focus.
void hide_all_contexts() {
    std::lock_guard lock(g_ui_mutex);
    if (!g_ui_state) return;
    for (ShownContext& s : g_ui_state->shown) s.document->Hide();
    g_ui_state->shown.clear();
}

bool is_context_shown(ContextId id) {
    std::lock_guard lock(g_ui_mutex);
    return g_ui_state && std::any_of(g_ui_state->shown.begin(), g_ui_state->shown.end(),
                                     [&](const ShownContext& s) { return s.id == id; });
}

bool is_context_taking_input() {
    std::lock_guard lock(g_ui_mutex);
    return g_ui_state && std::any_of(g_ui_state->shown.begin(), g_ui_state->shown.end(),
                                     [](ShownContext s) { return s.id.takes_input(); });
}

bool is_context_taking_mouse() {
    std::lock_guard lock(g_ui_mutex);
    return g_ui_state && std::any_of(g_ui_state->shown.begin(), g_ui_state->shown.end(),
                                     [](ShownContext s) { return s.id.takes_mouse(); });
}

MenuAction menu_action_from_key(int key_identifier) {
    for (const MenuKey& row : menu_keys())
        if (row.key_identifier == key_identifier) return row.action;
    return MenuAction::None;
}

// Accept gives 19; an action without a row, such as None, gives 27.
std::uint32_t menu_action_game_input(MenuAction action) {
    for (const MenuKey& row : menu_keys())
        if (row.action == action) return row.game_input;
    return 27;
}

// 106 to 108 are 0x6A to 0x6C, the low bytes of the last values in the Back, TabLeft and TabRight
// rows of menu_keys.
bool is_reserved_menu_scancode(int scancode) { return scancode >= 106 && scancode <= 108; }

} // namespace tarnixui
