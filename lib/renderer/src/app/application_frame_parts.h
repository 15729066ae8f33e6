#pragma once
// The two parts of a frame that the application hands its queue threads: the
// workload renderer (matching, interpolation and drawing of each game frame) and
// the present painter (what one presented frame shows). The application creates
// them here from what it owns, after the caches and queues and before the threads.
#include <atomic>
#include <memory>

#include <grael/render_interface.h>

#include "app/present_thread.h"
#include "app/workload_thread.h"
#include "prismo/user_configuration.h"

namespace Prismo {

class ApplicationWindow;
class IdleThread;
class BufferUploader;
class RasterShaderCache;
class ShaderLibrary;
class SharedQueueResources;
class TextureCache;
class TextureService;
class DrawTextureTable;
struct RenderWorker;

struct ApplicationFrameParts {
    grael::RenderDevice* device = nullptr;
    grael::RenderSwapChain* swapChain = nullptr;
    ApplicationWindow* window = nullptr;
    RenderWorker* workloadWorker = nullptr;
    RenderWorker* presentWorker = nullptr;
    BufferUploader* workloadUploaders[3] = {};
    WorkloadQueue* workloadQueue = nullptr;
    PresentQueue* presentQueue = nullptr;
    SharedQueueResources* sharedResources = nullptr;
    RasterShaderCache* rasterShaderCache = nullptr;
    TextureCache* textureCache = nullptr;
    DrawTextureTable* textureTable = nullptr; // the cache's slots, as the frame's draws sample them
    TextureService* textureLock = nullptr;    // the cache's frame lock
    ShaderLibrary* shaderLibrary = nullptr;
    IdleThread* idleThread = nullptr;
    UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    grael::RenderMultisampling multisampling;
    // The inspector's "Ubershaders Only" and "Ubershaders Visible" switches; null: off.
    const std::atomic<bool>* ubershadersOnly = nullptr;
    const std::atomic<bool>* ubershadersVisible = nullptr;
};

std::unique_ptr<WorkloadRenderer> make_workload_renderer(const ApplicationFrameParts& parts);
std::unique_ptr<PresentPainter> make_present_painter(const ApplicationFrameParts& parts);

} // namespace Prismo
