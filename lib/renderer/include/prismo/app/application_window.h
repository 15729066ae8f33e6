#pragma once
// The renderer's binding to one window: the game's SDL window, or one of its own.
// It routes the window's input to a listener through an SDL event filter when the
// listener asks for it, switches desktop full screen, measures the display's
// refresh rate and tells the present thread when the window moved.
//
// Threads: binding, installEventFilter and setFullScreen run on the gfx thread;
// windowMoved and detectRefreshRate on the present thread after set-up; the event
// filter runs on whichever thread pumps SDL events.
#include <atomic>

#include "prismo/types.h"

struct SDL_Window;
union SDL_Event;

namespace Prismo {

class ApplicationWindow {
public:
    class Listener {
    public:
        virtual bool usesWindowMessageFilter() = 0;
        // True when the event was consumed; SDL then drops it.
        virtual bool sdlEventFilter(const SDL_Event& event) = 0;
        // Native window messages; no host here delivers them.
        virtual bool windowMessageFilter(u32 message, u64 wParam, s64 lParam) = 0;
        virtual ~Listener() = default;
    };

    static constexpr s32 OwnWindowWidth = 1280;
    static constexpr s32 OwnWindowHeight = 720;

    ApplicationWindow() = default;
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;
    // Restores the event filter that was installed before ours and destroys the
    // window this binding created.
    ~ApplicationWindow();

    // Binds to a host window (its SDL window is the native handle the swap chain
    // presents to). False, with a message, when the handle is null.
    bool attach(SDL_Window* window, Listener* listener, u32 threadId);
    // Creates a centred, resizable 1280x720 Vulkan window. False, with a message,
    // when SDL's video or the window could not be created.
    bool createOwnWindow(const char* title, Listener* listener);
    // Installs the SDL event filter once, when the listener asked for it at binding
    // time and still does.
    void installEventFilter();
    void setFullScreen(bool on);
    // Measures the refresh rate of the window's display into refreshRate; a failed
    // query prints a message and keeps the previous value.
    void detectRefreshRate();
    u32 getRefreshRate() const { return refreshRate.load(std::memory_order_relaxed); }
    // Whether the window's top-left corner changed since the last call (the first
    // call reports a move).
    bool windowMoved();

    SDL_Window* getWindowHandle() const { return windowHandle; }
    bool isFullScreen() const { return fullScreen; }
    bool isEventFilterInstalled() const { return eventFilterInstalled; }

    // A display mode's rate as pacing uses it: 59, 119, 239 ... become the round
    // rate they stand for, and an unknown rate (0, as a virtual X server reports)
    // counts as 60.
    static u32 normalizeRefreshRate(s32 modeRate);

    static int eventFilterProc(void* userdata, SDL_Event* event);

private:
    void bindListener(Listener* newListener);

    SDL_Window* windowHandle = nullptr;
    Listener* listener = nullptr;
    std::atomic<u32> refreshRate{0};
    bool fullScreen = false;
    s32 lastPositionX = 0x7FFFFFFF;
    s32 lastPositionY = 0x7FFFFFFF;
    SDL_Window* sdlWindow = nullptr;
    using EventFilter = int (*)(void*, SDL_Event*);
    EventFilter previousEventFilter = nullptr;
    void* previousEventFilterUserdata = nullptr;
    bool eventFilterWanted = false;
    bool eventFilterInstalled = false;
    bool ownsWindow = false;
    bool ownsVideoSubsystem = false;
};

} // namespace Prismo
