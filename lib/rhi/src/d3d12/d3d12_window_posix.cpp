// Where Direct3D 12 runs without Win32 windows, a window is named by its SDL window id.
#include "d3d12/d3d12_window.h"

#include <SDL.h>

namespace grael {

HWND toNativeWindow(RenderWindow window) { return window != nullptr ? HWND(SDL_GetWindowID(window)) : HWND(0); }

void clientSize(RenderWindow window, uint32_t* width, uint32_t* height) {
    int w = 0, h = 0;
    if (window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) == 0) {
        SDL_GetWindowSizeInPixels(window, &w, &h);
    }
    *width = uint32_t(w > 0 ? w : 0);
    *height = uint32_t(h > 0 ? h : 0);
}

} // namespace grael
