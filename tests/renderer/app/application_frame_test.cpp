// The whole application on lavapipe under an X display (xvfb-run, SDL's x11
// driver), with the validation layer's synchronisation checks on: its own window
// shows the frame renderer's earlier scene, drawn by the workload thread and
// read back from the X server, and it ends cleanly; an unusable swap chain is
// reported, and ending it in the middle of interpolation returns promptly.
#include "prismo/app/application.h"

#include <gtest/gtest.h>

#include "app/rdp_scene.h"
#include "app/validated_vulkan.h"
#include "app/window_image.h"
#include "app/x11_video.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>
#include <vector>

#include <grael/vulkan_interface.h>

#include "inspector_state/inspector_state.h"
#include "interpreter/state.h"
#include "prismo/app/application_setup.h"
#include "app/idle_thread.h"
#include "app/shared_queue_resources.h"
#include "app/workload_thread.h"
#include "frame/user_configuration_json.h"
#include "prismo/interpreter.h"
#include "prismo/records/queues.h"
#include "targets/render_target.h"
#include "prismo/texture/texture_cache.h"
#include "raster/raster_shader_cache.h"

// Last: Xlib's macros (None, Status, ...) would clash with the project's names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/x11_window_image.h"
#undef Success
#undef None
#undef Bool
#undef Status

namespace Prismo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::rgbOf5551;

// Ending the application, threads, caches and device, in the middle of frames.
constexpr auto kEndLimit = 2s;
// The same under the sanitizers. ThreadSanitizer's teardown of the driver and
// the device alone took 0.7 to 1.5 s at a load of 9 to 15, and under
// AddressSanitizer whichever free recycles its quarantine took 1.2 to 1.8 s at a
// load of 14 to 16 (the rounds below keep the 2 s). A hang is what this catches
// there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto kSanitizedEndLimit = 8s;
#else
constexpr auto kSanitizedEndLimit = kEndLimit;
#endif

constexpr u32 RAMSize = 0x800000;
constexpr u32 ListAddress = 0x10000;
constexpr u32 ColorAddress = 0x100000;

// A console: RDRAM holding a one-rectangle RDP list per frame, and the VI
// registers of a 320x240 16-bit screen showing its colour image.
struct Console {
    std::vector<u8> ram = std::vector<u8>(RAMSize, 0);
    u32 vi[14] = {};
    u32 mi = 0;
    u32 listEnd = ListAddress;

    // drawing: a red rectangle over the whole image; without it the frame only
    // names its colour image, which makes a workload and a present with no draw.
    explicit Console(bool drawing = true) {
        vi[0] = 2;                                           // status: 16-bit
        vi[1] = ColorAddress + 640;                          // origin
        vi[2] = 320;                                         // width
        vi[9] = (108u << 16) | 748;                          // h_start
        vi[10] = (37u << 16) | 511;                          // v_start
        vi[12] = 0x200;                                      // x_scale
        vi[13] = 0x400;                                      // y_scale
        command(0x3F000000u | 2u << 19 | 319, ColorAddress); // colour image, RGBA16, 320 wide
        if (drawing) {
            command(0x2D000000u, (320u * 4) << 12 | (240u * 4)); // scissor
            command(0x2F300000u, 0);                             // fill mode
            command(0x37000000u, 0xF801F801u);                   // fill colour: red
            command(0x36000000u | (319u * 4) << 12 | (239u * 4), 0);
        }
        command(0x29000000u, 0); // full sync
    }
    void command(u32 w0, u32 w1) {
        std::memcpy(ram.data() + listEnd, &w0, 4);
        std::memcpy(ram.data() + listEnd + 4, &w1, 4);
        listEnd += 8;
    }
    ConsoleLinks links() {
        ConsoleLinks l;
        l.rdram = ram.data();
        l.rdramSize = RAMSize;
        l.miInterruptRegister = &mi;
        for (u32 i = 0; i < 14; i++) l.viRegisters[i] = &vi[i];
        return l;
    }
};

class ApplicationFrameTest : public ::testing::Test {
protected:
    // The window's image once `ready` holds for it and two reads 20 ms apart agree
    // (or after 30 s): the X server takes a presented image some time after the
    // present call, in parts.
    static test::WindowImage windowImageWhen(SDL_Window* window,
                                             const std::function<bool(const test::WindowImage&)>& ready) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        test::WindowImage image = windowImage(window);
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            test::WindowImage again = windowImage(window);
            const bool settled = ready(again) && again.pixels == image.pixels;
            image = std::move(again);
            if (settled) break;
        }
        return image;
    }
    // The window's pixels as the X server holds them.
    static test::WindowImage windowImage(SDL_Window* window) { return test::readWindowImage(window); }

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        std::string error;
        if (!test::initX11Video(error)) GTEST_SKIP() << "SDL video: " << error;
    }
    void TearDown() override {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        vulkan.reportFailures();
    }

    ApplicationHost host() {
        ApplicationHost h;
        h.vsync = false;
        h.createInterface = [this](UserConfiguration::GraphicsAPI api) { return vulkan.create(api); };
        h.hooks.init = [this](grael::RenderInterface*, grael::RenderDevice* device) {
            hookCalls.push_back(device != nullptr ? "init" : "init without device");
        };
        h.hooks.draw = [this](grael::RenderCommandList*, grael::RenderFramebuffer*) { uiDraws++; };
        h.hooks.shutdown = [this] { hookCalls.push_back("shutdown"); };
        return h;
    }
    static ApplicationConfiguration noFiles() {
        ApplicationConfiguration c;
        c.useDefaultUserPath = false;
        c.useConfigurationFile = false;
        return c;
    }

    void runFrame(Application& app, Console& console) {
        app.processDisplayLists(console.ram.data(), ListAddress, console.listEnd, false);
        app.updateScreen();
    }
    // One frame of the earlier scene, whose list the console holds at scene::kList.
    void runSceneFrame(Application& app, Console& console, u32 sceneEnd) {
        app.processDisplayLists(console.ram.data(), test::scene::kList, sceneEnd, false);
        app.updateScreen();
    }

    // A game at 15 frames a second (four screen updates a frame) on a 60 Hz target,
    // until the workload thread has drawn `between` frames in between two game
    // frames; then one more game frame, so that a workload waits and its display
    // frames are being paced or drawn when the caller ends the application. (A
    // display frame that would come late is skipped; four of them a game frame
    // leave room for a slow one under ThreadSanitizer.)
    // The game shows two images in turn (the VI's changes give its rate), each
    // filled by its own list, away from everything else in the console's memory.
    static void runIntoInterpolation(Application& app, Console& console, u64 between) {
        constexpr u32 W = 320, H = 240, Images[2] = {0x400000, 0x440000}, Lists[2] = {0x500000, 0x510000};
        u32 ends[2] = {};
        for (int i = 0; i < 2; i++) {
            test::RDPListWriter list(console.ram, Lists[i]);
            list.colorImage(Images[i], 0, 2, W);
            list.scissor(0, 0, W, H);
            list.otherModes(3u << 20, 0);
            list.fillColor(i == 0 ? 0x003F003F : 0x07C107C1); // blue, green
            list.fillRect(0, 0, (W - 1) * 4, (H - 1) * 4);
            list.syncFull();
            ends[i] = list.end();
        }
        int frame = 0;
        const auto gameFrame = [&] {
            const int i = frame++ % 2;
            app.processDisplayLists(console.ram.data(), Lists[i], ends[i], false);
            console.vi[1] = Images[i] + 640;
            for (int update = 0; update < 4; update++) app.updateScreen();
        };
        app.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        app.userConfig.refreshRateTarget = 60;
        app.updateUserConfig(false);
        const WorkloadThread& thread = *app.getWorkloadThread();
        const u64 before = thread.renderTimes().frames[1].load();
        const auto deadline = Clock::now() + 30s;
        while (thread.renderTimes().frames[1].load() < before + between && Clock::now() < deadline) {
            gameFrame();
            std::this_thread::sleep_for(66ms);
        }
        ASSERT_GE(thread.renderTimes().frames[1].load(), before + between)
            << "too few frames drawn in between; at the game's weight: " << thread.renderTimes().frames[0].load();
        gameFrame();
    }
    // The rounds of EndingInTheMiddleOfInterpolationReturnsPromptlyRoundAfterRound:
    // PRISMO_SHUTDOWN_ROUNDS, or none (each round is a whole set-up, about half a
    // minute under ThreadSanitizer, so the test run keeps the one round that
    // ItsOwnWindowShowsTheSceneAndEndsPromptlyInTheMiddleOfInterpolation makes).
    static int shutdownRounds() {
        const char* text = std::getenv("PRISMO_SHUTDOWN_ROUNDS");
        return text != nullptr ? std::max(0, std::atoi(text)) : 0;
    }

    test::ValidatedVulkan vulkan;
    std::vector<std::string> hookCalls;
    std::atomic<int> uiDraws{0};
};

