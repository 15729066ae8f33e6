#include "prismo/app/application.h"

#include <SDL.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include <grael/d3d12_factory.h>
#include <grael/vulkan_interface.h>

#include "app/application_frame_parts.h"
#include "framebuffer_renderer/cache_texture_table.h"
#include "framebuffer_renderer/render_to_ram.h"
#include "inspector_overlay/debugger_page.h"
#include "inspector_overlay/game_editor_window.h"
#include "inspector_overlay/inspector.h"
#include "inspector_overlay/inspector_dialogs.h"
#include "inspector_state/inspector_state.h"
#include "interpreter/state.h"
#include "prismo/app/application_setup.h"
#include "app/idle_thread.h"
#include "app/shared_queue_resources.h"
#include "app/workload_thread.h"
#include "frame/user_configuration_json.h"
#include "gpu/buffer_uploader.h"
#include "gpu/render_worker.h"
#include "platform/log.h"
#include "platform/thread_priority.h"
#include "prismo/interpreter.h"
#include "prismo/records/queues.h"
#include "shaders/multisampling.h"
#include "shaders/shader_library.h"
#include "targets/render_target.h"
#include "prismo/texture/texture_cache.h"
#include "texture/texture_cache_adapter.h"
#include "raster/raster_shader_cache.h"

