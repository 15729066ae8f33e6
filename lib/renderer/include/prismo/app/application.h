#pragma once
// The renderer's root object. The UI framework's renderer-context glue makes one
// on the gfx thread, sets it up, and then drives it from that thread: one
// processDisplayLists per graphics task, one updateScreen per screen update, the
// configuration entries when the game's settings change, and end() when the gfx
// thread stops. It owns the device, the window binding, the interpreter, the
// caches and the two queue threads with what they share.
//
// Threads: everything here on the gfx thread, except the listener slots, which
// run on the thread that pumps SDL events.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <grael/render_interface.h>

#include "prismo/app/application_window.h"
#include "prismo/app/file_dialog.h"
#include "prismo/app/ui_hooks.h"
#include "prismo/gpu/user_paths.h"
#include "prismo/profiling_timer.h"
#include "prismo/services.h"
#include "prismo/types.h"
#include "prismo/user_configuration.h"

namespace Prismo {

class DxcApi;

class BufferUploader;
class DebuggerPage;
class GameEditorWindow;
class Inspector;
class InspectorDialogs;
class InspectorSlot;
class IdleThread;
class Interpreter;
class PresentPainter;
class PresentThread;
struct PresentSemaphores;
class RasterShaderCache;
class RenderToRAM;
class ShaderLibrary;
class SharedQueueResources;
class TextureCache;
class TextureCacheAdapter;
class CacheTextureTable;
class WorkloadQueue;
class PresentQueue;
class WorkloadRenderer;
class WorkloadThread;
struct RenderWorker;

// Where the emulated console's memory and registers live. Only the fields the
// renderer reads are kept.
struct ConsoleLinks {
    // The window to render into; null makes the renderer create its own.
    SDL_Window* windowHandle = nullptr;
    u8* rdram = nullptr;
    // Every access of the interpreter stays inside [rdram, rdram + rdramSize).
    u32 rdramSize = 0x800000;
    u32* miInterruptRegister = nullptr;
    // status, origin, width, v_intr, v_current, burst, v_sync, h_sync, leap,
    // h_start, v_start, v_burst, x_scale, y_scale.
    u32* viRegisters[14] = {};
    void (*checkInterrupts)() = nullptr;
};

struct ApplicationConfiguration {
    std::string appId = "prismo";
    std::filesystem::path userPath;
    // Replaces userPath with the per-user data folder joined with appId.
    bool useDefaultUserPath = true;
    // Off: the user configuration is never read from or written to a file.
    bool useConfigurationFile = true;
};

// What the host supplies besides the configuration: how a render interface is
// made (the platform's own when empty; tests give a failing one or one with
// validation), the UI framework's hooks, and whether presents wait for vsync.
struct ApplicationHost {
    std::function<std::unique_ptr<grael::RenderInterface>(UserConfiguration::GraphicsAPI)> createInterface;
    // The DXC the raster shader cache compiles with; empty: the platform's.
    std::function<std::unique_ptr<DxcApi>()> createDxc;
    UIHooks hooks;
    bool vsync = true;
    // The UI framework's file picker, for the inspector; empty: every pick is cancelled.
    FileDialogSeam fileDialog;
};

class Application final : public ApplicationWindow::Listener {
public:
    enum class SetupResult : u32 {
        Success = 0,
        DynamicLibrariesNotLoaded = 1,
        GraphicsAPINotSupported = 2,
        GraphicsAPINotInitialized = 3,
        GraphicsDeviceNotFound = 4,
        // The window could not be created or bound, or its swap chain cannot present.
        WindowNotCreated = 5,
        SwapChainNotCreated = 6,
    };

    // Creates the user folder (with its parents) when it is not a directory yet;
    // a failure there throws the standard filesystem error.
    Application(const ConsoleLinks& links, const ApplicationConfiguration& config, ApplicationHost host = {});
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    SetupResult setup(u32 threadId);
    // Stops the queue threads and releases everything but the window and the
    // interpreter's configuration records; only the destructor may follow.
    void end();

    void processDisplayLists(u8* rdram, u32 start, u32 end, bool hle);
    void updateScreen();

    void updateUserConfig(bool discardFramebuffers);
    void updateEnhancementConfig();
    void updateMultisampling();
    void setFullScreen(bool fullScreen);
    bool loadConfiguration();
    bool saveConfiguration();

    bool usesWindowMessageFilter() override;
    bool sdlEventFilter(const SDL_Event& event) override;
    bool windowMessageFilter(u32 message, u64 wParam, s64 lParam) override;
    // 0 to 3: F1 to F4.
    void handleDebugAction(u32 action);
    // The page the inspector's "Debugger" tab draws; kept for the application's
    // lifetime. Set before setup, or between frames on the gfx thread.
    void setDebuggerPage(std::unique_ptr<DebuggerPage> page);

    // The records the glue edits in place before calling the entries above.
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    ApplicationConfiguration appConfig;