// Its own window shows the earlier scene as the workload thread draws it: at the
// console's resolution, shown twice as large with nearest filtering in a 640x480
// window, it matches the console's memory as render-to-RAM wrote it back (the
// route the other ones are held to), within the rounding of the 16-bit image.
// Then, in the middle of interpolation with a frame still queued, ending it must
// stop both threads at once (neither may wait for the other). The ubershader
// pipelines are waited for first: a pipeline being compiled (seconds on a
// software device) is set-up work that no shutdown can cut short.
TEST_F(ApplicationFrameTest, ItsOwnWindowShowsTheSceneAndEndsPromptlyInTheMiddleOfInterpolation) {
    namespace sc = test::scene;
    Console console;
    const u32 sceneEnd = sc::writeScene(console.ram);
    Application app(console.links(), noFiles(), host());
    app.userConfig.developerMode = true;
    app.userConfig.resolution = UserConfiguration::Resolution::Original;
    app.userConfig.filtering = UserConfiguration::Filtering::Nearest;
    app.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
    app.enhancementConfig.removeBlackBorders = false;
    ASSERT_EQ(app.setup(0), Application::SetupResult::Success);
    if (app.getDevice() == nullptr) GTEST_SKIP() << "no Vulkan device";
    EXPECT_NE(std::strstr(get_gpu_description(), ", Vulkan"), nullptr) << get_gpu_description();
    EXPECT_EQ(hookCalls, (std::vector<std::string>{"init"}));
    SDL_Window* window = app.getWindow()->getWindowHandle();
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, ApplicationWindow::OwnWindowWidth);
    EXPECT_EQ(h, ApplicationWindow::OwnWindowHeight);
    app.getRasterShaderCache()->waitForPipelineCreation();
    SDL_SetWindowSize(window, 640, 480);
    SDL_PumpEvents();

    State& state = app.getInterpreter()->state();
    SharedQueueResources& shared = *app.getSharedResources();
    // The present thread resizes the swap chain at a request after the window changed.
    const auto resized = Clock::now() + 5s;
    u32 frames = 0;
    do {
        runSceneFrame(app, console, sceneEnd);
        frames++;
        app.getPresentQueue()->waitForPresentId(state.presentId);
    } while (shared.display.swapChainWidth.load() != 640 && Clock::now() < resized);
    ASSERT_EQ(shared.display.swapChainWidth.load(), 640u);
    runSceneFrame(app, console, sceneEnd);
    frames++;
    EXPECT_EQ(state.workloadId, u64(frames));
    EXPECT_GE(state.presentId, u64(1));
    // Every present request shows after its workload was processed.
    app.getPresentQueue()->waitForPresentId(state.presentId);
    app.getWorkloadQueue()->waitForWorkloadId(state.workloadId);
    const auto deadline = Clock::now() + 5s;
    while (app.presentCount() < state.presentId && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(app.presentCount(), state.presentId);
    EXPECT_EQ(uiDraws.load(), static_cast<int>(app.presentCount()));
    // The profiling timers took one sample per workload, display frame (one per
    // workload without a target rate) and present, and one per screen update.
    WorkloadQueue& workloads = *app.getWorkloadQueue();
    workloads.waitForIdle();
    ASSERT_LT(frames, 120u);
    EXPECT_EQ(workloads.workloadTimer.index(), frames);
    EXPECT_EQ(workloads.renderCPUTimer.index(), frames);
    EXPECT_EQ(workloads.renderGPUTimer.index(), frames);
    EXPECT_EQ(workloads.matchingTimer.index(), 0u) << "frames are matched only against a target rate";
    EXPECT_EQ(app.getPresentQueue()->presentTimer.index(), u32(app.presentCount() % 120));
    EXPECT_EQ(app.getUpdateScreenTimer().index(), frames);
    EXPECT_EQ(app.getDisplayListTimer().index(), 0u) << "raw RDP lists are not timed";
    for (u32 i = 0; i < frames; i++) {
        // The GPU's span lies inside the CPU's, which waits for it.
        const double gpu = workloads.renderGPUTimer.sample(i), cpu = workloads.renderCPUTimer.sample(i);
        EXPECT_GT(gpu, 0.0) << i;
        EXPECT_LE(gpu, cpu) << i;
        EXPECT_LE(cpu, workloads.workloadTimer.sample(i)) << i;
    }
    // The workload thread took the set-up's configuration over.
    EXPECT_TRUE(shared.isUserConfigApplied());
    // SP interrupts only come from display lists; a raw RDP list raises none.
    EXPECT_EQ(console.mi & 0x01u, 0u);

    {
        // What was shown is the framebuffer the workload thread drew, not the RAM image.
        std::lock_guard<std::mutex> lock(shared.framebufferMutex);
        const Framebuffer* shownRecord = shared.framebufferManager.find(sc::kColor);
        ASSERT_NE(shownRecord, nullptr);
        EXPECT_TRUE(shownRecord->displayed);
    }
    const test::WindowImage shown =
        windowImageWhen(window, [](const test::WindowImage& i) { return i.at(601, 461) != 0; });
    test::savePNG(shown, "application_scene_window");
    ASSERT_EQ(shown.width, 640u);
    ASSERT_EQ(shown.height, 480u);
    ASSERT_EQ(sc::read16(console.ram, sc::kColor + (230 * sc::kW + 300) * 2), 0x003Fu)
        << "render-to-RAM did not write the scene back";
    u32 wrong = 0, firstX = 0, firstY = 0;
    for (u32 y = 0; y < 480; y++)
        for (u32 x = 0; x < 640; x++) {
            const u32 e = rgbOf5551(sc::read16(console.ram, sc::kColor + ((y / 2) * sc::kW + x / 2) * 2));
            const u32 g = shown.at(x, y);
            bool close = true;
            for (int c = 0; c < 3; c++) close &= std::abs(int((e >> (8 * c)) & 255) - int((g >> (8 * c)) & 255)) <= 8;
            if (!close && wrong++ == 0) firstX = x, firstY = y;
        }
    EXPECT_EQ(wrong, 0u) << "first at " << firstX << "," << firstY << ": 0x" << std::hex << shown.at(firstX, firstY);
    // A few pixels by name: the blue fill, the nearer green triangle over the
    // red one, a red checker texel, and the red triangle's own corner.
    EXPECT_EQ(shown.at(601, 461), 0x0000FFu);
    EXPECT_EQ(shown.at(190, 140), 0x00FF00u);
    EXPECT_EQ(shown.at(409, 49), 0xFF0000u);
    EXPECT_EQ(shown.at(2 * 50, 2 * 35), 0xFF0000u);

    // The game's frames from here come at 15 a second on a 60 Hz target.
    runIntoInterpolation(app, console, 2);

    // In developer mode the first screen update installed the event filter: F3
    // and F4 reach the present queue and the texture cache, and are consumed.
    ASSERT_TRUE(app.getWindow()->isEventFilterInstalled());
    EXPECT_TRUE(app.getTextureCache()->replacementsEnabled());
    for (SDL_Scancode key : {SDL_SCANCODE_F3, SDL_SCANCODE_F4}) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = key;
        SDL_PushEvent(&e);
    }
    EXPECT_TRUE(app.getPresentQueue()->showRAMFramebuffer.load());
    EXPECT_FALSE(app.getTextureCache()->replacementsEnabled());
    SDL_FlushEvent(SDL_KEYDOWN);

    const auto start = Clock::now();
    app.end();
    const auto took = Clock::now() - start;
    EXPECT_LT(took, kSanitizedEndLimit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                        << " ms";
    EXPECT_EQ(hookCalls, (std::vector<std::string>{"init", "shutdown"}));
    EXPECT_EQ(app.getDevice(), nullptr);
    EXPECT_EQ(app.getWorkloadQueue(), nullptr);
}