namespace Prismo {

using GraphicsAPI = UserConfiguration::GraphicsAPI;

const char* setupResultName(Application::SetupResult result) {
    switch (result) {
    case Application::SetupResult::Success: return "Success";
    case Application::SetupResult::DynamicLibrariesNotLoaded: return "DynamicLibrariesNotLoaded";
    case Application::SetupResult::GraphicsAPINotSupported: return "GraphicsAPINotSupported";
    case Application::SetupResult::GraphicsAPINotInitialized: return "GraphicsAPINotInitialized";
    case Application::SetupResult::GraphicsDeviceNotFound: return "GraphicsDeviceNotFound";
    case Application::SetupResult::WindowNotCreated: return "WindowNotCreated";
    case Application::SetupResult::SwapChainNotCreated: return "SwapChainNotCreated";
    }
    return "unknown";
}

Application::Application(const ConsoleLinks& links, const ApplicationConfiguration& config, ApplicationHost givenHost)
    : appConfig(config), consoleLinks(links), host(std::move(givenHost)) {
    threadsAvailable = platform::allowed_processor_count();
    if (appConfig.useDefaultUserPath) appConfig.userPath = getDefaultUserPath(appConfig.appId);
    paths.derive(appConfig.userPath);
    // Throws the filesystem error ("status" or "create_directories") with the path.
    if (!paths.isEmpty() && !std::filesystem::is_directory(paths.userPath))
        std::filesystem::create_directories(paths.userPath);
}

Application::~Application() { end(); }

std::unique_ptr<grael::RenderInterface> Application::makeInterface(GraphicsAPI api) {
    if (host.createInterface) return host.createInterface(api);
    if (api == GraphicsAPI::Vulkan) return grael::CreateVulkanInterface();
    // Null where the platform has no Direct3D 12 library.
    if (api == GraphicsAPI::D3D12) return grael::CreateD3D12Interface();
    return nullptr;
}

Application::SetupResult Application::createDevice() {
    graphicsAPI = UserConfiguration::resolveGraphicsAPI(userConfig.graphicsAPI);
    // A second set-up keeps the interface and the device.
    if (device != nullptr) return SetupResult::Success;
    for (int attempt = 0; attempt < 2; attempt++) {
        if (graphicsAPI == GraphicsAPI::Metal) {
            platform::log_error("Metal is not supported on this platform. Please select a different Graphics API.");
            return SetupResult::GraphicsAPINotSupported;
        }
        if (graphicsAPI != GraphicsAPI::D3D12 && graphicsAPI != GraphicsAPI::Vulkan) {
            platform::log_error("Unknown Graphics API specified in configuration.");
            return SetupResult::GraphicsAPINotSupported;
        }
        renderInterface = makeInterface(graphicsAPI);
        if (renderInterface != nullptr) device = renderInterface->createDevice("");
        if (device != nullptr || attempt == 1) break;
        // An explicit choice falls back too: one that cannot start would leave
        // the player without the settings that change it.
        apiFallback = renderInterface == nullptr ? APIFallback::NoInterface : APIFallback::NoDevice;
        if (graphicsAPI == GraphicsAPI::D3D12) {
            platform::log_error("Unable to initialize a D3D12 device. Falling back to Vulkan.");
            graphicsAPI = GraphicsAPI::Vulkan;
        } else {
            platform::log_error("Unable to initialize a Vulkan device. Falling back to D3D12.");
            graphicsAPI = GraphicsAPI::D3D12;
        }
        renderInterface.reset();
    }
    if (renderInterface == nullptr) {
        platform::log_error("Unable to initialize graphics API.");
        return SetupResult::GraphicsAPINotInitialized;
    }
    if (device == nullptr) {
        platform::log_error("Unable to find compatible graphics device.");
        return SetupResult::GraphicsDeviceNotFound;
    }
    return SetupResult::Success;
}

Application::SetupResult Application::setup(u32 threadId) {
    // The shader-compiler libraries belong to the Direct3D 12 route alone, which
    // is not built here: there is nothing to load.
    if (!loadConfiguration()) saveConfiguration();
    // A second set-up keeps the interface and the device and makes everything
    // else again; what the first one made goes first, threads before the rest.
    releaseRenderer();

    // The window. A window that cannot be made or bound leaves nothing to present to.
    appWindow = std::make_unique<ApplicationWindow>();
    const bool bound = consoleLinks.windowHandle != nullptr
                           ? appWindow->attach(consoleLinks.windowHandle, this, threadId)
                           : appWindow->createOwnWindow("Prismo", this);
    if (!bound) {
        platform::log_error("[Prismo] Unable to set up the window to render into.");
        return SetupResult::WindowNotCreated;
    }
    appWindow->detectRefreshRate();

    const SetupResult deviceResult = createDevice();
    if (deviceResult != SetupResult::Success) return deviceResult;

    grael::RenderDeviceDescription description = device->getDescription();
    grael::RenderDeviceCapabilities capabilities = device->getCapabilities();
    std::printf("Device Name: %s\n", description.name.c_str());
    std::printf("Device Vendor: 0x%X\n", description.vendorId);
    std::printf("Driver Version: 0x%" PRIx64 "\n", static_cast<u64>(description.driverVersion));

    // The driver workarounds concern Direct3D 12 drivers only; on Vulkan, hardware
    // resolve follows the setting.
    bool usesHardwareResolve = hardwareResolveWanted(userConfig.hardwareResolve);
    if (graphicsAPI == GraphicsAPI::D3D12) {
        DriverWorkaroundInput in;
        in.vendorId = description.vendorId;
        in.driverVersion = description.driverVersion;
        in.deviceName = description.name;
        in.explicitAPI = userConfig.graphicsAPI != GraphicsAPI::Automatic;
        in.hardwareResolve = userConfig.hardwareResolve;
        in.internalColorFormat = userConfig.internalColorFormat;
        in.preferHDR = capabilities.preferHDR;
        const DriverWorkarounds workarounds = decideDriverWorkarounds(in);
        usesHardwareResolve = workarounds.usesHardwareResolve;
        if (workarounds.fallBackToVulkan) {
            std::printf("Falling back to Vulkan due to device workaround.\n");
            apiFallback = APIFallback::DriverWorkaround;
            device.reset();
            renderInterface = makeInterface(GraphicsAPI::Vulkan);
            if (renderInterface == nullptr) {
                platform::log_error("Unable to initialize graphics API.");
                return SetupResult::GraphicsAPINotInitialized;
            }
            graphicsAPI = GraphicsAPI::Vulkan;
            device = renderInterface->createDevice("");
            if (device == nullptr) {
                platform::log_error("Unable to find compatible graphics device.");
                return SetupResult::GraphicsDeviceNotFound;
            }
            // The new device's description is not printed again.
            description = device->getDescription();
            capabilities = device->getCapabilities();
        }
    }

    publishGPUDescription(gpuDescriptionText(description.name, description.driverVersion, graphicsAPI));
    publishDescriptorIndexing(capabilities.descriptorIndexing);
    const bool usesHDR = decideUsesHDR(userConfig.internalColorFormat, capabilities.preferHDR);

    if (host.hooks.init) {
        host.hooks.init(renderInterface.get(), device.get());
        uiInitialized = true;
    }

    for (auto& uploader : bufferUploaders) uploader = std::make_unique<BufferUploader>(device.get());
    using grael::RenderCommandListType;
    framebufferGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
    textureDirectWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    textureCopyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
    workloadGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    presentGraphicsWorker =
        std::make_unique<RenderWorker>(device.get(), "Present Graphics", RenderCommandListType::DIRECT);

    grael::RenderSwapChainDesc swapDesc;
    swapDesc.window = appWindow->getWindowHandle();
    swapDesc.format = grael::RenderFormat::B8G8R8A8_UNORM;
    swapDesc.textureCount = swapChainTextureCount(userConfig.displayBuffering);
    swapDesc.presentWaitEnabled = capabilities.presentWait;
    swapDesc.maxFrameLatency = swapChainMaxFrameLatency(capabilities.presentWait, graphicsAPI);
    presentSemaphores = std::make_unique<PresentSemaphores>();
    swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapDesc);
    swapChain->setVsyncEnabled(host.vsync);
    // A minimised window has no images yet and gets them when it is shown again;
    // any other window whose swap chain cannot be made would never show a frame.
    const bool minimised =
        (SDL_GetWindowFlags(appWindow->getWindowHandle()) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
    if (!swapChain->resize() && !minimised) {
        platform::log_error("[Prismo] Unable to create a swap chain for the window.");
        return SetupResult::SwapChainNotCreated;
    }

    const grael::RenderFormat colorFormat = RenderTarget::colorBufferFormat(usesHDR);
    userConfig.antialiasing =
        supportedAntialiasing(userConfig.antialiasing, device->getSampleCountsSupported(colorFormat),
                              device->getSampleCountsSupported(grael::RenderFormat::D32_FLOAT));
    multisampling = multisamplingFor(*device, userConfig.msaaSampleCount(), colorFormat);

    shaderLibrary = std::make_unique<ShaderLibrary>(usesHDR, usesHardwareResolve);
    shaderLibrary->setupCommonShaders(renderInterface.get(), device.get());
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);

