// The "Game editor" window without a device: an inspector with no back ends
// (ImGui lays the windows out and renders draw lists, nothing is recorded), an
// interpreter's State, and a file picker that blocks until the test lets it go.
// What is checked: the render tab's text lines, the picker's result handed back
// on a later frame while neither the present path nor the next frame waits for
// it, the debugger page's call point, and the debug-draw lists' drawing.
#include "inspector_overlay/game_editor_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "inspector/debug_draw.h"
#include "inspector_overlay/debugger_page.h"
#include "inspector_overlay/inspector.h"
#include "inspector_overlay/inspector_dialogs.h"
#include "inspector_state/inspector_state.h"
#include "interpreter/state.h"
#include "prismo/interpreter.h"
#include "prismo/records/queues.h"

namespace Prismo {
namespace {

using namespace std::chrono_literals;

TEST(GameEditorText, TexturePoolAndStreamLinesShowOneDecimal) {
    constexpr u64 MiB = 1024 * 1024;
    const std::vector<std::string> lines = texturePoolLines(3460301, MiB * 3 / 4, MiB * 3 / 2, 2500.0);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Texture Pool Used: 3.3 MB\n", "Texture Pool Cached: 0.8 MB\n",
                                        "Texture Pool Limit: 1.5 MB\n", "Average Texture Stream: 2.500000ms\n"}));
    EXPECT_EQ(texturePoolLines(0, 0, 512 * MiB, 0)[2], "Texture Pool Limit: 512.0 MB\n");
}

TEST(GameEditorText, EachTimerAverageIsOneLineWithItsRate) {
    ProfilingTimer eight(4), forty(2);
    for (int i = 0; i < 4; i++) eight.logValue(8.0);
    forty.logValue(40.0);
    forty.logValue(40.0);
    const std::vector<GameEditorTimer> timers = {{"Present", "Present (OS)", &eight, false},
                                                 {"Missing", "Missing", nullptr, false},
                                                 {"Workload", "Workload", &forty, true}};
    EXPECT_EQ(frameTimeAverageLines(timers), (std::vector<std::string>{"Average Present (OS): 8.000000ms (125.0 FPS)\n",
                                                                       "Average Workload: 40.000000ms (25.0 FPS)\n"}));
}

// The plot's axis reaches 20 ms, or further while one of the last 30 samples of
// a shown series does: a long start-up frame stops setting it 30 samples later,
// though it stays in the 120-sample ring.
TEST(GameEditorText, TheFrameTimeAxisFollowsTheRecentSamplesOfTheShownSeries) {
    ProfilingTimer a(120), b(120);
    const std::vector<GameEditorTimer> timers = {{"A", "A", &a, false}, {"B", "B", &b, false}};
    std::vector<bool> hidden = {false, false};
    EXPECT_EQ(frameTimeAxisTop(timers, hidden), 20.0);
    a.logValue(157000.0);
    EXPECT_EQ(frameTimeAxisTop(timers, hidden), 157000.0);
    for (int i = 0; i < 29; i++) a.logValue(10.0);
    EXPECT_EQ(frameTimeAxisTop(timers, hidden), 157000.0) << "30th sample back";
    a.logValue(10.0);
    EXPECT_EQ(frameTimeAxisTop(timers, hidden), 20.0);
    // Across the ring's wrap.
    for (int i = 0; i < 100; i++) a.logValue(i == 95 ? 42.0 : 10.0);
    EXPECT_EQ(frameTimeAxisTop(timers, hidden), 42.0);
    b.logValue(35.5);
    hidden[0] = true;
    EXPECT_EQ(frameTimeAxisTop(timers, hidden), 35.5);
    hidden[1] = true;
    EXPECT_EQ(frameTimeAxisTop(timers, hidden), 20.0);
}