// At two and four times the console's resolution the window shows what the
// console drew: the scene (at 640x480, nearest filtering, so that every console
// pixel is a 2x2 block of the window) is held to the console's memory as
// render-to-RAM wrote it at the console's resolution. Edges drawn at finer steps
// may move a console pixel along them; every other pixel matches, so no more
// than 1% of them may differ, while the finer edges themselves must show. One
// program start for the three resolutions.
TEST_F(ApplicationFrameTest, AtTwoAndFourTimesTheResolutionTheWindowShowsTheConsolesScene) {
    namespace sc = test::scene;
    Console console;
    const u32 sceneEnd = sc::writeScene(console.ram);
    Application app(console.links(), noFiles(), host());
    app.userConfig.resolution = UserConfiguration::Resolution::Original;
    app.userConfig.filtering = UserConfiguration::Filtering::Nearest;
    app.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
    app.enhancementConfig.removeBlackBorders = false;
    ASSERT_EQ(app.setup(0), Application::SetupResult::Success);
    if (app.getDevice() == nullptr) GTEST_SKIP() << "no Vulkan device";
    SDL_Window* window = app.getWindow()->getWindowHandle();
    app.getRasterShaderCache()->waitForPipelineCreation();
    SDL_SetWindowSize(window, 640, 480);
    SDL_PumpEvents();
    State& state = app.getInterpreter()->state();
    SharedQueueResources& shared = *app.getSharedResources();
    const auto resized = Clock::now() + 5s;
    do {
        runSceneFrame(app, console, sceneEnd);
        app.getPresentQueue()->waitForPresentId(state.presentId);
    } while (shared.display.swapChainWidth.load() != 640 && Clock::now() < resized);
    ASSERT_EQ(shared.display.swapChainWidth.load(), 640u);

    std::vector<u8> consoleImage;
    for (const u32 multiplier : {1u, 2u, 4u}) {
        app.userConfig.resolution =
            multiplier == 1 ? UserConfiguration::Resolution::Original : UserConfiguration::Resolution::Manual;
        app.userConfig.resolutionMultiplier = multiplier;
        // The targets are made again at the new size.
        app.updateUserConfig(true);
        // The first frame takes the setting over; the second draws with it. The
        // scene's pixels are the same every frame, so a screen update asks for a
        // present only when a VI register changes, as the current line does.
        for (int i = 0; i < 2; i++) {
            console.vi[4] ^= 2;
            runSceneFrame(app, console, sceneEnd);
        }
        app.getPresentQueue()->waitForPresentId(state.presentId);
        app.getWorkloadQueue()->waitForWorkloadId(state.workloadId);
        const auto deadline = Clock::now() + 5s;
        while (app.presentCount() < state.presentId && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            EXPECT_EQ(shared.resolutionScale[1], float(multiplier));
        }
        if (multiplier == 1) {
            consoleImage = console.ram;
            ASSERT_EQ(sc::read16(consoleImage, sc::kColor + (230 * sc::kW + 300) * 2), 0x003Fu)
                << "render-to-RAM did not write the scene back";
        }
        const test::WindowImage shown =
            windowImageWhen(window, [](const test::WindowImage& i) { return i.at(601, 461) != 0; });
        test::savePNG(shown, "application_scene_window_x" + std::to_string(multiplier));
        ASSERT_EQ(shown.width, 640u);
        ASSERT_EQ(shown.height, 480u);
        u32 wrong = 0, firstX = 0, firstY = 0, mixed = 0;
        for (u32 y = 0; y < sc::kH; y++)
            for (u32 x = 0; x < sc::kW; x++) {
                const u32 e = rgbOf5551(sc::read16(consoleImage, sc::kColor + (y * sc::kW + x) * 2));
                bool close = true;
                for (u32 k = 0; k < 4; k++) {
                    const u32 g = shown.at(2 * x + (k & 1), 2 * y + k / 2);
                    for (int c = 0; c < 3; c++)
                        close &= std::abs(int((e >> (8 * c)) & 255) - int((g >> (8 * c)) & 255)) <= 8;
                    mixed += k > 0 && g != shown.at(2 * x, 2 * y);
                }
                if (!close && wrong++ == 0) firstX = x, firstY = y;
            }
        const double share = 100.0 * wrong / (sc::kW * sc::kH);
        std::printf("at %ux: %u of %u console pixels differ (%.2f%%), %u window pixels differ from their block's first\n",
                    multiplier, wrong, sc::kW * sc::kH, share, mixed);
        EXPECT_LE(share, multiplier == 1 ? 0.0 : 1.0)
            << "at " << multiplier << "x, first at " << firstX << "," << firstY << ": 0x" << std::hex
            << shown.at(2 * firstX, 2 * firstY);
        // At 1x every console pixel is a uniform block of the window; at 2x and 4x
        // the triangles' edges run through blocks in finer steps.
        if (multiplier == 1)
            EXPECT_EQ(mixed, 0u);
        else
            EXPECT_GT(mixed, 100u) << "no finer edges at " << multiplier << "x";
        // A few pixels by name: the blue fill, the nearer green triangle over the
        // red one, a red checker texel and the rectangle blended half over blue,
        // as the target holds it (8-bit: 128 of red, 127 of blue).
        EXPECT_EQ(shown.at(601, 461), 0x0000FFu) << multiplier;
        EXPECT_EQ(shown.at(190, 140), 0x00FF00u) << multiplier;
        EXPECT_EQ(shown.at(409, 49), 0xFF0000u) << multiplier;
        EXPECT_EQ(shown.at(460, 350), 0x80007Fu) << multiplier;
    }
    app.end();
}