    const SetupThreadCounts threads = setupThreadCounts(threadsAvailable);
    rasterShaderCache = std::make_unique<RasterShaderCache>(threads.shaderCompile, threads.ubershader, nullptr,
                                                            host.createDxc ? host.createDxc() : loadPlatformDxc());
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary,
                             multisampling);

    textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                  threads.textureStream, shaderLibrary.get());
    textureCache->setPoolLimit(texturePoolLimit(
        description.dedicatedVideoMemory, description.type == grael::RenderDeviceType::CPU, hostPhysicalMemory()));

    workloadQueue = std::make_unique<WorkloadQueue>();
    presentQueue = std::make_unique<PresentQueue>();
    inspectorSlot = std::make_unique<InspectorSlot>();
    inspectorDialogs = std::make_unique<InspectorDialogs>(host.fileDialog);
    sharedResources = std::make_unique<SharedQueueResources>();
    sharedResources->replaceUserConfig(userConfig, false);
    sharedResources->replaceEmulatorConfig(emulatorConfig);
    sharedResources->replaceEnhancementConfig(enhancementConfig);
    sharedResources->setSwapChainSize(swapChain->getWidth(), swapChain->getHeight());
    sharedResources->setDisplayRefreshRate(appWindow->getRefreshRate(), 0);
    // No queue thread runs yet.
    sharedResources->renderTargetManager.setMultisampling(multisampling);
    sharedResources->renderTargetManager.setUsesHDR(usesHDR);

    ApplicationFrameParts parts;
    parts.device = device.get();
    parts.swapChain = swapChain.get();
    parts.window = appWindow.get();
    parts.workloadWorker = workloadGraphicsWorker.get();
    parts.presentWorker = presentGraphicsWorker.get();
    for (u32 i = 0; i < 3; i++) parts.workloadUploaders[i] = bufferUploaders[3 + i].get();
    parts.workloadQueue = workloadQueue.get();
    parts.presentQueue = presentQueue.get();
    parts.sharedResources = sharedResources.get();
    parts.rasterShaderCache = rasterShaderCache.get();
    parts.textureCache = textureCache.get();
    parts.shaderLibrary = shaderLibrary.get();
    textureService = std::make_unique<TextureCacheAdapter>(*textureCache);
    textureTable = std::make_unique<CacheTextureTable>(*textureCache);
    parts.textureTable = textureTable.get();
    parts.textureLock = textureService.get();
    parts.graphicsAPI = graphicsAPI;
    parts.multisampling = multisampling;
    parts.ubershadersOnly = &ubershadersOnly;
    parts.ubershadersVisible = &ubershadersVisible;
    // Idle work starts off; the workload thread turns it on with the first
    // configuration it takes over.
    IdleThreadSetup idleSetup;
    idleSetup.worker = workloadGraphicsWorker.get();
    idleSetup.shaderLibrary = shaderLibrary.get();
    idleSetup.workMutex = &workloadQueue->idleWorkMutex;
    idleSetup.allowed = description.type != grael::RenderDeviceType::CPU;
    idleThread = std::make_unique<IdleThread>(idleSetup);
    parts.idleThread = idleThread.get();
    workloadRenderer = make_workload_renderer(parts);
    presentPainter = make_present_painter(parts);

    WorkloadThreadSetup workloadSetup;
    workloadSetup.workloadQueue = workloadQueue.get();
    workloadSetup.presentQueue = presentQueue.get();
    workloadSetup.handOff = &sharedResources->counters;
    workloadSetup.display = &sharedResources->display;
    workloadSetup.renderer = workloadRenderer.get();
    workloadSetup.sampleCount = multisampling.sampleCount;
    // Changed only while both threads are idle (updateMultisampling).
    SharedQueueResources* shared = sharedResources.get();
    const auto sampleCount = [shared] { return shared->renderTargetManager.multisampling.sampleCount; };
    workloadSetup.currentSampleCount = sampleCount;
    workloadThread = std::make_unique<WorkloadThread>(workloadSetup);

    PresentThreadSetup presentSetup;
    presentSetup.window = appWindow.get();
    presentSetup.device = device.get();
    presentSetup.swapChain = swapChain.get();
    presentSetup.worker = presentGraphicsWorker.get();
    presentSetup.workloadQueue = workloadQueue.get();
    presentSetup.presentQueue = presentQueue.get();
    presentSetup.handOff = &sharedResources->counters;
    presentSetup.display = &sharedResources->display;
    presentSetup.painter = presentPainter.get();
    // The inspector draws over the UI framework's output.
    presentHooks = host.hooks;
    InspectorSlot* slot = inspectorSlot.get();
    const UIHooks* uiHooks = &host.hooks;
    presentHooks.draw = [uiHooks, slot](grael::RenderCommandList* list, grael::RenderFramebuffer* framebuffer) {
        if (uiHooks->draw) uiHooks->draw(list, framebuffer);
        slot->draw(list);
    };
    presentSetup.hooks = &presentHooks;
    presentSetup.semaphores = presentSemaphores.get();
    presentSetup.sampleCount = sampleCount;
    presentThread = std::make_unique<PresentThread>(presentSetup);

    // The interpreter is made last, once every service it hands work to exists.
    // Its GPU service draws only what render-to-RAM writes back into the
    // console's memory; the workload thread draws what is displayed.
    renderToRAM = std::make_unique<RenderToRAM>(device.get(), *shaderLibrary, rasterShaderCache.get(),
                                                textureService.get(), textureTable.get());
    // Its draws use the shader cache's pipelines, built for this sample count.
    renderToRAM->setMultisampling(multisampling);
    // The game's CPU writes into drawn framebuffers reach the displayed targets
    // through the pools the workload and present threads draw from.
    renderToRAM->setChangePools(workloadQueue.get(), sharedResources->workloadChangePools,
                                &sharedResources->presentChangePool);
    InterpreterDesc desc;
    desc.rdram = consoleLinks.rdram;
    desc.rdramSize = consoleLinks.rdram != nullptr ? consoleLinks.rdramSize : 0;
    desc.miInterrupt = consoleLinks.miInterruptRegister;
    if (consoleLinks.checkInterrupts != nullptr) desc.checkInterrupts = consoleLinks.checkInterrupts;
    desc.services.workloadQueue = workloadQueue.get();
    desc.services.presentQueue = presentQueue.get();
    desc.services.textureCache = textureService.get();
    desc.services.shaderCache = rasterShaderCache.get();
    desc.services.gpu = renderToRAM.get();
    desc.services.emulatorConfig = &emulatorConfig;
    desc.services.enhancementConfig = &enhancementConfig;
    desc.services.userConfig = &userConfig;
    interpreter = std::make_unique<Interpreter>(desc);
    interpreter->state().updateMultisampling();
    makeGameEditorWindow();
    return SetupResult::Success;
}

