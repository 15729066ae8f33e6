/*
 * Connects RmlUi to SDL in both directions. feed_rml_event turns one SDL event into the matching
 * call on a context, using the translators for keys, mouse buttons and modifiers.
 * RmlSdlSystemInterface serves the library's own requests for time, cursor, clipboard and text
 * input. Those that need a window system first check that SDL's video part is running, and
 * otherwise do nothing or fall back to the base class.
 */
#include <tarnixinput/rml_sdl.h>

namespace tarnixinput {

using namespace Rml::Input;
using Rml::Context;
using Rml::String;
using Rml::Vector2f;
using Rml::Vector2i;

// Takes an SDL keycode, which follows the keyboard layout, not a scancode. The ranges work by
// offset because both libraries number these keys in a row: SDLK_c lies 2 past SDLK_a and so gives
// KI_A + 2, which is KI_C.
KeyIdentifier rml_key(int key) {
    if (key >= SDLK_a && key <= SDLK_z) return KeyIdentifier(KI_A + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return KeyIdentifier(KI_0 + (key - SDLK_0));
    // The range ends at F12 because SDL's codes for F13 and above do not follow on from it; those
    // keys come out as KI_UNKNOWN.
    if (key >= SDLK_F1 && key <= SDLK_F12) return KeyIdentifier(KI_F1 + (key - SDLK_F1));
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return KeyIdentifier(KI_NUMPAD1 + (key - SDLK_KP_1));
    switch (key) {
    case SDLK_SPACE: return KI_SPACE;
    case SDLK_SEMICOLON: return KI_OEM_1;
    // Plus and equals are different SDL keycodes but one key to RmlUi, as are the two quote
    // characters below.
    case SDLK_PLUS:
    case SDLK_EQUALS: return KI_OEM_PLUS;
    case SDLK_COMMA: return KI_OEM_COMMA;
    case SDLK_MINUS: return KI_OEM_MINUS;
    case SDLK_PERIOD: return KI_OEM_PERIOD;
    case SDLK_SLASH: return KI_OEM_2;
    case SDLK_BACKQUOTE: return KI_OEM_3;
    case SDLK_LEFTBRACKET: return KI_OEM_4;
    case SDLK_BACKSLASH: return KI_OEM_5;
    case SDLK_RIGHTBRACKET: return KI_OEM_6;
    case SDLK_QUOTE:
    case SDLK_QUOTEDBL: return KI_OEM_7;
    // Handled apart from the range above because SDL places keypad 0 after keypad 9, while RmlUi
    // places it before 1.
    case SDLK_KP_0: return KI_NUMPAD0;
    case SDLK_KP_ENTER: return KI_NUMPADENTER;
    case SDLK_KP_MULTIPLY: return KI_MULTIPLY;
    case SDLK_KP_PLUS: return KI_ADD;
    case SDLK_KP_MINUS: return KI_SUBTRACT;
    case SDLK_KP_PERIOD: return KI_DECIMAL;
    case SDLK_KP_DIVIDE: return KI_DIVIDE;
    case SDLK_KP_EQUALS: return KI_OEM_NEC_EQUAL;
    case SDLK_BACKSPACE: return KI_BACK;
    case SDLK_TAB: return KI_TAB;
    case SDLK_CLEAR: return KI_CLEAR;
    case SDLK_RETURN: return KI_RETURN;
    case SDLK_PAUSE: return KI_PAUSE;
    case SDLK_CAPSLOCK: return KI_CAPITAL;
    case SDLK_ESCAPE: return KI_ESCAPE;
    case SDLK_PAGEUP: return KI_PRIOR;
    case SDLK_PAGEDOWN: return KI_NEXT;
    case SDLK_END: return KI_END;
    case SDLK_HOME: return KI_HOME;
    case SDLK_LEFT: return KI_LEFT;
    case SDLK_UP: return KI_UP;
    case SDLK_RIGHT: return KI_RIGHT;
    case SDLK_DOWN: return KI_DOWN;
    case SDLK_INSERT: return KI_INSERT;
    case SDLK_DELETE: return KI_DELETE;
    case SDLK_HELP: return KI_HELP;
    case SDLK_PRINTSCREEN: return KI_SNAPSHOT;
    case SDLK_NUMLOCKCLEAR: return KI_NUMLOCK;
    case SDLK_SCROLLLOCK: return KI_SCROLL;
    case SDLK_LSHIFT: return KI_LSHIFT;
    case SDLK_RSHIFT: return KI_RSHIFT;
    case SDLK_LCTRL: return KI_LCONTROL;
    case SDLK_RCTRL: return KI_RCONTROL;
    case SDLK_LALT: return KI_LMENU;
    case SDLK_RALT: return KI_RMENU;
    case SDLK_LGUI: return KI_LWIN;
    case SDLK_RGUI: return KI_RWIN;
    case SDLK_APPLICATION: return KI_APPS;
    case SDLK_POWER: return KI_POWER;
    case SDLK_SLEEP: return KI_SLEEP;
    default: return KI_UNKNOWN;
    }
}

// SDL counts left, middle, right as 1, 2, 3, while RmlUi expects left 0, right 1, middle 2, so the
// last two change places. Further buttons just shift down by one: SDL's 4 becomes 3.
int rml_mouse_button(int button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return button - 1;
    }
}

// Asks SDL for the modifiers held now, not those stored in an event, so mouse events, which carry
// none, can use it too. Each of the CTRL, SHIFT, ALT and GUI masks covers the left and the right
// key.
int rml_key_modifiers() {
    SDL_Keymod m = SDL_GetModState();
    int out = 0;
    if (m & KMOD_CTRL) out |= KM_CTRL;
    if (m & KMOD_SHIFT) out |= KM_SHIFT;
    if (m & KMOD_ALT) out |= KM_ALT;
    if (m & KMOD_GUI) out |= KM_META;
    if (m & KMOD_CAPS) out |= KM_CAPSLOCK;
    if (m & KMOD_NUM) out |= KM_NUMLOCK;
    return out;
}

namespace {

// A press goes to what lies under the pointer when it is pressed, even where
// the motion that brought it there was not fed (small moves while a
// controller drives the menus are ignored).
void point_at(Context& context, int x, int y) {
    if (context.GetMousePosition() != Vector2i(x, y)) context.ProcessMouseMove(x, y, rml_key_modifiers());
}

} // namespace

// Passes on the answer of the context call. A null context, an unmapped key and an event type not
// listed give false, and a size change gives true.
bool feed_rml_event(Context* context, const SDL_Event& ev) {
    if (!context) return false;
    switch (ev.type) {
    case SDL_MOUSEMOTION: return context->ProcessMouseMove(ev.motion.x, ev.motion.y, rml_key_modifiers());
    case SDL_MOUSEBUTTONDOWN:
        point_at(*context, ev.button.x, ev.button.y);
        return context->ProcessMouseButtonDown(rml_mouse_button(ev.button.button), rml_key_modifiers());
    case SDL_MOUSEBUTTONUP:
        point_at(*context, ev.button.x, ev.button.y);
        return context->ProcessMouseButtonUp(rml_mouse_button(ev.button.button), rml_key_modifiers());
    case SDL_MOUSEWHEEL:
        // SDL's wheel is positive away from the user; the engine scrolls down for positive.
        return context->ProcessMouseWheel(Vector2f(float(ev.wheel.x), float(-ev.wheel.y)), rml_key_modifiers());
    case SDL_KEYDOWN: {
        KeyIdentifier key = rml_key(ev.key.keysym.sym);
        // The key press is dropped, but a character it types still arrives through SDL_TEXTINPUT.
        if (key == KI_UNKNOWN) return false;
        return context->ProcessKeyDown(key, rml_key_modifiers());
    }
    case SDL_KEYUP: {
        KeyIdentifier key = rml_key(ev.key.keysym.sym);
        if (key == KI_UNKNOWN) return false;
        return context->ProcessKeyUp(key, rml_key_modifiers());
    }
    case SDL_TEXTINPUT: return context->ProcessTextInput(ev.text.text);
    case SDL_WINDOWEVENT:
        // SDL sends this event for every change of size, including those the program makes itself,
        // with the new width in data1 and the height in data2.
        if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            context->SetDimensions(Vector2i(ev.window.data1, ev.window.data2));
            return true;
        }
        // Without this the element last under the pointer would keep its hover state after the
        // pointer has left the window.
        if (ev.window.event == SDL_WINDOWEVENT_LEAVE) return context->ProcessMouseLeave();
        return false;
    default: return false;
    }
}