// Destroying the application in the middle of interpolation, round after round:
// each round sets a new one up in its own window, draws until frames come in
// between the game's, and destroys it with a frame still queued.
TEST_F(ApplicationFrameTest, EndingInTheMiddleOfInterpolationReturnsPromptlyRoundAfterRound) {
    const int rounds = shutdownRounds();
    if (rounds == 0) GTEST_SKIP() << "PRISMO_SHUTDOWN_ROUNDS sets the number of rounds";
    std::vector<long long> slow;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round + 1 << " of " << rounds);
        Console console;
        auto app = std::make_unique<Application>(console.links(), noFiles(), host());
        app->userConfig.resolution = UserConfiguration::Resolution::Original;
        ASSERT_EQ(app->setup(0), Application::SetupResult::Success);
        if (app->getDevice() == nullptr) GTEST_SKIP() << "no Vulkan device";
        SDL_SetWindowSize(app->getWindow()->getWindowHandle(), 640, 480);
        SDL_PumpEvents();
        app->getRasterShaderCache()->waitForPipelineCreation();
        runIntoInterpolation(*app, console, 2);
        ASSERT_FALSE(HasFatalFailure());
        const auto start = Clock::now();
        app.reset();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::printf("round %d: destroyed in %lld ms\n", round + 1, static_cast<long long>(took.count()));
        std::fflush(stdout);
        if (took >= kEndLimit) slow.push_back(took.count());
    }
    EXPECT_TRUE(slow.empty()) << slow.size() << " of " << rounds << " rounds took 2 s or more, the first "
                              << slow.front() << " ms";
}