void Application::makeGameEditorWindow() {
    GameEditorSetup s;
    s.slot = inspectorSlot.get();
    s.inspectorOpened = &inspectorOpened;
    s.userConfig = &userConfig;
    s.emulatorConfig = &emulatorConfig;
    s.enhancementConfig = &enhancementConfig;
    s.shared = sharedResources.get();
    s.device = device.get();
    s.swapChain = swapChain.get();
    s.window = appWindow.get();
    s.shaderLibrary = shaderLibrary.get();
    s.textureCache = textureCache.get();
    s.textureService = textureService.get();
    s.shaderCache = rasterShaderCache.get();
    s.ubershadersOnly = &ubershadersOnly;
    s.ubershadersVisible = &ubershadersVisible;
    State& state = interpreter->state();
    if (presentQueue != nullptr && workloadQueue != nullptr) s.timers = queueFrameTimers(*presentQueue, *workloadQueue);
    const std::vector<GameEditorTimer> own = {
        {"Display List (API)", "Display List (API)", &displayListTimer, false},
        {"Display List (CPU)", "Display List (CPU)", &state.displayListTimer, false},
        {"Update Screen (API)", "Update Screen (API)", &updateScreenTimer, true},
        {"Update Screen (VI Changed)", "Update Screen (VI Changed)", &state.viChangedTimer(), false},
        {"Update Screen (CPU)", "Update Screen (CPU)", &state.screenUpdateTimer(), false},
    };
    s.timers.insert(s.timers.end(), own.begin(), own.end());
    s.updateMultisampling = [this] { updateMultisampling(); };
    s.dialogs = inspectorDialogs.get();
    s.debugger = debuggerPage.get();
    s.inspector = &interpreter->inspector();
    gameEditorWindow = std::make_unique<GameEditorWindow>(std::move(s));
    GameEditorWindow* window = gameEditorWindow.get();
    interpreter->inspector().gameEditorWindow = [window](State& st) { window->draw(st); };
}

