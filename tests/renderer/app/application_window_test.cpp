// The window binding on a real X display: SDL's offscreen driver has no Vulkan
// windows, so these tests force the x11 driver and skip without a display (run
// them under xvfb-run).
#include "prismo/app/application_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace Prismo {
namespace {

// Answers for the application during a test. The binding asks it first about an event, and
// returning true from sdlEventFilter consumes it. Both flags are read on each call, so a test can
// flip them while a window is bound.
struct RecordingListener : ApplicationWindow::Listener {
    bool developerMode = true;
    bool consume = false;
    std::vector<SDL_Scancode> keys;
    bool usesWindowMessageFilter() override { return developerMode; }
    bool sdlEventFilter(const SDL_Event& event) override {
        if (event.type == SDL_KEYDOWN) keys.push_back(event.key.keysym.scancode);
        return consume;
    }
    bool windowMessageFilter(u32, u64, s64) override { return false; }
};

int previousFilterCalls = 0;
// Plays the filter that was installed before the binding. Its verdict is read through userdata,
// which must point to a live int, so a chain that passed on the wrong pointer would not give the
// expected answer. SDL keeps an event when the filter returns nonzero.
int previousFilter(void* userdata, SDL_Event* event) {
    if (event->type == SDL_KEYDOWN) previousFilterCalls++;
    return *static_cast<int*>(userdata);
}

// SDL_PushEvent runs the installed filter synchronously before it queues anything, so the counters
// can be checked straight after this returns.
void pushKey(SDL_Scancode code) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = code;
    SDL_PushEvent(&event);
}

// Empties the whole queue but counts only key presses, because window events from the X server can
// be mixed in with the pushed keys.
int drainKeys() {
    int count = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) count += event.type == SDL_KEYDOWN ? 1 : 0;
    return count;
}

class ApplicationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        // Override priority makes the hint win over an SDL_VIDEODRIVER environment variable.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        // Only the event subsystem starts here. Video is left to createOwnWindow, and the attach
        // test, which makes its own host window, has to start it itself.
        if (SDL_Init(SDL_INIT_EVENTS) != 0) GTEST_SKIP() << "SDL: " << SDL_GetError();
        // The counter is global and would otherwise carry over from an earlier test.
        previousFilterCalls = 0;
    }
    void TearDown() override { SDL_Quit(); }
};

TEST_F(ApplicationWindowTest, OwnWindowIsCentredResizableVulkanAt1280x720) {
    RecordingListener listener;
    ApplicationWindow window;
    ASSERT_TRUE(window.createOwnWindow("Prismo", &listener));
    SDL_Window* sdl = window.getWindowHandle();
    ASSERT_NE(sdl, nullptr);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    const u32 flags = SDL_GetWindowFlags(sdl);
    EXPECT_NE(flags & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_NE(flags & SDL_WINDOW_VULKAN, 0u);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Prismo");

    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(sdl), &bounds), 0);
    SDL_PumpEvents();
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    // The display's origin is added because a display need not start at 0,0. On a 1920x1080
    // display at the origin the window belongs at (1920 - 1280) / 2 = 320 and (1080 - 720) / 2 =
    // 180.
    EXPECT_EQ(x, bounds.x + (bounds.w - 1280) / 2);
    EXPECT_EQ(y, bounds.y + (bounds.h - 720) / 2);

    // Xvfb reports no refresh rate; pacing then assumes 60 Hz.
    window.detectRefreshRate();
    EXPECT_EQ(window.getRefreshRate(), 60u);
}

TEST(ApplicationWindowRates, RoundsNineEndingRatesAndTreatsUnknownAs60) {
    // Rates ending in nine go up by one (59 to 60, 119 to 120, 239 to 240), while 143 stays 143
    // although 144 is next to it. Zero and negative modes count as unknown and give 60.
    const struct {
        s32 mode;
        u32 expected;
    } cases[] = {{0, 60}, {-1, 60}, {59, 60}, {60, 60}, {75, 75}, {119, 120}, {143, 143}, {144, 144}, {239, 240}};
    for (const auto& c : cases) EXPECT_EQ(ApplicationWindow::normalizeRefreshRate(c.mode), c.expected) << c.mode;
}

TEST_F(ApplicationWindowTest, FirstMoveQueryReportsAMoveThenOnlyRealMoves) {
    RecordingListener listener;
    ApplicationWindow window;
    ASSERT_TRUE(window.createOwnWindow("Prismo", &listener));
    // The first query reports a move although nothing moved the window. It also clears that state,
    // so an immediate second query is false.
    EXPECT_TRUE(window.windowMoved());
    EXPECT_FALSE(window.windowMoved());
    int x = 0, y = 0;
    SDL_GetWindowPosition(window.getWindowHandle(), &x, &y);
    SDL_SetWindowPosition(window.getWindowHandle(), x + 17, y + 9);
    SDL_PumpEvents();
    // The X server applies the move asynchronously, so this polls for roughly 100 ms. The query in
    // the condition also consumes the move it finds, which is why the check after the loop expects
    // false.
    for (int i = 0; i < 50 && !window.windowMoved(); i++) {
        SDL_Delay(2);
        SDL_PumpEvents();
        if (i == 49) FAIL() << "the move was never reported";
    }
    EXPECT_FALSE(window.windowMoved());
}