// A game at 30 frames a second on a 60 Hz target, with 4x multisampling: every
// display frame of a game frame, the first as well, is the shown framebuffer's
// resolve into an interpolation target. A diagonal triangle's edge pixels then
// take the coverage steps of four samples, and its interior and the background
// keep their own colours.
TEST_F(ApplicationFrameTest, MultisampledFramesAreResolvedForEveryDisplayFrame) {
    constexpr u32 W = 320, H = 240, ImageA = 0x100000, ImageB = 0x140000, ListA = 0x1A0000, ListB = 0x1B0000;
    // Triangle corners in console pixels, by y: a vertical left edge and two diagonals.
    const float tri[3][2] = {{30, 20}, {290, 120}, {30, 220}};
    Console console;
    u32 ends[2] = {};
    for (int i = 0; i < 2; i++) {
        test::RDPListWriter list(console.ram, i == 0 ? ListA : ListB);
        list.colorImage(i == 0 ? ImageA : ImageB, 0, 2, W);
        list.scissor(0, 0, W, H);
        list.otherModes(3u << 20, 0);
        list.fillColor(0x003F003F); // blue
        list.fillRect(0, 0, (W - 1) * 4, (H - 1) * 4);
        list.otherModes(3u << 6 | 3u << 4, 0);
        list.combine(test::kCombineShade);
        const u8 red[4] = {255, 0, 0, 255};
        list.shadedTriangle(tri, red, 0.5f);
        list.syncFull();
        ends[i] = list.end();
    }
    Application app(console.links(), noFiles(), host());
    app.userConfig.resolution = UserConfiguration::Resolution::Original;
    app.userConfig.filtering = UserConfiguration::Filtering::Nearest;
    app.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    app.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    app.userConfig.refreshRateTarget = 60;
    app.enhancementConfig.removeBlackBorders = false;
    ASSERT_EQ(app.setup(0), Application::SetupResult::Success);
    if (app.getDevice() == nullptr) GTEST_SKIP() << "no Vulkan device";
    SharedQueueResources& shared = *app.getSharedResources();
    if (shared.renderTargetManager.multisampling.sampleCount != 4) GTEST_SKIP() << "no 4x multisampling";
    SDL_Window* window = app.getWindow()->getWindowHandle();
    SDL_SetWindowSize(window, 640, 480);
    SDL_PumpEvents();
    app.getRasterShaderCache()->waitForPipelineCreation();

    // Double-buffered at two screen updates a frame: 30 frames a second.
    State& state = app.getInterpreter()->state();
    u32 frames = 0;
    const auto gameFrame = [&] {
        const bool a = frames++ % 2 == 0;
        app.processDisplayLists(console.ram.data(), a ? ListA : ListB, ends[a ? 0 : 1], false);
        console.vi[1] = (a ? ImageA : ImageB) + 640;
        app.updateScreen();
        app.updateScreen();
        app.getPresentQueue()->waitForPresentId(state.presentId);
    };
    while (frames < 8) gameFrame();
    // A loaded machine can show all of those with one display frame each; go on at
    // the game's pace until a game frame has had two (the timers keep their last
    // 120 samples).
    const auto interpolationTargets = [&] {
        std::lock_guard<std::mutex> lock(shared.framebufferMutex);
        return shared.interpolationTargets.size();
    };
    for (const auto deadline = Clock::now() + 30s;
         interpolationTargets() < 2 && frames < 100 && Clock::now() < deadline;) {
        gameFrame();
        std::this_thread::sleep_for(33ms);
    }
    app.getWorkloadQueue()->waitForWorkloadId(state.workloadId);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(shared.display.swapChainWidth.load(), 640u);
    // Against a target rate every game frame is matched against the previous one, and timed.
    app.getWorkloadQueue()->waitForIdle();
    EXPECT_EQ(app.getWorkloadQueue()->workloadTimer.index(), frames);
    EXPECT_EQ(app.getWorkloadQueue()->matchingTimer.index(), frames);
    // Both display frames of a game frame went through interpolation targets.
    EXPECT_GE(interpolationTargets(), 2u) << "in " << frames << " game frames";
    const test::WindowImage shown =
        windowImageWhen(window, [](const test::WindowImage& i) { return i.at(5, 5) != 0; });
    test::savePNG(shown, "application_msaa4x_triangle");
    app.end();
    ASSERT_EQ(shown.width, 640u);
    // Render-to-RAM drew the same frames at four samples and wrote their resolve
    // back: red inside the triangle, blue outside, in both images.
    for (u32 image : {ImageA, ImageB}) {
        const auto ramAt = [&](u32 x, u32 y) { return test::scene::read16(console.ram, image + (y * W + x) * 2); };
        const auto channels = [](u16 p) {
            return std::array<u32, 3>{u32(p >> 11), u32(p >> 6 & 31), u32(p >> 1 & 31)};
        };
        const std::array<u32, 3> inner = channels(ramAt(100, 120)), outer = channels(ramAt(300, 10));
        EXPECT_TRUE(inner[0] >= 30 && inner[1] <= 1 && inner[2] <= 1) << std::hex << ramAt(100, 120);
        EXPECT_TRUE(outer[0] <= 1 && outer[1] <= 1 && outer[2] >= 30) << std::hex << ramAt(300, 10);
    }

    // Signed distance of a console pixel's centre to the triangle's edges (positive inside).
    const auto inside = [&](float x, float y) {
        float d = 1e9f;
        for (int e = 0; e < 3; e++) {
            const float* p = tri[e];
            const float* q = tri[(e + 1) % 3];
            const float* r = tri[(e + 2) % 3];
            const float nx = q[1] - p[1], ny = p[0] - q[0], len = std::sqrt(nx * nx + ny * ny);
            float dist = ((x - p[0]) * nx + (y - p[1]) * ny) / len;
            if (((r[0] - p[0]) * nx + (r[1] - p[1]) * ny) < 0) dist = -dist;
            d = std::min(d, dist);
        }
        return d;
    };
    u32 interiorWrong = 0, outsideWrong = 0, offStep = 0, partial = 0;
    for (u32 y = 0; y < 480; y++)
        for (u32 x = 0; x < 640; x++) {
            const u32 c = shown.at(x, y);
            const int r = int(c >> 16 & 255), g = int(c >> 8 & 255), b = int(c & 255);
            const float d = inside(float(x / 2) + 0.5f, float(y / 2) + 0.5f);
            if (d > 1.5f) {
                interiorWrong += c != 0xFF0000u ? 1 : 0;
            } else if (d < -1.5f) {
                outsideWrong += c != 0x0000FFu ? 1 : 0;
            } else {
                // A mix of k of the four samples: red k/4, blue the rest.
                const int k = (r * 4 + 127) / 255;
                const bool step = std::abs(r - k * 255 / 4) <= 4 && std::abs(b - (4 - k) * 255 / 4) <= 4 && g <= 4;
                offStep += step ? 0 : 1;
                partial += step && k > 0 && k < 4 ? 1 : 0;
            }
        }
    EXPECT_EQ(interiorWrong, 0u);
    EXPECT_EQ(outsideWrong, 0u);
    EXPECT_EQ(offStep, 0u) << "edge pixels that are no mix of four samples";
    // The two diagonals are ~480 console pixels long, each crossing a pixel of partial coverage.
    EXPECT_GT(partial, 4u * 300u) << "too few edge pixels with partial coverage";
}

// While the inspector's debugger holds the game still, a graphics task ends at
// once: the DP interrupt (and the SP interrupt for a display list) is raised and
// nothing is interpreted. A configuration save the inspector asks for waits until
// the workload thread has taken the configuration over, and is looked at again
// after every list until then.
TEST_F(ApplicationFrameTest, APausedGameInterpretsNothingAndASaveWaitsForTheWorkloadThread) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("prismo_app_frame_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    Console console;
    ApplicationConfiguration config = noFiles();
    config.userPath = folder;
    config.useConfigurationFile = true;
    Application app(console.links(), config, host());
    app.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
    ASSERT_EQ(app.setup(0), Application::SetupResult::Success);
    if (app.getDevice() == nullptr) GTEST_SKIP() << "no Vulkan device";
    // Idle work is on in the configuration, and stays off on a CPU device.
    ASSERT_NE(app.getIdleThread(), nullptr);
    EXPECT_TRUE(app.userConfig.idleWorkActive);
    const bool cpuDevice = app.getDevice()->getDescription().type == grael::RenderDeviceType::CPU;
    const fs::path file = app.getPaths().configurationPath;
    // Set-up found no file and wrote the configuration it started from.
    ASSERT_TRUE(fs::exists(file));
    State& state = app.getInterpreter()->state();
    runFrame(app, console);
    EXPECT_EQ(state.workloadId, 1u);
    // Processed, so that no workload is left to take the replacement below.
    app.getWorkloadQueue()->waitForWorkloadId(state.workloadId);
    app.getWorkloadQueue()->waitForIdle();

    app.getInterpreter()->inspector().debugger.paused = true;
    console.mi = 0;
    app.processDisplayLists(console.ram.data(), ListAddress, console.listEnd, false);
    EXPECT_EQ(console.mi, 0x20u) << "a raw RDP task raises DP alone";
    console.mi = 0;
    app.processDisplayLists(console.ram.data(), ListAddress, 0, true);
    EXPECT_EQ(console.mi, 0x21u) << "a display list raises DP and SP";
    EXPECT_EQ(state.workloadId, 1u) << "a paused task was interpreted";
    EXPECT_EQ(app.getDisplayListTimer().index(), 0u) << "a paused display list was timed";
    app.getInterpreter()->inspector().debugger.paused = false;

    // The inspector changed a setting: the copy goes to the workload thread, and
    // the save waits for it.
    fs::remove(file);
    app.userConfig.resolutionMultiplier = 3.0;
    app.updateUserConfig(false);
    app.getInterpreter()->inspector().requestConfigurationSave();
    const u32 emptyList = ListAddress; // begins and ends there: no workload
    app.processDisplayLists(console.ram.data(), emptyList, emptyList, false);
    EXPECT_FALSE(fs::exists(file)) << "saved before the workload thread took the configuration";
    EXPECT_TRUE(app.getInterpreter()->inspector().configurationSaveRequested());

    runFrame(app, console);
    app.getWorkloadQueue()->waitForWorkloadId(state.workloadId);
    app.getWorkloadQueue()->waitForIdle();
    ASSERT_TRUE(app.getSharedResources()->isUserConfigApplied());
    app.processDisplayLists(console.ram.data(), emptyList, emptyList, false);
    EXPECT_FALSE(app.getInterpreter()->inspector().configurationSaveRequested());
    UserConfiguration saved;
    ASSERT_TRUE(loadUserConfigurationFile(file, saved));
    EXPECT_EQ(saved.resolutionMultiplier, 3.0);
    EXPECT_EQ(app.getIdleThread()->isActive(), !cpuDevice);
    if (cpuDevice) {
        EXPECT_EQ(app.getIdleThread()->dispatchCount(), 0u);
    }
    app.end();
    fs::remove_all(folder);
}

