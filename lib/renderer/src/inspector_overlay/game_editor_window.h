#pragma once
// The inspector's "Game editor" window: one ImGui frame per call, built on the
// gfx thread by the State (at every full sync, and at every screen update while
// the debugger is paused). Its tabs edit the live configuration, manage texture
// packs and dumping, host the debugger and show frame times and device facts.
// Changes are handed to the queue threads through the shared queue resources
// after the frame is closed and the inspector slot's lock released.
//
// Threads: draw on the gfx thread only. The configurations are edited in place
// there; the other threads see only the copies handed over.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <grael/render_interface.h>

#include "inspector_state/presets.h"
#include "prismo/profiling_timer.h"
#include "prismo/services.h"
#include "prismo/texture/replacement_map.h"
#include "prismo/user_configuration.h"

namespace Prismo {

class ApplicationWindow;
class DebuggerPage;
class InspectorDialogs;
class InspectorState;
class InspectorSlot;
class PresentQueue;
class RasterShaderCache;
class ShaderLibrary;
class SharedQueueResources;
class State;
class TextureCache;
class TextureCacheAdapter;
struct Workload;
class WorkloadQueue;

// One frame-time series: a ring of the plot and its average line.
struct GameEditorTimer {
    std::string seriesName;  // "Present"
    std::string averageName; // "Present (OS)"
    const ProfilingTimer* timer = nullptr;
    bool startsHidden = false;
};

struct GameEditorSetup {
    InspectorSlot* slot = nullptr;
    // Raised by the application when it made a new inspector; read and cleared here.
    std::atomic<bool>* inspectorOpened = nullptr;
    UserConfiguration* userConfig = nullptr;
    EmulatorConfiguration* emulatorConfig = nullptr;
    EnhancementConfiguration* enhancementConfig = nullptr;
    SharedQueueResources* shared = nullptr;
    grael::RenderDevice* device = nullptr;
    grael::RenderSwapChain* swapChain = nullptr;
    ApplicationWindow* window = nullptr;
    ShaderLibrary* shaderLibrary = nullptr;
    TextureCache* textureCache = nullptr;
    TextureCacheAdapter* textureService = nullptr;
    RasterShaderCache* shaderCache = nullptr;
    std::atomic<bool>* ubershadersOnly = nullptr;
    std::atomic<bool>* ubershadersVisible = nullptr;
    std::vector<GameEditorTimer> timers;
    // Application::updateMultisampling, after the frame is closed.
    std::function<void()> updateMultisampling;
    InspectorDialogs* dialogs = nullptr;
    DebuggerPage* debugger = nullptr;
    // The interpreter's inspector state: presets, the draw-call library editor, the debugger's state.
    InspectorState* inspector = nullptr;
    // Loads the packs chosen in a picker; the texture cache's loadReplacements
    // unless set (tests). Called after the frame, outside the slot's lock.
    std::function<void(const std::vector<ReplacementDirectory>&)> loadPacks;
};

// The queues' series, which lead the plot: the present thread's present timer,
// then the workload thread's renderer CPU, renderer GPU, matching and workload
// timers. Their owners log while the window reads them (the rings are atomics).
std::vector<GameEditorTimer> queueFrameTimers(const PresentQueue& present, const WorkloadQueue& workload);
// The text lines under the frame-time plot, one per timer average (milliseconds).
std::vector<std::string> frameTimeAverageLines(const std::vector<GameEditorTimer>& timers);
// The top of the frame-time plot's axis in milliseconds: 20, or the largest of
// the last FrameTimeAxisWindow samples of the shown series when that is larger,
// so that one long frame (the first after start-up or a load) does not flatten
// the plot for as long as it stays in the ring.
constexpr u32 FrameTimeAxisWindow = 30;
double frameTimeAxisTop(const std::vector<GameEditorTimer>& timers, const std::vector<bool>& hidden);
// "Texture Pool Used/Cached/Limit" (bytes shown in MiB with one decimal) and the stream average.
std::vector<std::string> texturePoolLines(u64 used, u64 cached, u64 limit, double averageStreamMicroseconds);

enum class GameEditorTab : u32 { Configuration = 0, Textures = 1, Debugger = 2, Render = 3 };

class GameEditorWindow {
public:
    explicit GameEditorWindow(GameEditorSetup setup);

    void draw(State& state);

    // The workload the window shows: the one about to be submitted, or the last
    // one while the debugger is paused.
    static Workload& displayedWorkload(State& state);

    // Makes `tab` the open one at the next frame (gfx thread).
    void selectTab(GameEditorTab tab) { requestedTab = static_cast<int>(tab); }

    // The "Textures" tab's buttons that open pickers; each does nothing while a
    // picker is open or its result is still to be delivered. The result acts at
    // the start of a later frame.
    void openLoadPack();
    void openLoadDirectory();
    // "Start dumping textures" (a folder picker) or, while dumping, "Stop dumping textures".
    void toggleTextureDump(State& state);
    // "Load packs" / "Load directories": pickers one after the other until one is cancelled.
    void openLoadPacks(bool directories);

    // The Debugger tab was shown by the last frame: its "Pause (F4)" takes F4
    // then (any thread).
    bool showsDebugger() const { return debuggerShown.load(); }

    // What the last draw handed over (tests).
    struct HandOver {
        bool userConfig = false;
        bool resolution = false;
        bool enhancement = false;
        bool emulator = false;
        bool multisampling = false;
    };
    const HandOver& lastHandOver() const { return handOver; }
    // Whether the "Render" tab's plot hides a series.
    bool seriesHidden(size_t index) const { return index < hidden.size() && hidden[index]; }

private:
    struct Changes {
        bool userConfig = false;
        bool resolution = false;
        bool enhancement = false;
        bool emulator = false;
    };
    void drawConfigurationTab(Changes& changes);
    void drawTexturesTab(State& state);
    void drawRenderTab();
    void drawFrameTimePlot();
    void loadPacksFrom(std::vector<std::filesystem::path> chosen, bool directories);
    void handOverChanges(const Changes& changes, u32 sampleCountBefore);
    void loadChosenPacks();

    GameEditorSetup in;
    UserConfiguration::InternalColorFormat startColorFormat;
    std::vector<bool> hidden;
    HandOver handOver;
    int requestedTab = -1;
    // Packs a picker's result chose, loaded once the frame is closed: a load can
    // take seconds, and the present thread and the event filters take the slot's
    // lock on every present and event.
    std::vector<ReplacementDirectory> chosenPacks;
    std::atomic<bool> debuggerShown{false};
};

} // namespace Prismo
