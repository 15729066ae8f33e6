// SDL2 input for a UI context: key and button conversion, event feeding, and a
// system interface backed by SDL's clock, clipboard, cursors and text input.
#pragma once

#include <Rml/Context.h>
#include <Rml/Input.h>
#include <Rml/SystemInterface.h>

#include <SDL.h>

namespace tarnixinput {

// The engine's key for an SDL keycode; KI_UNKNOWN when it has none (F13-F24 included,
// which SDL reports under keycodes the engine's callers map themselves).
Rml::Input::KeyIdentifier rml_key(int sdl_key);
// SDL button 1/3/2 (left, right, middle) to the engine's 0/1/2; 3 and up follow.
int rml_mouse_button(int sdl_button);
// SDL's current modifier state as the engine's KM_* flags.
int rml_key_modifiers();

// Feeds one SDL event to the context; true when the context took it.
bool feed_rml_event(Rml::Context* context, const SDL_Event& event);

// Time from SDL's counter, the clipboard through SDL, and the mouse cursor.
class RmlSdlSystemInterface : public Rml::SystemInterface {
public:
    explicit RmlSdlSystemInterface(SDL_Window* window = nullptr) : window_(window) {}
    ~RmlSdlSystemInterface() override;
    RmlSdlSystemInterface(const RmlSdlSystemInterface&) = delete;
    RmlSdlSystemInterface& operator=(const RmlSdlSystemInterface&) = delete;

    void SetWindow(SDL_Window* window) { window_ = window; }
    double GetElapsedTime() override;
    void SetMouseCursor(const Rml::String& cursor_name) override;
    void SetClipboardText(const Rml::String& text) override;
    void GetClipboardText(Rml::String& text) override;
    void ActivateKeyboard(Rml::Vector2f caret_position, float line_height) override;
    void DeactivateKeyboard() override;

private:
    SDL_Window* window_;
    SDL_Cursor* cursor_default_ = nullptr;
    SDL_Cursor* cursor_pointer_ = nullptr;
    SDL_Cursor* cursor_text_ = nullptr;
};

} // namespace tarnixinput