// The game's CPU writes into a framebuffer already drawn. Frame 1 fills the
// image red; the CPU writes blue into its first 40 rows; frame 2 draws a green
// corner: the window shows the blue rows (drawn over the image as the frame's
// changes), the red and the corner. The CPU then writes blue into ten more rows
// with no frame after them: the screen update draws the change over the shown
// image. Last, the CPU rewrites 80 rows, a third of the image and past the
// quarter at which the framebuffer is given up: the frame after the next one
// starts from the image in RAM. The window is the 320x240 image twice as large.
TEST_F(ApplicationFrameTest, CPUWritesIntoADrawnFramebufferAreShown) {
    constexpr u32 W = 320, H = 240, CornerList = 0x200000;
    Console console;
    test::RDPListWriter corner(console.ram, CornerList);
    corner.colorImage(ColorAddress, 0, 2, W);
    corner.scissor(0, 0, W, H);
    corner.otherModes(3u << 20, 0);
    corner.fillColor(0x07C107C1); // green
    corner.fillRect(280 * 4, 200 * 4, (W - 1) * 4, (H - 1) * 4);
    corner.syncFull();
    const u32 cornerEnd = corner.end();
    Application app(console.links(), noFiles(), host());
    app.userConfig.resolution = UserConfiguration::Resolution::Original;
    app.userConfig.filtering = UserConfiguration::Filtering::Nearest;
    app.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
    app.enhancementConfig.removeBlackBorders = false;
    ASSERT_EQ(app.setup(0), Application::SetupResult::Success);
    if (app.getDevice() == nullptr) GTEST_SKIP() << "no Vulkan device";
    app.getRasterShaderCache()->waitForPipelineCreation();
    SDL_Window* window = app.getWindow()->getWindowHandle();
    SDL_SetWindowSize(window, 640, 480);
    SDL_PumpEvents();
    State& state = app.getInterpreter()->state();
    SharedQueueResources& shared = *app.getSharedResources();
    const auto settled = [&] {
        app.getWorkloadQueue()->waitForWorkloadId(state.workloadId);
        app.getPresentQueue()->waitForPresentId(state.presentId);
    };
    // Frame 1, until the swap chain has the window's new size.
    for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
        runFrame(app, console);
        settled();
        if (shared.display.swapChainWidth.load() == 640) break;
    }
    ASSERT_EQ(shared.display.swapChainWidth.load(), 640u);
    // Once more at that size: the workload thread drops every framebuffer when it
    // sees the size change, and the next frame would take RAM over anyway.
    runFrame(app, console);
    settled();
    const auto writeBlueRows = [&](u32 first, u32 count) {
        for (u32 y = first; y < first + count; y++)
            for (u32 x = 0; x < W; x += 2) {
                const u32 blue = 0x003F003Fu; // two RGBA16 pixels, in either order of the host word
                std::memcpy(console.ram.data() + ColorAddress + (y * W + x) * 2, &blue, 4);
            }
    };
    const auto cornerFrame = [&] {
        app.processDisplayLists(console.ram.data(), CornerList, cornerEnd, false);
        app.updateScreen();
        settled();
    };
    // Row bands of the window (console row × 2) by what they must show.
    const auto check = [&](const char* name, const std::vector<std::pair<u32, u32>>& blueBands) {
        const u32 probe = blueBands.back().first * 2 + 1;
        const test::WindowImage shown = windowImageWhen(window, [&](const test::WindowImage& i) {
            return i.at(600, 460) == 0x00FF00u && i.at(10, probe) == 0x0000FFu;
        });
        test::savePNG(shown, name);
        ASSERT_EQ(shown.width, 640u);
        u32 wrong = 0, firstX = 0, firstY = 0;
        for (u32 y = 0; y < 480; y++)
            for (u32 x = 0; x < 640; x++) {
                const u32 cy = y / 2, cx = x / 2;
                bool blue = false;
                for (const auto& [from, to] : blueBands) blue |= cy >= from && cy < to;
                const u32 expected = cx >= 280 && cy >= 200 ? 0x00FF00u : blue ? 0x0000FFu : 0xFF0000u;
                if (shown.at(x, y) != expected && wrong++ == 0) firstX = x, firstY = y;
            }
        EXPECT_EQ(wrong, 0u) << name << ": first at " << firstX << "," << firstY << ": 0x" << std::hex
                             << shown.at(firstX, firstY);
    };
    writeBlueRows(0, 40);
    cornerFrame();
    check("application_cpu_writes_frame", {{0, 40}});

    // Rows 120 to 129 on the shown image, with no frame after them.
    writeBlueRows(120, 10);
    const u64 presentsBefore = state.presentId;
    app.updateScreen();
    settled();
    EXPECT_EQ(state.presentId, presentsBefore + 1) << "the screen update asked for no present";
    check("application_cpu_writes_screen_update", {{0, 40}, {120, 130}});

    // Given up at the next frame, taken from RAM again at the one after.
    writeBlueRows(140, 80);
    cornerFrame();
    cornerFrame();
    check("application_cpu_writes_given_up", {{0, 40}, {120, 130}, {140, 220}});
    app.end();
}