void Application::setDebuggerPage(std::unique_ptr<DebuggerPage> page) {
    debuggerPage = std::move(page);
    if (interpreter != nullptr) makeGameEditorWindow();
}

void Application::stopThreads() {
    if (workloadQueue != nullptr && presentQueue != nullptr && sharedResources != nullptr)
        stopQueueThreads(*workloadQueue, *presentQueue, sharedResources->counters);
    if (idleThread != nullptr) idleThread->stop();
    // The loops return at once; the threads' own exits (their stacks and
    // thread-local storage released, tens of milliseconds each on a loaded
    // machine) overlap the release of what they used, and joinThreads waits for them.
    if (presentThread != nullptr) presentThread->waitUntilReturned();
    if (workloadThread != nullptr) workloadThread->waitUntilReturned();
    idleThread.reset();
}

void Application::joinThreads() {
    presentThread.reset();
    workloadThread.reset();
    idleThread.reset();
}

void Application::end() {
    // The end joins threads at idle or low priority, ours (shader builds, texture
    // streams) and the driver's (its shader-cache writer among them): on a loaded
    // machine each could keep it waiting for seconds.
    const platform::WeakerThreadsRaised raised;
    releaseRenderer();
    device.reset();
    renderInterface.reset();
}

void Application::releaseRenderer() {
    // One stop signal for both threads before either is joined, so that neither
    // waits for the other on its way out.
    stopThreads();
    interpreter.reset();
    {
        // The event filter asks the window whether the debugger is shown.
        std::lock_guard<std::mutex> lock(debugMutex);
        gameEditorWindow.reset();
    }
    {
        // A picker still open is waited for: its result would reach the window.
        std::lock_guard<std::mutex> lock(debugMutex);
        inspectorDialogs.reset();
    }
    renderToRAM.reset();
    presentPainter.reset();
    workloadRenderer.reset();
    {
        std::lock_guard<std::mutex> lock(debugMutex);
        // The present thread is gone, so nothing records the inspector any more.
        inspectorSlot.reset();
        workloadQueue.reset();
        presentQueue.reset();
    }
    // The UI goes while the device and the swap chain still exist.
    if (uiInitialized && host.hooks.shutdown) host.hooks.shutdown();
    uiInitialized = false;
    for (auto& uploader : bufferUploaders) uploader.reset();
    sharedResources.reset();
    rasterShaderCache.reset();
    textureTable.reset();
    textureService.reset();
    {
        std::lock_guard<std::mutex> lock(debugMutex);
        textureCache.reset();
    }
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    swapChain.reset();
    workloadGraphicsWorker.reset();
    presentGraphicsWorker.reset();
    presentSemaphores.reset();
    joinThreads();
    shaderLibrary.reset();
}

