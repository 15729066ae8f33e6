#include "inspector_overlay/inspector.h"

#include <string>

#include <grael/vulkan_interface.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>

#include "inspector/debug_draw.h"
#include "inspector_overlay/inspector_d3d12.h"
#include "platform/log.h"

namespace Prismo {

namespace {

// ImGui's ini file name points into this string, so it lives as long as the process.
std::string& processIniPath() {
    static std::string path;
    return path;
}

PFN_vkVoidFunction loadVulkanFunction(const char* name, void* userData) {
    const auto* handles = static_cast<const grael::VulkanNativeHandles*>(userData);
    return handles->getInstanceProcAddr(handles->instance, name);
}

void checkVulkanResult(VkResult result) {
    if (result == VK_SUCCESS) return;
    KVN_LOG_ERROR_ONCE("ImGui Vulkan Backend failed with error code 0x%X.", static_cast<unsigned>(result));
}

} // namespace

const std::string& Inspector::iniPath() { return processIniPath(); }

Inspector::Inspector(grael::RenderDevice* device, grael::RenderSwapChain* swapChain,
                     UserConfiguration::GraphicsAPI graphicsAPI, SDL_Window* sdlWindow)
    : device(device), swapChain(swapChain), graphicsAPI(graphicsAPI), sdlWindow(sdlWindow) {
    // The check of the headers against the library this build links (1.86).
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // There is no plot library: the frame-time plots are drawn with ImGui itself.
    ImGui::StyleColorsDark();

    // The SDL2 back end without a renderer of its own. Without an SDL window the
    // other platform would bind its Win32 back end to the swap chain's window;
    // that platform is not built here.
    if (sdlWindow != nullptr) {
        platformReady = graphicsAPI == UserConfiguration::GraphicsAPI::D3D12 ? ImGui_ImplSDL2_InitForD3D(sdlWindow)
                                                                              : ImGui_ImplSDL2_InitForVulkan(sdlWindow);
    }

    // On Direct3D 12 the font descriptor is one of the device's shader-visible heap.
    if (graphicsAPI == UserConfiguration::GraphicsAPI::D3D12) {
        d3d12 = InspectorD3D12::create(device, swapChain);
        return;
    }
    if (graphicsAPI != UserConfiguration::GraphicsAPI::Vulkan) return;
    grael::VulkanNativeHandles handles;
    if (!grael::getNativeHandles(device, swapChain, &handles)) return;
    if (!ImGui_ImplVulkan_LoadFunctions(loadVulkanFunction, &handles)) return;

    vulkanResources = std::make_unique<VulkanResources>();
    VulkanResources& vr = *vulkanResources;
    vr.device = handles.device;
    // Loaded and stored in the colour-attachment layout: the overlay draws over the image.
    vr.renderPass = grael::createRenderPass(device, &handles.swapChainFormat, 1, VK_FORMAT_UNDEFINED, 1);
    const VkDescriptorPoolSize poolSize = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    VkDescriptorPoolCreateInfo poolInfo = {};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    const auto createPool = reinterpret_cast<PFN_vkCreateDescriptorPool>(
        handles.getInstanceProcAddr(handles.instance, "vkCreateDescriptorPool"));
    if (createPool == nullptr || createPool(vr.device, &poolInfo, nullptr, &vr.descriptorPool) != VK_SUCCESS)
        vr.descriptorPool = VK_NULL_HANDLE;
    if (vr.renderPass == VK_NULL_HANDLE || vr.descriptorPool == VK_NULL_HANDLE) return;

    ImGui_ImplVulkan_InitInfo info = {};
    info.Instance = handles.instance;
    info.PhysicalDevice = handles.physicalDevice;
    info.Device = handles.device;
    info.QueueFamily = handles.queueFamily;
    info.Queue = handles.queue;
    info.DescriptorPool = vr.descriptorPool;
    info.MinImageCount = 2;
    info.ImageCount = 2;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.CheckVkResultFn = checkVulkanResult;
    vr.backendReady = ImGui_ImplVulkan_Init(&info, vr.renderPass);
}

Inspector::~Inspector() {
    d3d12.reset();
    if (vulkanResources != nullptr) {
        VulkanResources& vr = *vulkanResources;
        if (vr.backendReady) ImGui_ImplVulkan_Shutdown();
        if (vr.renderPass != VK_NULL_HANDLE) grael::destroyRenderPass(device, vr.renderPass);
        if (vr.descriptorPool != VK_NULL_HANDLE) {
            grael::VulkanNativeHandles handles;
            if (grael::getNativeHandles(device, swapChain, &handles)) {
                const auto destroyPool = reinterpret_cast<PFN_vkDestroyDescriptorPool>(
                    handles.getInstanceProcAddr(handles.instance, "vkDestroyDescriptorPool"));
                if (destroyPool != nullptr) destroyPool(vr.device, vr.descriptorPool, nullptr);
            }
        }
        vulkanResources.reset();
    }
    if (platformReady) ImGui_ImplSDL2_Shutdown();
    // Writes the layout file.
    ImGui::DestroyContext();
}

void Inspector::setIniPath(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    processIniPath().assign(utf8.begin(), utf8.end());
    ImGui::GetIO().IniFilename = processIniPath().c_str();
}

void Inspector::newFrame() {
    frameMutex.lock();
    if (platformReady) {
        ImGui_ImplSDL2_NewFrame();
    } else {
        // No platform back end: the display is the swap chain (without one, a
        // display of its usual size, so that windows can be laid out).
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = swapChain != nullptr ? ImVec2(static_cast<float>(swapChain->getWidth()),
                                                       static_cast<float>(swapChain->getHeight()))
                                              : ImVec2(1280.0f, 720.0f);
        io.DeltaTime = 1.0f / 60.0f;
    }
    if (vulkanResources != nullptr && vulkanResources->backendReady) ImGui_ImplVulkan_NewFrame();
    if (d3d12 != nullptr) d3d12->newFrame();
    // ImGui builds its font atlas once; the Vulkan texture of it is uploaded by the
    // first draw on the present thread.
    ImGuiIO& io = ImGui::GetIO();
    if (!io.Fonts->IsBuilt()) io.Fonts->Build();
    ImGui::NewFrame();
    debugDrawNewFrame(currentDebugDrawContext());
}

void Inspector::endFrame() {
    DebugDrawContext& context = currentDebugDrawContext();
    debugDrawEndFrame(context);
    drawDebugDrawLists(context, *ImGui::GetBackgroundDrawList());
    ImGui::Render();
    drawListCount = ImGui::GetDrawData() != nullptr ? ImGui::GetDrawData()->CmdListsCount : 0;
    frameMutex.unlock();
}

void Inspector::draw(grael::RenderCommandList* list) {
    std::lock_guard<std::mutex> lock(frameMutex);
    ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || !data->Valid) return;
    if (d3d12 != nullptr) {
        d3d12->draw(data, list);
        return;
    }
    if (vulkanResources == nullptr || !vulkanResources->backendReady) return;
    VulkanResources& vr = *vulkanResources;
    if (vr.fontUploadPending) {
        // The list that recorded the upload was executed and waited for.
        ImGui_ImplVulkan_DestroyFontUploadObjects();
        vr.fontUploadPending = false;
    }
    if (!vr.fontsUploaded) {
        // The font texture is copied outside the render pass, in the same list.
        const VkCommandBuffer upload = grael::beginNativeCommands(list, false);
        if (upload == VK_NULL_HANDLE) return;
        vr.fontsUploaded = ImGui_ImplVulkan_CreateFontsTexture(upload);
        vr.fontUploadPending = vr.fontsUploaded;
        if (!vr.fontsUploaded) return;
    }
    const VkCommandBuffer commands = grael::beginNativeCommands(list, true);
    if (commands == VK_NULL_HANDLE) return;
    ImGui_ImplVulkan_RenderDrawData(data, commands);
}

