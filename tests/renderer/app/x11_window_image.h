#pragma once
// An SDL window's pixels as the X server holds them (SDL's x11 video driver).
// Include it after the project's headers: Xlib's macros (None, Success) clash with their names.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/window_image.h"

namespace Prismo::test {

// Empty when the window is not an X window or cannot be read.
inline WindowImage readWindowImage(SDL_Window* window) {
    WindowImage out;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return out;
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    XImage* image =
        XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, u32(width), u32(height), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.width = u32(width);
    out.height = u32(height);
    out.pixels.resize(size_t(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) out.pixels[size_t(y) * width + x] = u32(XGetPixel(image, x, y)) & 0xFFFFFF;
    XDestroyImage(image);
    return out;
}

} // namespace Prismo::test