u32 Application::getDisplayRefreshRate() const {
    return sharedResources != nullptr ? sharedResources->display.displayRefreshRate.load() : 0;
}

u64 Application::presentCount() const { return presentThread != nullptr ? presentThread->presentCount() : 0; }

void Application::processDisplayLists(u8* rdram, u32 start, u32 end, bool hle) {
    // The interpreter reads console RAM through the block it was given at set-up,
    // bounded by its size; the pointer passed here is that same block.
    (void)rdram;
    if (interpreter == nullptr) return;
    State& state = interpreter->state();
    if (state.isPaused()) {
        // The inspector holds the game still: the task ends at once, uninterpreted.
        state.dpInterrupt();
        if (hle) state.spInterrupt();
    } else if (hle) {
        displayListTimer.logAndRestart();
        interpreter->processDisplayLists(start);
        state.spInterrupt();
    } else {
        interpreter->processRDPLists(start, end != 0 ? end : consoleLinks.rdramSize);
    }
    // A save the inspector asked for waits until the workload thread has taken the
    // configuration over; until then it is looked at again after the next list.
    InspectorState& inspector = interpreter->inspector();
    if (inspector.configurationSaveRequested() && sharedResources != nullptr &&
        sharedResources->isUserConfigApplied()) {
        saveConfiguration();
        inspector.clearConfigurationSaveRequest();
    }
}