// A framebuffer drawn in the frame and read back as an 8-bit colour-indexed
// texture (CI8) through a palette: the GPU reinterprets its copy, and the
// palette comes from the texture cache. The source is a 32x16 image of the
// 16-bit pixel 0x0842, so its bytes alternate 0x08 and 0x42: the 64 texels of a
// row are palette entries 0x08 and 0x42 in turn, red and green; every other
// entry is white, and no palette at all would read zeros (black). (Its channels
// are 1 of 31, which no dither of the re-encoding can move to the next step.)
// Both the window (the workload thread) and RAM (render-to-RAM) must show them.
TEST_F(ApplicationFrameTest, AFramebufferReadAsColourIndexedTexelsTakesItsPalette) {
    constexpr u32 W = 320, H = 240, Source = 0x300000, Palette = 0x310000, List = 0x320000;
    constexpr u16 Red = 0xF801, Green = 0x07C1, White = 0xFFFF, Blue = 0x003F;
    Console console;
    for (u32 e = 0; e < 256; e++) {
        const u16 c = e == 0x08 ? Red : e == 0x42 ? Green : White;
        const u32 a = Palette + e * 2; // big-endian entries in host-order words
        console.ram[a ^ 3] = u8(c >> 8);
        console.ram[(a + 1) ^ 3] = u8(c);
    }
    test::RDPListWriter list(console.ram, List);
    list.colorImage(Source, 0, 2, 32);
    list.scissor(0, 0, 32, 16);
    list.otherModes(3u << 20, 0); // fill
    list.fillColor(0x08420842);
    list.fillRect(0, 0, 31 * 4, 15 * 4);
    list.colorImage(ColorAddress, 0, 2, W);
    list.scissor(0, 0, W, H);
    list.fillColor(u32(Blue) << 16 | Blue);
    list.fillRect(0, 0, (W - 1) * 4, (H - 1) * 4);
    // The palette: 256 entries into the upper half of TMEM.
    list.textureImage(Palette, 0, 2, 1);
    list.setTile(6, 0, 2, 0, 256);
    list.command(0x30000000u, 6u << 24 | (255u * 4) << 12); // load TLUT, entries 0 to 255
    // The source's 16 rows of 64 bytes, loaded as they are and drawn as CI8
    // texels in copy mode with the palette on.
    list.textureImage(Source, 0, 2, 32);
    list.setTile(7, 0, 2, 8, 0);
    list.loadTile(7, 0, 0, 31 * 4, 15 * 4);
    list.setTile(0, 2, 1, 8, 0);
    list.tileSize(0, 0, 0, 63 * 4, 15 * 4);
    list.otherModes(2u << 20 | 1u << 15, 0); // copy, palette of RGBA16 entries
    list.textureRect(0, 0, 0, 63 * 4, 15 * 4, 0, 0, 4 << 10, 1 << 10);
    list.syncFull();
    const u32 listEnd = list.end();

    Application app(console.links(), noFiles(), host());
    app.userConfig.resolution = UserConfiguration::Resolution::Original;
    app.userConfig.filtering = UserConfiguration::Filtering::Nearest;
    app.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
    app.enhancementConfig.removeBlackBorders = false;
    ASSERT_EQ(app.setup(0), Application::SetupResult::Success);
    if (app.getDevice() == nullptr) GTEST_SKIP() << "no Vulkan device";
    app.getRasterShaderCache()->waitForPipelineCreation();
    SDL_Window* window = app.getWindow()->getWindowHandle();
    SDL_SetWindowSize(window, 640, 480);
    SDL_PumpEvents();
    State& state = app.getInterpreter()->state();
    SharedQueueResources& shared = *app.getSharedResources();
    const auto frame = [&] {
        app.processDisplayLists(console.ram.data(), List, listEnd, false);
        app.updateScreen();
        app.getWorkloadQueue()->waitForWorkloadId(state.workloadId);
        app.getPresentQueue()->waitForPresentId(state.presentId);
    };
    // Frames until the window has its new size and the palette reached the cache.
    const auto paletteShown = [](const test::WindowImage& i) {
        return i.width == 640 && i.at(1, 1) == 0xFF0000u && i.at(3, 1) == 0x00FF00u;
    };
    test::WindowImage shown;
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
        frame();
        if (shared.display.swapChainWidth.load() != 640) continue;
        shown = windowImageWhen(window, [](const test::WindowImage& i) { return i.at(300, 300) == 0x0000FFu; });
        if (paletteShown(shown)) break;
    }
    test::savePNG(shown, "application_ci8_reinterpretation");
    // The texels came through a reinterpretation with a palette, not from RAM.
    app.getWorkloadQueue()->waitForIdle();
    const Workload& last = app.getWorkloadQueue()->slot(app.getWorkloadQueue()->previousCursor());
    u32 reinterpretations = 0, copies = 0;
    for (u32 k = 0; k < last.fbPairCount; k++)
        for (const FramebufferOperation& op : last.fbPairs[k].startOperations) {
            reinterpretations += op.type == FramebufferOperationType::Reinterpret && op.tlutHash != 0 ? 1 : 0;
            copies += op.type == FramebufferOperationType::TileCopy ? 1 : 0;
        }
    EXPECT_EQ(reinterpretations, 1u) << copies << " tile copies";
    app.end();
    ASSERT_EQ(shown.width, 640u);
    u32 wrongWindow = 0, wrongRAM = 0, firstX = 0, firstY = 0;
    for (u32 y = 0; y < 16; y++)
        for (u32 x = 0; x < 64; x++) {
            const u16 expected = (x & 1) == 0 ? Red : Green;
            if (test::scene::read16(console.ram, ColorAddress + (y * W + x) * 2) != expected) wrongRAM++;
            const u32 rgb = (x & 1) == 0 ? 0xFF0000u : 0x00FF00u;
            for (u32 dy = 0; dy < 2; dy++)
                for (u32 dx = 0; dx < 2; dx++)
                    if (shown.at(2 * x + dx, 2 * y + dy) != rgb && wrongWindow++ == 0) firstX = x, firstY = y;
        }
    EXPECT_EQ(wrongWindow, 0u) << "first at texel " << firstX << "," << firstY << ": 0x" << std::hex
                               << shown.at(2 * firstX, 2 * firstY);
    EXPECT_EQ(wrongRAM, 0u) << "render-to-RAM: 0x" << std::hex << test::scene::read16(console.ram, ColorAddress);
    // Beside the texels, the background.
    EXPECT_EQ(shown.at(2 * 64 + 1, 1), 0x0000FFu);
    EXPECT_EQ(shown.at(1, 2 * 16 + 1), 0x0000FFu);
}

