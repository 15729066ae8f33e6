#pragma once
// SDL's video on the X server the tests run under. Xvfb now and then refuses a
// new connection for a moment after the previous test closed its own, which SDL
// reports as "x11 not available"; a few tries a little apart ride that out.
#include <SDL.h>

#include <chrono>
#include <string>
#include <thread>

namespace Prismo::test {

inline bool initX11Video(std::string& error) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    for (int attempt = 0; attempt < 20; attempt++) {
        if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
        error = SDL_GetError();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace Prismo::test