// The queues' five series lead the plot in their order, with their own names
// for the average lines: each ring filled with its own constant.
TEST(GameEditorText, TheQueuesSeriesComeFirstFromTheirTimers) {
    auto present = std::make_unique<PresentQueue>();
    auto workload = std::make_unique<WorkloadQueue>();
    const std::vector<std::pair<ProfilingTimer*, double>> fills = {{&present->presentTimer, 16.0},
                                                                   {&workload->renderCPUTimer, 4.0},
                                                                   {&workload->renderGPUTimer, 5.0},
                                                                   {&workload->matchingTimer, 2.0},
                                                                   {&workload->workloadTimer, 10.0}};
    for (const auto& [timer, value] : fills)
        for (u32 i = 0; i < timer->size(); i++) timer->logValue(value);
    const std::vector<GameEditorTimer> timers = queueFrameTimers(*present, *workload);
    std::vector<std::string> names;
    for (const GameEditorTimer& t : timers) {
        names.push_back(t.seriesName);
        EXPECT_FALSE(t.startsHidden) << t.seriesName;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Present", "Renderer (CPU)", "Renderer (GPU)", "Matching", "Workload"}));
    EXPECT_EQ(frameTimeAverageLines(timers),
              (std::vector<std::string>{
                  "Average Present (OS): 16.000000ms (62.5 FPS)\n", "Average Renderer (CPU): 4.000000ms (250.0 FPS)\n",
                  "Average Renderer (GPU): 5.000000ms (200.0 FPS)\n",
                  "Average Matching (CPU): 2.000000ms (500.0 FPS)\n", "Average Workload: 10.000000ms (100.0 FPS)\n"}));
}

// A picker that blocks until the test answers it.
class HeldPicker {
public:
    bool pick(const FileDialogRequest& request, std::filesystem::path& chosen) {
        std::unique_lock<std::mutex> lock(mutex);
        requests.push_back(request.kind);
        opened.notify_all();
        answered.wait(lock, [this] { return answer.has_value(); });
        const bool ok = !answer->empty();
        chosen = *answer;
        answer.reset();
        return ok;
    }
    // An empty path cancels.
    void answerWith(const std::filesystem::path& path) {
        std::lock_guard<std::mutex> lock(mutex);
        answer = path;
        answered.notify_all();
    }
    bool waitOpened(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return opened.wait_for(lock, 10s, [&] { return requests.size() >= count; });
    }
    std::vector<FileDialogKind> kinds() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

private:
    std::mutex mutex;
    std::condition_variable opened, answered;
    std::optional<std::filesystem::path> answer;
    std::vector<FileDialogKind> requests;
};

// Records its calls; asks for the Debugger tab in chosen frames.
class RecordingPage final : public DebuggerPage {
public:
    bool beforeWindow(DebuggerFrame& frame) override {
        before++;
        newInspectorSeen.push_back(frame.newInspector);
        workloads.push_back(&frame.workload);
        return selectNext;
    }
    void draw(DebuggerFrame& frame, DrawCallKey& key, bool& requested) override {
        drawn++;
        if (body) body();
        if (requestPreset) {
            key.geometryMode = 0x1234;
            requested = true;
        }
    }
    int before = 0, drawn = 0;
    bool selectNext = false, requestPreset = false;
    std::function<void()> body; // drawn inside the tab
    std::vector<bool> newInspectorSeen;
    std::vector<Workload*> workloads;
};

class GameEditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        InterpreterDesc desc;
        desc.rdram = ram.data();
        desc.rdramSize = static_cast<u32>(ram.size());
        interpreter = std::make_unique<Interpreter>(desc);
        user.developerMode = true;
        slot.inspector = std::make_unique<Inspector>(nullptr, nullptr, UserConfiguration::GraphicsAPI::D3D12, nullptr);
        iniPath =
            std::filesystem::temp_directory_path() / ("prismo_game_editor_" + std::to_string(::getpid()) + ".ini");
        slot.inspector->setIniPath(iniPath);
        dialogs = std::make_unique<InspectorDialogs>(
            [this](const FileDialogRequest& r, std::filesystem::path& chosen) { return picker.pick(r, chosen); });
        GameEditorSetup s;
        s.slot = &slot;
        s.inspectorOpened = &opened;
        s.userConfig = &user;
        s.emulatorConfig = &emulator;
        s.enhancementConfig = &enhancement;
        s.dialogs = dialogs.get();
        s.debugger = &page;
        s.inspector = &interpreter->inspector();
        s.loadPacks = [this](const std::vector<ReplacementDirectory>& packs) {
            // Whether another thread (the present thread) could take the slot's lock meanwhile.
            const bool slotFree = std::async(std::launch::async, [this] {
                                      const bool free = slot.mutex.try_lock();
                                      if (free) slot.mutex.unlock();
                                      return free;
                                  }).get();
            std::vector<std::string> paths;
            for (const ReplacementDirectory& d : packs) paths.push_back(d.path.string());
            loads.push_back({paths, slotFree});
        };
        window = std::make_unique<GameEditorWindow>(std::move(s));
    }
    void TearDown() override {
        // A picker still held would keep the dialogs from going.
        if (dialogs->isOpen()) picker.answerWith({});
        window.reset();
        dialogs.reset();
        slot.inspector.reset();
        std::error_code ignored;
        std::filesystem::remove(iniPath, ignored);
    }
    State& state() { return interpreter->state(); }
    InspectorState& inspector() { return interpreter->inspector(); }
    // The present thread's part: the inspector recorded into a list (none here).
    bool presentPathRunsWithin(std::chrono::milliseconds limit) {
        auto done = std::async(std::launch::async, [this] { slot.draw(nullptr); });
        return done.wait_for(limit) == std::future_status::ready;
    }

    std::vector<u8> ram = std::vector<u8>(0x10000, 0);
    std::unique_ptr<Interpreter> interpreter;
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    InspectorSlot slot;
    std::atomic<bool> opened{false};
    HeldPicker picker;
    RecordingPage page;
    std::unique_ptr<InspectorDialogs> dialogs;
    std::unique_ptr<GameEditorWindow> window;
    std::filesystem::path iniPath;
    struct Load {
        std::vector<std::string> paths;
        bool slotFree = false;
    };
    std::vector<Load> loads;
};

