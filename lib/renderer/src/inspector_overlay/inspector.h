#pragma once
// The renderer's developer overlay: one Dear ImGui context bound to the
// renderer's device and swap chain through ImGui's SDL2 and Vulkan back ends.
// It owns no window. Its windows are built on the gfx thread once per submitted
// frame (newFrame, the windows, endFrame); the present thread records the draw
// data into the command list that presents the frame, over the video-interface
// output and the user interface (draw).
//
// Threads: the application makes and destroys it on the thread that delivers
// the F1 key, and every use from any thread happens under InspectorSlot::mutex.
// frameMutex adds the inspector's own guarantee that draw never records a frame
// that is still being built. Lock order: InspectorSlot::mutex, then frameMutex.
#include <filesystem>
#include <memory>
#include <mutex>

#include <SDL.h>
#include <grael/render_interface.h>
#include <vulkan/vulkan_core.h>

#include "prismo/user_configuration.h"

struct ImDrawList;

namespace Prismo {

class InspectorD3D12;

class DebugDrawContext;

class Inspector {
public:
    // Builds the ImGui context and both back ends. Back-end failures surface only
    // through the Vulkan result message on standard error.
    Inspector(grael::RenderDevice* device, grael::RenderSwapChain* swapChain,
              UserConfiguration::GraphicsAPI graphicsAPI, SDL_Window* sdlWindow);
    ~Inspector();
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    // The layout file. Kept in one process-wide string, which outlives every
    // ImGui context that points at it.
    void setIniPath(const std::filesystem::path& path);

    // The gfx thread. newFrame locks frameMutex and endFrame unlocks it.
    void newFrame();
    void endFrame();

    // The present thread: `list` is recording with the swap-chain image about to be
    // presented as its framebuffer. Records nothing before a frame was finished.
    void draw(grael::RenderCommandList* list);

    // The event thread. True when ImGui wants the event for itself: its mouse
    // request for mouse events, its keyboard request for key events; every other
    // event is never claimed.
    bool handleSDLEvent(const SDL_Event& event);
    // The Win32 message hook of the other platform; no such window exists here.
    bool handleWindowMessage(u32 message, u64 wParam, s64 lParam);

    UserConfiguration::GraphicsAPI getGraphicsAPI() const { return graphicsAPI; }
    grael::RenderDevice* getDevice() const { return device; }
    grael::RenderSwapChain* getSwapChain() const { return swapChain; }
    // How many ImGui draw lists the last finished frame produced (tests).
    int lastDrawListCount() const { return drawListCount; }

    static const std::string& iniPath();

private:
    struct VulkanResources {
        VkDevice device = VK_NULL_HANDLE;
        VkRenderPass renderPass = VK_NULL_HANDLE;
        VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
        bool backendReady = false;
        bool fontsUploaded = false;
        bool fontUploadPending = false;
    };

    grael::RenderDevice* device = nullptr;
    grael::RenderSwapChain* swapChain = nullptr;
    UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    SDL_Window* sdlWindow = nullptr;
    // The other platform's font descriptor set has no counterpart: ImGui's Vulkan
    // back end owns its font descriptor and takes it from vulkanResources' pool.
    std::unique_ptr<VulkanResources> vulkanResources;
    std::unique_ptr<InspectorD3D12> d3d12;
    bool platformReady = false;
    int drawListCount = 0;
    std::mutex frameMutex;
};

// Draws the debug-draw context's lists of the frame into an ImGui draw list:
// x and y are pixels of the display, the fifth word is the colour (ImGui's
// packing). Triangles and lines as they are, points as 3-pixel squares.
void drawDebugDrawLists(const DebugDrawContext& context, ImDrawList& out);

// Where the inspector lives while it exists. The application keeps one next to
// the present queue and drops it with that queue.
class InspectorSlot {
public:
    InspectorSlot() = default;
    InspectorSlot(const InspectorSlot&) = delete;
    InspectorSlot& operator=(const InspectorSlot&) = delete;

    // The present thread, once per present.
    void draw(grael::RenderCommandList* list) {
        std::lock_guard<std::mutex> lock(mutex);
        if (inspector != nullptr) inspector->draw(list);
    }

    std::mutex mutex;
    std::unique_ptr<Inspector> inspector; // guarded by mutex
};

} // namespace Prismo