void Application::updateScreen() {
    if (interpreter == nullptr) return;
    if (appWindow != nullptr) appWindow->installEventFilter();
    updateScreenTimer.logAndRestart();
    u32 r[14] = {};
    for (u32 i = 0; i < 14; i++) r[i] = consoleLinks.viRegisters[i] != nullptr ? *consoleLinks.viRegisters[i] : 0;
    VI vi;
    vi.status = r[0];
    vi.origin = r[1] & 0xFFFFFF;
    vi.width = r[2] & 0xFFF;
    vi.v_intr = r[3] & 0x3FF;
    vi.v_current = r[4] & 0x3FF;
    vi.burst = r[5];
    vi.v_sync = r[6] & 0x3FF;
    vi.h_sync = r[7];
    vi.leap = r[8];
    vi.h_start = r[9];
    vi.v_start = r[10];
    vi.v_burst = r[11];
    vi.x_scale = r[12];
    vi.y_scale = r[13];
    interpreter->updateScreen(vi, false);
}

void Application::updateUserConfig(bool discardFramebuffers) {
    if (sharedResources != nullptr) sharedResources->replaceUserConfig(userConfig, discardFramebuffers);
}

void Application::updateEnhancementConfig() {
    if (sharedResources != nullptr) sharedResources->replaceEnhancementConfig(enhancementConfig);
}

void Application::updateMultisampling() {
    // A device without programmable sample locations still draws with the
    // counts its formats support, at their standard places.
    if (device == nullptr || interpreter == nullptr) return;
    State& state = interpreter->state();
    workloadQueue->waitForWorkloadId(state.workloadId);
    presentQueue->waitForPresentId(state.presentId);
    workloadQueue->waitForIdle();
    presentQueue->waitForIdle();
    rasterShaderCache->clearQueueAndWait();
    rasterShaderCache->destroyShaders();
    const grael::RenderFormat colorFormat =
        RenderTarget::colorBufferFormat(sharedResources->renderTargetManager.usesHDR);
    const u32 requested = userConfig.msaaSampleCount();
    multisampling = multisamplingFor(*device, requested, colorFormat);
    const std::string shortfall =
        multisamplingShortfall(requested, multisampling, device->getCapabilities().sampleLocations);
    if (!shortfall.empty()) platform::log_error("[Prismo] %s", shortfall.c_str());
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary,
                             multisampling);
    sharedResources->counters.skipRemainingBoth();
    // Under the render mutex: the present thread may still hold a target it shows.
    sharedResources->discardRenderTargets(&multisampling);
    workloadRenderer->resetRenderTargets();
    renderToRAM->setMultisampling(multisampling);
    state.updateMultisampling();
    rasterShaderCache->waitForPipelineCreation();
}

void Application::setFullScreen(bool fullScreen) {
    if (appWindow != nullptr) appWindow->setFullScreen(fullScreen);
}

bool Application::loadConfiguration() {
    if (!appConfig.useConfigurationFile || paths.isEmpty()) return false;
    return loadUserConfigurationFile(paths.configurationPath, userConfig);
}

bool Application::saveConfiguration() {
    if (!appConfig.useConfigurationFile || paths.isEmpty()) return false;
    return saveUserConfigurationFile(paths.userPath, paths.configurationPath, userConfig);
}

bool Application::usesWindowMessageFilter() { return userConfig.developerMode.load(); }