    // Why set-up runs on another API than the one the configuration asks for.
    enum class APIFallback { None, NoInterface, NoDevice, DriverWorkaround };

    // Read-only views for the glue, tools and tests.
    UserConfiguration::GraphicsAPI getGraphicsAPI() const { return graphicsAPI; }
    APIFallback getAPIFallback() const { return apiFallback; }
    const UserPaths& getPaths() const { return paths; }
    grael::RenderDevice* getDevice() const { return device.get(); }
    ApplicationWindow* getWindow() const { return appWindow.get(); }
    WorkloadQueue* getWorkloadQueue() const { return workloadQueue.get(); }
    PresentQueue* getPresentQueue() const { return presentQueue.get(); }
    SharedQueueResources* getSharedResources() const { return sharedResources.get(); }
    TextureCache* getTextureCache() const { return textureCache.get(); }
    RasterShaderCache* getRasterShaderCache() const { return rasterShaderCache.get(); }
    Interpreter* getInterpreter() const { return interpreter.get(); }
    IdleThread* getIdleThread() const { return idleThread.get(); }
    const WorkloadThread* getWorkloadThread() const { return workloadThread.get(); }
    u64 presentCount() const;
    // The display's refresh rate as the present thread last measured it; 0
    // before the first measurement or without the queues.
    u32 getDisplayRefreshRate() const;
    // The intervals between display lists and between screen updates (the inspector's graphs).
    const ProfilingTimer& getDisplayListTimer() const { return displayListTimer; }
    const ProfilingTimer& getUpdateScreenTimer() const { return updateScreenTimer; }
    // The inspector while it exists (F1 in developer mode), and its lock.
    InspectorSlot* getInspectorSlot() const { return inspectorSlot.get(); }
    GameEditorWindow* getGameEditorWindow() const { return gameEditorWindow.get(); }
    // The inspector's file pickers; isOpen while one is shown.
    InspectorDialogs* getInspectorDialogs() const { return inspectorDialogs.get(); }
    // A one-shot signal to the inspector that it was opened (read and cleared there).
    std::atomic<bool> inspectorOpened{false};

private:
    // F4 belongs to the debugger's pause while its page is shown.
    bool debuggerOwnsF4();
    SetupResult createDevice();
    SetupResult applyDriverWorkarounds(bool& usesHardwareResolve);
    std::unique_ptr<grael::RenderInterface> makeInterface(UserConfiguration::GraphicsAPI api);
    void stopThreads();
    void joinThreads();
    // Everything but the window, the interface and the device, in end()'s order.
    void releaseRenderer();
    void toggleInspector();
    void makeGameEditorWindow();

    ConsoleLinks consoleLinks;
    ApplicationHost host;
    UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    APIFallback apiFallback = APIFallback::None;
    UserPaths paths;
    u32 threadsAvailable = 1;
    grael::RenderMultisampling multisampling;
    bool uiInitialized = false;
    // Held by the debug keys (the event thread) and by end() while it releases
    // the objects they touch.
    std::mutex debugMutex;

    // Owned, in the order they are made; released in reverse.
    std::unique_ptr<ApplicationWindow> appWindow;
    std::unique_ptr<grael::RenderInterface> renderInterface;
    std::unique_ptr<grael::RenderDevice> device;
    std::unique_ptr<BufferUploader> bufferUploaders[6];
    std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> workloadGraphicsWorker;
    std::unique_ptr<RenderWorker> presentGraphicsWorker;
    // Kept past the swap chain: a present may still wait on them.
    std::unique_ptr<PresentSemaphores> presentSemaphores;
    std::unique_ptr<grael::RenderSwapChain> swapChain;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<RasterShaderCache> rasterShaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<TextureCacheAdapter> textureService;
    std::unique_ptr<CacheTextureTable> textureTable;
    std::unique_ptr<SharedQueueResources> sharedResources;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    std::unique_ptr<PresentQueue> presentQueue;
    // Next to the present queue, and dropped with it.
    std::unique_ptr<InspectorSlot> inspectorSlot;
    std::unique_ptr<InspectorDialogs> inspectorDialogs;
    std::unique_ptr<DebuggerPage> debuggerPage;
    std::unique_ptr<GameEditorWindow> gameEditorWindow;
    // The UI framework's hooks with the inspector drawn over its output.
    UIHooks presentHooks;
    std::atomic<bool> ubershadersOnly{false};
    std::atomic<bool> ubershadersVisible{false};
    std::unique_ptr<PresentPainter> presentPainter;
    std::unique_ptr<WorkloadRenderer> workloadRenderer;
    std::unique_ptr<IdleThread> idleThread;
    std::unique_ptr<WorkloadThread> workloadThread;
    std::unique_ptr<PresentThread> presentThread;
    std::unique_ptr<RenderToRAM> renderToRAM;
    std::unique_ptr<Interpreter> interpreter;

    ProfilingTimer displayListTimer{120};
    ProfilingTimer updateScreenTimer{120};
};

const char* setupResultName(Application::SetupResult result);

} // namespace Prismo