// While the folder picker is open nothing of the renderer waits for it: the
// present path records, the next frames are built, and the event filters see
// the picker open. Its answer reaches the State at the start of the frame after
// it closed, not before; then the button stops dumping at once.
TEST_F(GameEditorWindowTest, APickerNeverHoldsThePresentPathAndItsResultArrivesOnALaterFrame) {
    window->draw(state());
    window->toggleTextureDump(state());
    ASSERT_TRUE(picker.waitOpened(1));
    EXPECT_TRUE(dialogs->isOpen());
    EXPECT_TRUE(presentPathRunsWithin(5s));
    window->draw(state());
    window->draw(state());
    EXPECT_TRUE(presentPathRunsWithin(5s));
    EXPECT_TRUE(state().textureDumpFolder.empty());
    // A second picker is refused while one is open.
    window->openLoadPack();
    window->toggleTextureDump(state());

    picker.answerWith("/tmp/prismo-dump");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (dialogs->isOpen() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(dialogs->isOpen());
    EXPECT_TRUE(state().textureDumpFolder.empty()) << "handed over only by the next frame";
    window->draw(state());
    EXPECT_EQ(state().textureDumpFolder, std::filesystem::path("/tmp/prismo-dump"));
    EXPECT_EQ(picker.kinds(), (std::vector<FileDialogKind>{FileDialogKind::Directory}));

    window->toggleTextureDump(state());
    EXPECT_TRUE(state().textureDumpFolder.empty());
    // Cancelled: still not dumping.
    window->toggleTextureDump(state());
    ASSERT_TRUE(picker.waitOpened(2));
    picker.answerWith({});
    while (dialogs->isOpen()) std::this_thread::sleep_for(1ms);
    window->draw(state());
    EXPECT_TRUE(state().textureDumpFolder.empty());
}

// The render tab plots the queues' rings while the present and workload
// threads go on logging into them (the ThreadSanitizer run checks the reads).
TEST_F(GameEditorWindowTest, TheRenderTabReadsTheQueuesTimersWhileTheirThreadsLog) {
    auto present = std::make_unique<PresentQueue>();
    auto workload = std::make_unique<WorkloadQueue>();
    GameEditorSetup s;
    s.slot = &slot;
    s.inspectorOpened = &opened;
    s.userConfig = &user;
    s.emulatorConfig = &emulator;
    s.enhancementConfig = &enhancement;
    s.dialogs = dialogs.get();
    s.timers = queueFrameTimers(*present, *workload);
    window = std::make_unique<GameEditorWindow>(std::move(s));
    window->selectTab(GameEditorTab::Render);

    std::atomic<bool> stop{false};
    std::thread presentThread([&] {
        while (!stop.load()) present->presentTimer.logValue(16.0);
    });
    std::thread workloadThread([&] {
        for (double v = 0; !stop.load(); v += 0.25) {
            workload->renderCPUTimer.logValue(v);
            workload->renderGPUTimer.logValue(v);
            workload->matchingTimer.logValue(v);
            workload->workloadTimer.logValue(v);
        }
    });
    for (int i = 0; i < 20; i++) window->draw(state());
    stop = true;
    presentThread.join();
    workloadThread.join();
    for (size_t i = 0; i < 5; i++) EXPECT_FALSE(window->seriesHidden(i));
}

// "Load packs": every choice opens the next picker, a file picker with the
// pack filter, until one is cancelled.
TEST_F(GameEditorWindowTest, LoadPacksKeepsPickingUntilCancelled) {
    window->openLoadPacks(false);
    for (size_t n = 1; n <= 3; n++) {
        ASSERT_TRUE(picker.waitOpened(n));
        picker.answerWith(n < 3 ? std::filesystem::path("/tmp/pack" + std::to_string(n) + ".zip")
                                : std::filesystem::path());
        while (dialogs->isOpen()) std::this_thread::sleep_for(1ms);
        window->draw(state());
    }
    EXPECT_EQ(picker.kinds().size(), 3u);
    EXPECT_FALSE(dialogs->isBusy());
}

// A pack chosen in "Load pack", "Load directory" or "Load packs" is loaded by
// the frame after the picker closed, once that frame is built and the slot's
// lock is free again (a load can take seconds; the present thread and the event
// filters need the lock on every present and event). A cancel loads nothing.
TEST_F(GameEditorWindowTest, ChosenPacksLoadAfterTheFrameWithTheSlotsLockFree) {
    struct Case {
        const char* what;
        std::function<void()> open;
        std::vector<std::filesystem::path> answers; // the last one cancels when empty
        std::vector<std::string> loaded;            // empty: no load
    };
    const Case cases[] = {
        {"Load pack", [&] { window->openLoadPack(); }, {"/tmp/a.zip"}, {"/tmp/a.zip"}},
        {"Load directory", [&] { window->openLoadDirectory(); }, {"/tmp/pack"}, {"/tmp/pack"}},
        {"Load packs", [&] { window->openLoadPacks(false); }, {"/tmp/a.zip", "/tmp/b.zip", ""},
         {"/tmp/a.zip", "/tmp/b.zip"}},
        {"Load pack, cancelled", [&] { window->openLoadPack(); }, {""}, {}},
    };
    size_t pickers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loads.clear();
        c.open();
        for (const std::filesystem::path& answer : c.answers) {
            ASSERT_TRUE(picker.waitOpened(++pickers));
            picker.answerWith(answer);
            while (dialogs->isOpen()) std::this_thread::sleep_for(1ms);
            window->draw(state());
        }
        if (c.loaded.empty()) {
            EXPECT_TRUE(loads.empty());
            continue;
        }
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(loads[0].paths, c.loaded);
        EXPECT_TRUE(loads[0].slotFree) << "loaded under the slot's lock";
        window->draw(state());
        EXPECT_EQ(loads.size(), 1u) << "loaded once";
    }
}

