// The inspector's overlay on the whole application: lavapipe under an X display
// (xvfb-run, SDL's x11 driver) with the validation layer's synchronisation
// checks on. F1 in developer mode opens the "Game editor" window over a frame
// of the renderer's scene, read back from the X server; F1 again closes it and
// the layout file lands in the user folder. Without developer mode F1 only
// prints why.
#include "prismo/app/application.h"

#include <gtest/gtest.h>

#include "app/rdp_scene.h"
#include "app/validated_vulkan.h"
#include "app/window_image.h"
#include "app/x11_video.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <grael/vulkan_interface.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "debugger/debugger_inspector_page.h"
#include "inspector_overlay/game_editor_window.h"
#include "inspector_overlay/inspector.h"
#include "interpreter/state.h"
#include "app/shared_queue_resources.h"
#include "prismo/interpreter.h"
#include "prismo/records/queues.h"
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
namespace sc = test::scene;

constexpr u32 RAMSize = 0x800000;

struct Console {
    std::vector<u8> ram = std::vector<u8>(RAMSize, 0);
    u32 vi[14] = {};
    u32 mi = 0;
    u32 sceneEnd = 0;

    Console() {
        sceneEnd = sc::writeScene(ram);
        vi[0] = 2;                       // status: 16-bit
        vi[1] = sc::kColor + 2 * sc::kW; // origin
        vi[2] = sc::kW;                  // width
        vi[9] = (108u << 16) | 748;      // h_start
        vi[10] = (37u << 16) | 511;      // v_start
        vi[12] = 0x200;                  // x_scale
        vi[13] = 0x400;                  // y_scale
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

test::WindowImage windowImage(SDL_Window* window) { return test::readWindowImage(window); }

bool near(u32 a, u32 b, int tolerance) {
    for (int c = 0; c < 3; c++)
        if (std::abs(int((a >> (8 * c)) & 255) - int((b >> (8 * c)) & 255)) > tolerance) return false;
    return true;
}

class InspectorOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        std::string error;
        if (!test::initX11Video(error)) GTEST_SKIP() << "SDL video: " << error;
        userFolder =
            std::filesystem::temp_directory_path() / ("prismo_inspector_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(userFolder);
    }
    void TearDown() override {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        vulkan.reportFailures();
        std::error_code ignored;
        std::filesystem::remove_all(userFolder, ignored);
    }

    ApplicationHost host() {
        ApplicationHost h;
        h.vsync = false;
        h.createInterface = [this](UserConfiguration::GraphicsAPI api) { return vulkan.create(api); };
        return h;
    }
    ApplicationConfiguration inUserFolder() const {
        ApplicationConfiguration c;
        c.useDefaultUserPath = false;
        c.userPath = userFolder;
        c.useConfigurationFile = false;
        return c;
    }
    static void pressF1() {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_F1;
        SDL_PushEvent(&e);
    }
    static void runFrame(Application& app, Console& console) {
        // A changed VI register makes every screen update present, as a game's
        // alternating buffers do; this one changes nothing that is shown.
        console.vi[4] ^= 2;
        app.processDisplayLists(console.ram.data(), sc::kList, console.sceneEnd, false);
        app.updateScreen();
        State& state = app.getInterpreter()->state();
        app.getPresentQueue()->waitForPresentId(state.presentId);
    }
    // Frames until the window's image satisfies `ready` and two reads agree, or 30 s.
    static test::WindowImage imageWhen(Application& app, Console& console,
                                       const std::function<bool(const test::WindowImage&)>& ready) {
        SDL_Window* window = app.getWindow()->getWindowHandle();
        const auto deadline = Clock::now() + 30s;
        test::WindowImage image = windowImage(window);
        while (Clock::now() < deadline) {
            runFrame(app, console);
            std::this_thread::sleep_for(20ms);
            test::WindowImage again = windowImage(window);
            const bool settled = ready(again) && again.pixels == image.pixels;
            image = std::move(again);
            if (settled) break;
        }
        return image;
    }

    std::filesystem::path userFolder;
    test::ValidatedVulkan vulkan;
};

// ImGui's dark style: an active title bar.
constexpr u32 TitleActive = 0x294A7A;

TEST_F(InspectorOverlayTest, F1OpensTheGameEditorOverTheSceneOnlyInDeveloperModeAndClosesIt) {
    Console console;
    Application app(console.links(), inUserFolder(), host());
    // Developer mode at set-up makes the window's event filter wanted.
    app.userConfig.developerMode = true;
    app.userConfig.resolution = UserConfiguration::Resolution::Original;
    app.userConfig.filtering = UserConfiguration::Filtering::Nearest;
    app.enhancementConfig.removeBlackBorders = false;
    app.setDebuggerPage(std::make_unique<InspectorDebuggerPage>());
    ASSERT_EQ(app.setup(0), Application::SetupResult::Success);
    if (app.getDevice() == nullptr) GTEST_SKIP() << "no Vulkan device";
    app.getRasterShaderCache()->waitForPipelineCreation();
    SDL_Window* window = app.getWindow()->getWindowHandle();
    SDL_SetWindowSize(window, 640, 480);
    SDL_PumpEvents();

    // The scene alone: the blue fill in the lower right.
    const test::WindowImage scene = imageWhen(
        app, console, [](const test::WindowImage& i) { return i.width == 640 && i.at(601, 461) == 0x0000FFu; });
    ASSERT_EQ(scene.at(601, 461), 0x0000FFu);
    ASSERT_EQ(app.getInspectorSlot()->inspector, nullptr);

    // Without developer mode F1 only says why.
    app.userConfig.developerMode = false;
    ::testing::internal::CaptureStdout();
    app.handleDebugAction(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Inspector is not available: developer mode is not enabled in the configuration.\n");
    EXPECT_EQ(app.getInspectorSlot()->inspector, nullptr);
    runFrame(app, console);
    EXPECT_FALSE(std::filesystem::exists(userFolder / "prismo-imgui.ini"));

    app.userConfig.developerMode = true;
    runFrame(app, console);
    ASSERT_TRUE(app.getWindow()->isEventFilterInstalled());
    pressF1();
    ASSERT_NE(app.getInspectorSlot()->inspector, nullptr);
    EXPECT_TRUE(app.inspectorOpened.load());
    // The window ImGui placed for "Game editor", once it fitted its contents
    // (ImGui hides a new window's first frames while it measures them).
    runFrame(app, console);
    EXPECT_FALSE(app.inspectorOpened.load()) << "the first frame takes the new-inspector signal";
    for (int i = 0; i < 3; i++) runFrame(app, console);
    ImRect rect;
    {
        std::lock_guard<std::mutex> lock(app.getInspectorSlot()->mutex);
        ImGuiWindow* editor = ImGui::FindWindowByName("Game editor");
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->Active || editor->WasActive);
        rect = editor->Rect();
        EXPECT_GT(app.getInspectorSlot()->inspector->lastDrawListCount(), 0);
    }
    ASSERT_GT(rect.GetWidth(), 100.0f);
    ASSERT_GT(rect.GetHeight(), 40.0f);
    const u32 titleX = u32(rect.Min.x) + u32(rect.GetWidth()) / 2, titleY = u32(rect.Min.y) + 4;
    const u32 bodyX = u32(rect.Min.x) + 4, bodyY = std::min(u32(rect.Max.y), 480u) - 4;
    const test::WindowImage open = imageWhen(app, console, [&](const test::WindowImage& i) {
        return near(i.at(titleX, titleY), TitleActive, 12) || near(i.at(titleX, titleY), 0x0A0A0A, 12);
    });
    test::savePNG(open, "inspector_game_editor_over_scene");
    // The title bar in ImGui's colours, the window body dark over the scene
    // (its background is slightly translucent), and the scene outside it.
    const u32 title = open.at(titleX, titleY);
    EXPECT_TRUE(near(title, TitleActive, 12) || near(title, 0x0A0A0A, 12)) << std::hex << title;
    EXPECT_NE(open.at(bodyX, bodyY), scene.at(bodyX, bodyY));
    EXPECT_LT((open.at(bodyX, bodyY) & 0xFF) + ((open.at(bodyX, bodyY) >> 8) & 0xFF), 0x60u)
        << std::hex << open.at(bodyX, bodyY);
    EXPECT_EQ(open.at(601, 461), 0x0000FFu);
    // Some pixels of the window's text are light.
    u32 light = 0;
    for (u32 y = u32(rect.Min.y); y < u32(rect.Max.y) && y < 480; y++)
        for (u32 x = u32(rect.Min.x); x < u32(rect.Max.x) && x < 640; x++)
            if (((open.at(x, y) >> 8) & 0xFF) > 0xC0) light++;
    EXPECT_GT(light, 20u);

    // ImGui processes a window event but never claims it: only mouse and key
    // events can be claimed.
    {
        SDL_Event focus{};
        focus.type = SDL_WINDOWEVENT;
        focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
        focus.window.windowID = SDL_GetWindowID(window);
        std::lock_guard<std::mutex> lock(app.getInspectorSlot()->mutex);
        EXPECT_FALSE(app.getInspectorSlot()->inspector->handleSDLEvent(focus));
    }

    // The other tabs, saved for a look: the pack buttons, and the frame-time plot
    // with the device's facts.
    for (const auto& [tab, name] : {std::pair{GameEditorTab::Textures, "inspector_textures_tab"},
                                    std::pair{GameEditorTab::Render, "inspector_render_tab"}}) {
        app.getGameEditorWindow()->selectTab(tab);
        // The plot moves with every frame, so the image never settles: frames
        // enough for the start-up ones to leave the axis's recent window, then one read.
        for (int i = 0; i < 35; i++) runFrame(app, console);
        std::this_thread::sleep_for(200ms);
        const test::WindowImage shown = windowImage(window);
        test::savePNG(shown, name);
        {
            // The window fits the display, and every button of the Textures tab
            // lies inside it.
            std::lock_guard<std::mutex> lock(app.getInspectorSlot()->mutex);
            const ImGuiWindow* editor = ImGui::FindWindowByName("Game editor");
            ASSERT_NE(editor, nullptr);
            EXPECT_LE(editor->Rect().Max.y, 480.0f) << name;
            // Nothing of the Textures tab reaches past the window's right edge
            // (the buttons wrap to a new line instead).
            if (tab == GameEditorTab::Textures) {
                EXPECT_LE(editor->ContentSize.x, editor->ContentRegionRect.GetWidth() + 0.5f);
            }
        }
        u32 differs = 0;
        for (size_t p = 0; p < shown.pixels.size(); p++) differs += shown.pixels[p] != open.pixels[p];
        EXPECT_GT(differs, 500u) << name << " looks like the Configuration tab";
    }

    // F4 on any tab but the Debugger switches the texture replacements; while the
    // Debugger tab is shown it is the debugger's "Pause (F4)" alone.
    TextureCache* cache = app.getTextureCache();
    ASSERT_NE(cache, nullptr);
    const auto f4 = [&] {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_F4;
        const bool taken = app.sdlEventFilter(e);
        e.type = SDL_KEYUP;
        app.sdlEventFilter(e);
        return taken;
    };
    GameEditorWindow* editor = app.getGameEditorWindow();
    const bool enabled = cache->replacementsEnabled();
    ASSERT_FALSE(editor->showsDebugger()) << "the Render tab";
    EXPECT_TRUE(f4());
    EXPECT_EQ(cache->replacementsEnabled(), !enabled);
    runFrame(app, console);
    EXPECT_TRUE(f4());
    EXPECT_EQ(cache->replacementsEnabled(), enabled);
    editor->selectTab(GameEditorTab::Debugger);
    for (int i = 0; i < 3; i++) runFrame(app, console);
    ASSERT_TRUE(editor->showsDebugger());
    // No frame follows before the inspector closes below, so the game is not
    // paused by it here.
    EXPECT_TRUE(f4());
    EXPECT_EQ(cache->replacementsEnabled(), enabled) << "the debugger's key";

    // F1 again closes it; the scene shows alone again and ImGui wrote its layout.
    pressF1();
    EXPECT_EQ(app.getInspectorSlot()->inspector, nullptr);
    const test::WindowImage closed = imageWhen(
        app, console, [&](const test::WindowImage& i) { return i.at(bodyX, bodyY) == scene.at(bodyX, bodyY); });
    EXPECT_EQ(closed.at(bodyX, bodyY), scene.at(bodyX, bodyY));
    EXPECT_EQ(closed.at(titleX, titleY), scene.at(titleX, titleY));
    // Without the inspector F4 switches the replacements again.
    EXPECT_TRUE(f4());
    EXPECT_EQ(cache->replacementsEnabled(), !enabled);
    EXPECT_TRUE(f4());
    std::ifstream ini(userFolder / "prismo-imgui.ini");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find("[Window][Game editor]"), std::string::npos) << text.str();

    // A third press makes a fresh one, whose first frame again takes the signal.
    pressF1();
    ASSERT_NE(app.getInspectorSlot()->inspector, nullptr);
    EXPECT_TRUE(app.inspectorOpened.load());
    runFrame(app, console);
    EXPECT_FALSE(app.inspectorOpened.load());
    app.end();
}

} // namespace
} // namespace Prismo