// The cursors stay null if SetMouseCursor never ran with video up, hence the checks.
RmlSdlSystemInterface::~RmlSdlSystemInterface() {
    if (cursor_default_) SDL_FreeCursor(cursor_default_);
    if (cursor_pointer_) SDL_FreeCursor(cursor_pointer_);
    if (cursor_text_) SDL_FreeCursor(cursor_text_);
}

double RmlSdlSystemInterface::GetElapsedTime() {
    // The clock starts at the first call, and all instances share that start. The counters are
    // subtracted as integers before the conversion, which keeps the precision: 25,000,000 ticks at
    // 10,000,000 per second give 2.5.
    static const Uint64 start = SDL_GetPerformanceCounter();
    return double(SDL_GetPerformanceCounter() - start) / double(SDL_GetPerformanceFrequency());
}

void RmlSdlSystemInterface::SetMouseCursor(const String& name) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    // The cursors are made on first use, since SDL can create them only once video is running, and
    // are then kept for later calls.
    if (!cursor_default_) {
        cursor_default_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        cursor_pointer_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
        cursor_text_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
    }
    // Any name other than "pointer" and "text" gets the arrow. If SDL could not create the chosen
    // cursor, the shape on screen stays.
    SDL_Cursor* c = name == "pointer" ? cursor_pointer_ : name == "text" ? cursor_text_ : cursor_default_;
    if (c) SDL_SetCursor(c);
}

void RmlSdlSystemInterface::SetClipboardText(const String& text) {
    // Makes the same test as GetClipboardText, so without video both use the base class and text
    // set there can be read back.
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_SetClipboardText(text.c_str());
    else
        Rml::SystemInterface::SetClipboardText(text);
}

void RmlSdlSystemInterface::GetClipboardText(String& text) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return Rml::SystemInterface::GetClipboardText(text);
    char* raw = SDL_GetClipboardText();
    // SDL may return null, which a string must not be assigned from. The buffer belongs to the
    // caller, so it is freed once the text has been copied.
    text = raw ? raw : "";
    SDL_free(raw);
}

void RmlSdlSystemInterface::ActivateKeyboard(Vector2f caret, float line_height) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    // Tells the system where the caret is, so that an input method can put its candidate window
    // beside it. It is set before text input starts so the position is known from the outset.
    SDL_Rect r{int(caret.x), int(caret.y), 1, int(line_height)};
    SDL_SetTextInputRect(&r);
    SDL_StartTextInput();
}

// Ends the SDL_TEXTINPUT events, so typed keys no longer reach the context as text.
void RmlSdlSystemInterface::DeactivateKeyboard() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_StopTextInput();
}

} // namespace tarnixinput