TEST_F(ApplicationWindowTest, EventFilterChainsToThePreviousOneAndIsRestoredOnDestruction) {
    // Declared outside the inner block because the previous filter goes on reading it after the
    // binding is gone.
    int keep = 1;
    SDL_SetEventFilter(&previousFilter, &keep);
    RecordingListener listener;
    {
        ApplicationWindow window;
        ASSERT_TRUE(window.createOwnWindow("Prismo", &listener));
        // Clears what window creation queued, so the later counts cover only the pushed keys.
        drainKeys();
        window.installEventFilter();
        ASSERT_TRUE(window.isEventFilterInstalled());
        window.installEventFilter(); // once only: a second call must not chain to itself
        SDL_EventFilter current = nullptr;
        void* userdata = nullptr;
        ASSERT_TRUE(SDL_GetEventFilter(&current, &userdata));
        EXPECT_EQ(current, &ApplicationWindow::eventFilterProc);

        // Not consumed: the previous filter decides, and keeps it.
        pushKey(SDL_SCANCODE_F2);
        EXPECT_EQ(previousFilterCalls, 1);
        EXPECT_EQ(drainKeys(), 1);
        // Consumed: SDL drops it and the previous filter never sees it.
        listener.consume = true;
        pushKey(SDL_SCANCODE_F1);
        EXPECT_EQ(previousFilterCalls, 1);
        EXPECT_EQ(drainKeys(), 0);
        // The listener saw both keys in order, the consumed one included, since it is asked before
        // the previous filter.
        EXPECT_EQ(listener.keys, (std::vector<SDL_Scancode>{SDL_SCANCODE_F2, SDL_SCANCODE_F1}));
    }
    SDL_EventFilter current = nullptr;
    void* userdata = nullptr;
    ASSERT_TRUE(SDL_GetEventFilter(&current, &userdata));
    EXPECT_EQ(current, &previousFilter);
    // The userdata has to come back along with the function, as the previous filter dereferences
    // it.
    EXPECT_EQ(userdata, &keep);
    pushKey(SDL_SCANCODE_F3); // would touch the destroyed binding if its filter stayed
    EXPECT_EQ(previousFilterCalls, 2);
    // Removed before keep goes out of scope, since TearDown still runs SDL code afterwards.
    SDL_SetEventFilter(nullptr, nullptr);
}

TEST_F(ApplicationWindowTest, NoFilterWhenDeveloperModeWasOffAtBinding) {
    RecordingListener listener;
    listener.developerMode = false;
    ApplicationWindow window;
    ASSERT_TRUE(window.createOwnWindow("Prismo", &listener));
    window.installEventFilter();
    EXPECT_FALSE(window.isEventFilterInstalled());
    // The listener's answer is taken when the window is bound, so changing it now has no effect on
    // installEventFilter.
    listener.developerMode = true; // switched on later: still no filter
    window.installEventFilter();
    EXPECT_FALSE(window.isEventFilterInstalled());
    SDL_EventFilter current = nullptr;
    void* userdata = nullptr;
    // SDL returns false here when no filter is set at all.
    EXPECT_FALSE(SDL_GetEventFilter(&current, &userdata));
}

TEST_F(ApplicationWindowTest, DesktopFullScreenAndBack) {
    RecordingListener listener;
    ApplicationWindow window;
    ASSERT_TRUE(window.createOwnWindow("Prismo", &listener));
    SDL_Window* sdl = window.getWindowHandle();
    window.setFullScreen(true);
    EXPECT_TRUE(window.isFullScreen());
    // The desktop flag includes the plain fullscreen bit plus one more, so the whole mask is
    // compared: a nonzero test would also accept exclusive full screen.
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Repeating the same request must leave the state alone, not toggle it.
    window.setFullScreen(true);
    EXPECT_TRUE(window.isFullScreen());
    window.setFullScreen(false);
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN, 0u);
}

TEST_F(ApplicationWindowTest, AttachBindsTheHostWindowAndRefusesNull) {
    RecordingListener listener;
    {
        ApplicationWindow window;
        EXPECT_FALSE(window.attach(nullptr, &listener, 0));
        EXPECT_EQ(window.getWindowHandle(), nullptr);
    }
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* host =
        SDL_CreateWindow("host", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 240, SDL_WINDOW_VULKAN);
    ASSERT_NE(host, nullptr) << SDL_GetError();
    {
        ApplicationWindow window;
        ASSERT_TRUE(window.attach(host, &listener, 0));
        EXPECT_EQ(window.getWindowHandle(), host);
        window.installEventFilter();
        EXPECT_TRUE(window.isEventFilterInstalled());
    }
    // The host's window is not the binding's to destroy.
    EXPECT_EQ(SDL_GetWindowFromID(SDL_GetWindowID(host)), host);
    SDL_DestroyWindow(host);
}

// Uses no fixture because it needs no display: the unknown driver name makes video initialisation
// fail on any machine.
TEST(ApplicationWindowFailure, ReportsAWindowThatCouldNotBeMade) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "no_such_driver", SDL_HINT_OVERRIDE);
    RecordingListener listener;
    {
        ApplicationWindow window;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(window.createOwnWindow("Prismo", &listener));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[Prismo] Unable to initialize SDL video"), std::string::npos) << err;
        EXPECT_EQ(window.getWindowHandle(), nullptr);
    }
    // Hints are process-wide, so the bad driver name must not stay behind for other tests.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    SDL_Quit();
}

} // namespace
} // namespace Prismo