// The debugger's call point: beforeWindow every frame with the shown workload
// and the new-inspector signal once; the tab's body only once it is selected,
// which beforeWindow can force; a requested preset reaches the library editor.
TEST_F(GameEditorWindowTest, TheDebuggerPageIsCalledBeforeTheWindowAndInsideItsTab) {
    opened = true;
    window->draw(state());
    window->draw(state());
    EXPECT_EQ(page.before, 2);
    EXPECT_EQ(page.newInspectorSeen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(opened.load());
    EXPECT_EQ(page.workloads[0], &state().workload());
    EXPECT_EQ(page.drawn, 0) << "the Configuration tab is the open one";

    page.selectNext = true;
    page.requestPreset = true;
    for (int i = 0; i < 3 && page.drawn == 0; i++) window->draw(state());
    EXPECT_GT(page.drawn, 0);
    EXPECT_TRUE(inspector().drawCallLibraryEditor.editRequested);
    EXPECT_EQ(inspector().drawCallLibraryEditor.preset.key.geometryMode, 0x1234u);

    // No inspector: nothing is drawn and the page is not called.
    slot.inspector.reset();
    const int before = page.before;
    window->draw(state());
    EXPECT_EQ(page.before, before);
}

// "Create draw call mod": the preset reaches the library editor, whose window
// (drawn here by the page, collapsed and behind the editor) is expanded and
// focused by the next frame; the request is taken once.
TEST_F(GameEditorWindowTest, ARequestedPresetExpandsAndFocusesTheLibraryWindow) {
    const char* const name = "Draw call library";
    ASSERT_EQ(inspector().drawCallLibraryEditor.windowName, name);
    bool collapse = true;
    ImGuiWindow* library = nullptr;
    bool collapsed = false, focused = false;
    page.body = [&] {
        if (collapse) ImGui::SetNextWindowCollapsed(true);
        ImGui::Begin(name);
        ImGui::End();
        library = ImGui::FindWindowByName(name);
        collapsed = library->Collapsed;
        focused = ImGui::GetCurrentContext()->NavWindow == library;
        if (collapse) ImGui::SetWindowFocus("Game editor");
    };
    page.selectNext = true;
    for (int i = 0; i < 3; i++) window->draw(state());
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(collapsed);
    EXPECT_FALSE(focused);
    collapse = false;
    window->draw(state());
    EXPECT_TRUE(collapsed) << "nothing asked for it yet";
    page.requestPreset = true;
    window->draw(state());
    EXPECT_FALSE(inspector().drawCallLibraryEditor.windowFocusRequested);
    page.requestPreset = false;
    window->draw(state());
    EXPECT_FALSE(collapsed);
    EXPECT_TRUE(focused);
}

// The debug-draw context's lists become ImGui primitives in pixels, coloured
// by each primitive's first vertex.
TEST_F(GameEditorWindowTest, DebugDrawListsBecomeImGuiPrimitives) {
    DebugDrawContext context;
    debugDrawNewFrame(context);
    const u32 red = IM_COL32(255, 0, 0, 255), green = IM_COL32(0, 255, 0, 255), blue = IM_COL32(0, 0, 255, 255);
    context.addTriangle({10, 10, 0, 0, red}, {20, 10, 0, 0, red}, {10, 20, 0, 0, red});
    context.addLine({0, 0, 0, 0, green}, {5, 0, 0, 0, green});
    context.addPoint({50, 60, 0, 0, blue});
    debugDrawEndFrame(context);
    ImDrawList list(ImGui::GetDrawListSharedData());
    list.Flags = ImDrawListFlags_None; // no anti-aliased fringes: the counts are the primitives'
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    drawDebugDrawLists(context, list);
    // 3 + 4 + 4 vertices: the triangle, the line as a quad, the point as a square.
    ASSERT_EQ(list.VtxBuffer.Size, 11);
    EXPECT_EQ(list.IdxBuffer.Size, 3 + 6 + 6);
    EXPECT_EQ(list.VtxBuffer[0].col, red);
    EXPECT_EQ(list.VtxBuffer[0].pos.x, 10.0f);
    EXPECT_EQ(list.VtxBuffer[2].pos.y, 20.0f);
    EXPECT_EQ(list.VtxBuffer[3].col, green);
    EXPECT_EQ(list.VtxBuffer[7].col, blue);
    EXPECT_EQ(list.VtxBuffer[7].pos.x, 48.5f);
    EXPECT_EQ(list.VtxBuffer[7].pos.y, 58.5f);
}

} // namespace
} // namespace Prismo
