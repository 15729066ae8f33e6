// SDL2 input for a context: key conversion, event feeding and a system interface.
#pragma once

#include <Rml/Context.h>
#include <Rml/SystemInterface.h>

#include <SDL.h>

namespace Rml::SDL {

// The engine's key for an SDL keycode; KI_UNKNOWN when it has none (F13-F24 included,
// which SDL reports under keycodes the engine's callers map themselves).
Input::KeyIdentifier ConvertKey(int sdl_key);
// SDL button 1/3/2 (left, right, middle) to the engine's 0/1/2; 3 and up follow.
int ConvertMouseButton(int sdl_button);
int GetKeyModifierState();

// Feeds one SDL event to the context; true when the context took it.
bool InputEventHandler(Context* context, const SDL_Event& event);

// Time from SDL's counter, the clipboard through SDL, and the mouse cursor.
class SystemInterface : public Rml::SystemInterface {
public:
    explicit SystemInterface(SDL_Window* window = nullptr) : window_(window) {}
    ~SystemInterface() override;
    void SetWindow(SDL_Window* window) { window_ = window; }
    double GetElapsedTime() override;
    void SetMouseCursor(const String& cursor_name) override;
    void SetClipboardText(const String& text) override;
    void GetClipboardText(String& text) override;
    void ActivateKeyboard(Vector2f caret_position, float line_height) override;
    void DeactivateKeyboard() override;

private:
    SDL_Window* window_;
    SDL_Cursor* cursor_default_ = nullptr;
    SDL_Cursor* cursor_pointer_ = nullptr;
    SDL_Cursor* cursor_text_ = nullptr;
};

}  // namespace Rml::SDL