bool Application::sdlEventFilter(const SDL_Event& event) {
    // In developer mode the inspector takes its input first, except while one of
    // its pickers is open. Under debugMutex: end() releases the slot under it.
    if (userConfig.developerMode.load()) {
        std::lock_guard<std::mutex> debugLock(debugMutex);
        if (inspectorSlot != nullptr && (inspectorDialogs == nullptr || !inspectorDialogs->isOpen())) {
            std::lock_guard<std::mutex> lock(inspectorSlot->mutex);
            if (inspectorSlot->inspector != nullptr && inspectorSlot->inspector->handleSDLEvent(event)) return true;
        }
    }
    if (event.type != SDL_KEYDOWN) return false;
    const SDL_Scancode key = event.key.keysym.scancode;
    if (key < SDL_SCANCODE_F1 || key > SDL_SCANCODE_F4) return false;
    if (key != SDL_SCANCODE_F4 || !debuggerOwnsF4()) handleDebugAction(static_cast<u32>(key - SDL_SCANCODE_F1));
    return true;
}

bool Application::debuggerOwnsF4() {
    // The debugger's "Pause (F4)" reads F4 through the overlay while its page is
    // shown; switching the replacements as well would take the pack away with
    // every pause.
    if (!userConfig.developerMode.load()) return false;
    std::lock_guard<std::mutex> debugLock(debugMutex);
    if (inspectorSlot == nullptr || gameEditorWindow == nullptr) return false;
    std::lock_guard<std::mutex> lock(inspectorSlot->mutex);
    return inspectorSlot->inspector != nullptr && gameEditorWindow->showsDebugger();
}

bool Application::windowMessageFilter(u32 message, u64 wParam, s64 lParam) {
    (void)lParam;
    constexpr u32 KeyDown = 0x0100; // WM_KEYDOWN
    constexpr u64 F1 = 0x70;        // VK_F1; VK_F2 to VK_F4 follow
    if (message != KeyDown || wParam < F1 || wParam > F1 + 3) return false;
    if (wParam != F1 + 3 || !debuggerOwnsF4()) handleDebugAction(static_cast<u32>(wParam - F1));
    return true;
}

void Application::toggleInspector() {
    // Under debugMutex, so the slot and the device outlive this call.
    if (inspectorSlot == nullptr || device == nullptr || swapChain == nullptr || appWindow == nullptr) return;
    std::unique_ptr<Inspector> closed;
    {
        std::lock_guard<std::mutex> lock(inspectorSlot->mutex);
        if (inspectorSlot->inspector != nullptr) {
            closed = std::move(inspectorSlot->inspector);
        } else {
            inspectorSlot->inspector =
                std::make_unique<Inspector>(device.get(), swapChain.get(), graphicsAPI, appWindow->getWindowHandle());
            if (!paths.isEmpty()) inspectorSlot->inspector->setIniPath(paths.userPath / "prismo-imgui.ini");
            inspectorOpened.store(true);
        }
    }
    if (closed == nullptr) return;
    // A present that recorded the overlay may still run on the GPU: the present
    // thread finishes each request, its GPU work included, under this lock.
    if (presentQueue != nullptr) presentQueue->waitForIdle();
    closed.reset();
}

void Application::handleDebugAction(u32 action) {
    // Runs on the thread that pumps SDL events; end() releases what it touches
    // under the same lock.
    std::lock_guard<std::mutex> lock(debugMutex);
    switch (action) {
    case 0:
        if (!userConfig.developerMode.load()) {
            std::printf("Inspector is not available: developer mode is not enabled in the configuration.\n");
            std::fflush(stdout);
            break;
        }
        toggleInspector();
        break;
    case 1: break; // reserved
    case 2:
        if (presentQueue != nullptr) {
            bool shown = presentQueue->showRAMFramebuffer.load();
            while (!presentQueue->showRAMFramebuffer.compare_exchange_weak(shown, !shown)) {}
        }
        break;
    case 3:
        if (textureCache != nullptr) textureCache->setReplacementsEnabled(!textureCache->replacementsEnabled());
        break;
    default: break;
    }
}

} // namespace Prismo
