/*
 * Wraps an SDL window that is either handed in through attach or made by createOwnWindow, and
 * passes SDL events to a listener through an event filter. Both ways of getting a window bind the
 * listener, which has to happen before installEventFilter can do anything. Ownership flags record
 * what was created here, so that the destructor leaves a borrowed window and an already running
 * video subsystem alone.
 */
#include "prismo/app/application_window.h"

#include <SDL.h>

#include "platform/log.h"

namespace Prismo {

ApplicationWindow::~ApplicationWindow() {
    if (eventFilterInstalled) {
        // Put the filter that was there before ours back, but only while ours is the
        // current one: a filter installed after ours chains to it and owns the slot.
        SDL_EventFilter current = nullptr;
        void* currentUserdata = nullptr;
        if (SDL_GetEventFilter(&current, &currentUserdata) == SDL_TRUE && current == &eventFilterProc &&
            currentUserdata == this) {
            SDL_SetEventFilter(previousEventFilter, previousEventFilterUserdata);
        }
        eventFilterInstalled = false;
    }
    // The filter holds a pointer to this object, so it is dealt with first; the window then goes
    // before the video subsystem it depends on.
    if (ownsWindow && sdlWindow != nullptr) SDL_DestroyWindow(sdlWindow);
    if (ownsVideoSubsystem) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void ApplicationWindow::bindListener(Listener* newListener) {
    listener = newListener;
    // The listener's choice at binding time holds for the binding's life: turning
    // developer mode on later does not install the filter.
    eventFilterWanted = listener != nullptr && listener->usesWindowMessageFilter();
}

bool ApplicationWindow::attach(SDL_Window* window, Listener* newListener, u32 threadId) {
    (void)threadId; // no message hook here: input arrives through the SDL event filter
    if (window == nullptr) {
        platform::log_error("[Prismo] No window was given to render into.");
        return false;
    }
    windowHandle = window;
    sdlWindow = window;
    // ownsWindow is not set here, so the caller stays responsible for destroying the window.
    bindListener(newListener);
    return true;
}

bool ApplicationWindow::createOwnWindow(const char* title, Listener* newListener) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            platform::log_error("[Prismo] Unable to initialize SDL video: %s", SDL_GetError());
            return false;
        }
        // Recorded before the window is made: if that fails, the destructor still shuts down the
        // subsystem started here.
        ownsVideoSubsystem = true;
    }
    SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, OwnWindowWidth,
                                          OwnWindowHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    if (window == nullptr) {
        platform::log_error("[Prismo] Unable to create the window: %s", SDL_GetError());
        return false;
    }
    sdlWindow = window;
    windowHandle = window;
    ownsWindow = true;
    bindListener(newListener);
    return true;
}

void ApplicationWindow::installEventFilter() {
    if (eventFilterInstalled || !eventFilterWanted || sdlWindow == nullptr) return;
    // The listener is asked again, so the filter needs its consent both at binding and now.
    if (listener == nullptr || !listener->usesWindowMessageFilter()) return;
    SDL_EventFilter current = nullptr;
    void* currentUserdata = nullptr;
    if (SDL_GetEventFilter(&current, &currentUserdata) == SDL_TRUE) {
        previousEventFilter = current;
        previousEventFilterUserdata = currentUserdata;
    } else {
        previousEventFilter = nullptr;
        previousEventFilterUserdata = nullptr;
    }
    SDL_SetEventFilter(&eventFilterProc, this);
    eventFilterInstalled = true;
}

int ApplicationWindow::eventFilterProc(void* userdata, SDL_Event* event) {
    auto* self = static_cast<ApplicationWindow*>(userdata);
    // SDL drops an event when its filter returns 0 and queues it on 1. The listener goes first,
    // and an event it consumes never reaches the earlier filter.
    if (self->listener != nullptr && self->listener->sdlEventFilter(*event)) return 0;
    if (self->previousEventFilter != nullptr)
        return self->previousEventFilter(self->previousEventFilterUserdata, event);
    return 1;
}

void ApplicationWindow::setFullScreen(bool on) {
    if (on == fullScreen || sdlWindow == nullptr) return;
    // Desktop full screen keeps the display mode; SDL remembers the windowed size,
    // position and maximised state and restores them on the way back.
    if (SDL_SetWindowFullscreen(sdlWindow, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        platform::log_error("[Prismo] Unable to change full screen: %s", SDL_GetError());
        return;
    }
    // Updated only after SDL succeeds, so a failed switch can be tried again with the same
    // argument.
    fullScreen = on;
}

u32 ApplicationWindow::normalizeRefreshRate(s32 modeRate) {
    if (modeRate <= 0) return 60;
    const u32 rate = static_cast<u32>(modeRate);
    // Rates ending in 9 are taken as rounded-down ones: 59 becomes 60 and 119 becomes 120, while
    // 75 and 144 stay. An unspecified rate of 0 has already become 60.
    return rate % 10 == 9 ? rate + 1 : rate;
}

void ApplicationWindow::detectRefreshRate() {
    if (sdlWindow == nullptr) return;
    const int display = SDL_GetWindowDisplayIndex(sdlWindow);
    if (display < 0) {
        platform::log_error("[Prismo] SDL_GetWindowDisplayIndex failed: %s", SDL_GetError());
        return;
    }
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0) {
        platform::log_error("[Prismo] SDL_GetCurrentDisplayMode failed: %s", SDL_GetError());
        return;
    }
    // The failure paths above return before this store, so the last known rate stays in force.
    refreshRate.store(normalizeRefreshRate(mode.refresh_rate), std::memory_order_relaxed);
}

bool ApplicationWindow::windowMoved() {
    if (sdlWindow == nullptr) return false;
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(sdlWindow, &x, &y);
    // Each call compares with the position stored by the last reported move, so a move is reported
    // once.
    if (x == lastPositionX && y == lastPositionY) return false;
    lastPositionX = x;
    lastPositionY = y;
    return true;
}

} // namespace Prismo