bool Inspector::handleSDLEvent(const SDL_Event& event) {
    if (!ImGui_ImplSDL2_ProcessEvent(&event)) return false;
    const ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return io.WantCaptureKeyboard;
    default: return false;
    }
}

bool Inspector::handleWindowMessage(u32 message, u64 wParam, s64 lParam) {
    (void)message;
    (void)wParam;
    (void)lParam;
    return false;
}

void drawDebugDrawLists(const DebugDrawContext& context, ImDrawList& out) {
    for (const DebugDrawList& list : context.drawLists()) {
        const DebugDrawVertex* v = list.first;
        switch (list.kind) {
        case DebugDrawKind::Triangles:
            for (u32 i = 0; i + 2 < list.vertexCount; i += 3)
                out.AddTriangleFilled(ImVec2(v[i].x, v[i].y), ImVec2(v[i + 1].x, v[i + 1].y),
                                      ImVec2(v[i + 2].x, v[i + 2].y), v[i].word);
            break;
        case DebugDrawKind::Lines:
            for (u32 i = 0; i + 1 < list.vertexCount; i += 2)
                out.AddLine(ImVec2(v[i].x, v[i].y), ImVec2(v[i + 1].x, v[i + 1].y), v[i].word);
            break;
        case DebugDrawKind::Points:
            for (u32 i = 0; i < list.vertexCount; i++)
                out.AddRectFilled(ImVec2(v[i].x - 1.5f, v[i].y - 1.5f), ImVec2(v[i].x + 1.5f, v[i].y + 1.5f),
                                  v[i].word);
            break;
        }
    }
}

} // namespace Prismo