// An antialiasing change on a device without programmable sample locations
// (lavapipe has none) takes effect at once with the count the device's formats
// support, and says what it cannot give; the next frame is drawn with it. (What
// is said for a count the device lacks is held by the setup tests: each change
// here rebuilds the ubershaders' pipelines, seconds on a software device.)
TEST_F(ApplicationFrameTest, AnAntialiasingChangeAppliesWhatTheDeviceSupports) {
    Console console;
    Application app(console.links(), noFiles(), host());
    app.userConfig.resolution = UserConfiguration::Resolution::Original;
    app.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
    ASSERT_EQ(app.setup(0), Application::SetupResult::Success);
    if (app.getDevice() == nullptr) GTEST_SKIP() << "no Vulkan device";
    grael::RenderDevice& device = *app.getDevice();
    const bool sampleLocations = device.getCapabilities().sampleLocations;
    SharedQueueResources& shared = *app.getSharedResources();
    const grael::RenderFormat colorFormat = RenderTarget::colorBufferFormat(shared.renderTargetManager.usesHDR);
    const u32 supported =
        device.getSampleCountsSupported(colorFormat) & device.getSampleCountsSupported(grael::RenderFormat::D32_FLOAT);
    if ((supported & 4) == 0) GTEST_SKIP() << "no 4x multisampling";
    State& state = app.getInterpreter()->state();
    runFrame(app, console);
    app.userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    testing::internal::CaptureStderr();
    app.updateMultisampling();
    const std::string said = testing::internal::GetCapturedStderr();
    {
        std::lock_guard<std::mutex> lock(shared.framebufferMutex);
        EXPECT_EQ(shared.renderTargetManager.multisampling.sampleCount, 4u);
    }
    if (!sampleLocations) {
        EXPECT_EQ(said, "[Prismo] The device has no programmable sample locations; its 4 samples sit at their "
                        "standard places.\n");
    } else {
        EXPECT_EQ(said, "");
    }
    // The game goes on: the next frame is drawn into a target of four samples.
    runFrame(app, console);
    app.getWorkloadQueue()->waitForWorkloadId(state.workloadId);
    app.getWorkloadQueue()->waitForIdle();
    {
        std::lock_guard<std::mutex> lock(shared.framebufferMutex);
        const RenderTarget* target =
            shared.renderTargetManager.get(RenderTargetKey(ColorAddress, 320, 2, RenderTargetKey::ColorUsage), true);
        ASSERT_FALSE(target->isEmpty());
        EXPECT_EQ(target->multisampling.sampleCount, 4u);
    }
    const test::WindowImage shown = windowImageWhen(app.getWindow()->getWindowHandle(), [](const test::WindowImage& i) {
        return i.at(i.width / 2, i.height / 2) == 0xFF0000u;
    });
    EXPECT_EQ(shown.at(shown.width / 2, shown.height / 2), 0xFF0000u);
    app.end();
}

// The inspector pauses and resumes the game ten times. Each screen update while
// paused replays the last workload and present (one to six of them a pause, so
// that every way the replays can fall on the four-slot rings is met); every
// replay is drawn and presented, and after each resume the game's frames go on
// being drawn and shown.
TEST_F(ApplicationFrameTest, PausingAndResumingTenTimesTheGameGoesOn) {
    Console console;
    Application app(console.links(), noFiles(), host());
    app.userConfig.resolution = UserConfiguration::Resolution::Original;
    app.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
    ASSERT_EQ(app.setup(0), Application::SetupResult::Success);
    if (app.getDevice() == nullptr) GTEST_SKIP() << "no Vulkan device";
    app.getRasterShaderCache()->waitForPipelineCreation();
    State& state = app.getInterpreter()->state();
    WorkloadQueue& workloads = *app.getWorkloadQueue();
    PresentQueue& presents = *app.getPresentQueue();
    u64 replays = 0, gameFrames = 0;
    // On the game's own thread; a hang leaves it blocked in a wait, which
    // stopping the queues ends.
    auto game = std::async(std::launch::async, [&] {
        for (int frame = 0; frame < 2; frame++, gameFrames++) runFrame(app, console);
        for (int pause = 0; pause < 10; pause++) {
            app.getInterpreter()->inspector().debugger.paused = true;
            const int updates = 1 + pause % 6;
            for (int u = 0; u < updates; u++, replays++) app.updateScreen();
            workloads.waitForWorkloadId(state.workloadId);
            presents.waitForPresentId(state.presentId);
            app.getInterpreter()->inspector().debugger.paused = false;
            for (int frame = 0; frame < 2; frame++, gameFrames++) runFrame(app, console);
        }
        workloads.waitForWorkloadId(state.workloadId);
        presents.waitForPresentId(state.presentId);
    });
    if (game.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the game hangs after " << gameFrames << " frames and " << replays << " paused updates";
        workloads.stop();
        presents.stop();
    }
    game.get();
    ASSERT_FALSE(HasFailure());
    // Every game frame and every replay became a workload of its own, each processed.
    EXPECT_EQ(gameFrames, 22u);
    EXPECT_EQ(replays, 10u + (0 + 1 + 2 + 3 + 4 + 5) + (0 + 1 + 2 + 3));
    EXPECT_EQ(state.workloadId, gameFrames + replays);
    workloads.waitForIdle();
    EXPECT_EQ(workloads.workloadTimer.index(), u32((gameFrames + replays) % 120));
    // Each present request, replays among them, was shown once.
    const auto deadline = Clock::now() + 5s;
    while (app.presentCount() < state.presentId && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(app.presentCount(), state.presentId);
    EXPECT_GE(state.presentId, replays + 1);
    const test::WindowImage shown = windowImageWhen(
        app.getWindow()->getWindowHandle(), [](const test::WindowImage& i) { return i.at(i.width / 2, i.height / 2) != 0; });
    test::savePNG(shown, "application_after_pauses");
    app.end();
    ASSERT_GT(shown.width, 10u);
    EXPECT_EQ(shown.at(shown.width / 2, shown.height / 2), 0xFF0000u) << "the game's red frame is not shown";
}

TEST_F(ApplicationFrameTest, ASwapChainThatCannotPresentIsReported) {
    // A window made without Vulkan support gives no surface.
    SDL_Window* window = SDL_CreateWindow("plain", 0, 0, 160, 120, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    Console console;
    ConsoleLinks links = console.links();
    links.windowHandle = window;
    {
        Application app(links, noFiles(), host());
        testing::internal::CaptureStderr();
        const Application::SetupResult result = app.setup(0);
        const std::string err = testing::internal::GetCapturedStderr();
        if (result == Application::SetupResult::GraphicsDeviceNotFound) GTEST_SKIP() << "no Vulkan device";
        EXPECT_EQ(result, Application::SetupResult::SwapChainNotCreated) << setupResultName(result);
        EXPECT_NE(err.find("[Prismo] Unable to create a swap chain for the window.\n"), std::string::npos) << err;
        // A second set-up keeps the device and releases what the first one made.
        grael::RenderDevice* first = app.getDevice();
        testing::internal::CaptureStderr();
        EXPECT_EQ(app.setup(0), Application::SetupResult::SwapChainNotCreated);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(app.getDevice(), first);
    }
    // Each set-up's UI is shut down before the next one and with the application.
    EXPECT_EQ(hookCalls, (std::vector<std::string>{"init", "shutdown", "init", "shutdown"}));
    SDL_DestroyWindow(window);
}

} // namespace
} // namespace Prismo
