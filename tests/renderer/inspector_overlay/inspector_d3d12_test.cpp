// The inspector's overlay on Direct3D 12: ImGui's Direct3D 12 back end from Debian's sources,
// initialised on the stand-in device's shader-visible heap, draws its windows into a list of
// the back end's over a swap-chain texture; the stand-in sees no misuse.
#include "inspector_overlay/inspector.h"

#include "d3d12/standin.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <SDL.h>

namespace Prismo {
namespace {

using grael::standin::WorkRecord;

TEST(InspectorOnDirect3D12, DrawsItsWindowsIntoTheSwapChainTexture) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("inspector", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    {
        grael::standin::Platform platform;
        const grael::D3D12EntryPoints entryPoints = platform.entryPoints();
        auto iface = grael::CreateD3D12Interface({}, &entryPoints);
        ASSERT_NE(iface, nullptr);
        auto device = iface->createDevice("");
        auto queue = device->createCommandQueue(grael::RenderCommandListType::DIRECT);
        auto list = queue->createCommandList();
        auto fence = device->createCommandFence();
        auto chain = queue->createSwapChain({window, grael::RenderFormat::B8G8R8A8_UNORM, 2, false, 1});
        {
            Inspector inspector(device.get(), chain.get(), UserConfiguration::GraphicsAPI::D3D12, nullptr);
            // A new window shows from its second frame; the first makes the back end's
            // objects and its font texture.
            for (int frame = 0; frame < 2; frame++) {
                inspector.newFrame();
                ImGui::Begin("Game editor");
                ImGui::Text("Graphics API: D3D12");
                ImGui::End();
                inspector.endFrame();
            }
            EXPECT_GT(inspector.lastDrawListCount(), 0);

            uint32_t index = 0;
            ASSERT_TRUE(chain->acquireTexture(nullptr, &index));
            grael::RenderTexture* back = chain->getTexture(index);
            const grael::RenderTexture* colors[] = {back};
            grael::RenderFramebufferDesc fb;
            fb.colorAttachments = colors;
            fb.colorAttachmentsCount = 1;
            auto framebuffer = device->createFramebuffer(fb);
            list->begin();
            grael::RenderTextureBarrier toColor{back, grael::RenderTextureLayout::COLOR_WRITE};
            list->barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
            list->setFramebuffer(framebuffer.get());
            inspector.draw(list.get());
            grael::RenderTextureBarrier toPresent{back, grael::RenderTextureLayout::PRESENT};
            list->barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
            list->end();
            const grael::RenderCommandList* lists[] = {list.get()};
            queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
            queue->waitForCommandFence(fence.get());
        }
        int indexedDraws = 0;
        for (const WorkRecord& w : platform.work) indexedDraws += w.kind == WorkRecord::DRAW_INDEXED;
        EXPECT_GT(indexedDraws, 0); // the window's triangles, with ImGui's own pipeline
        for (const std::string& r : platform.takeReports()) ADD_FAILURE() << "Direct3D 12 stand-in: " << r;
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
} // namespace Prismo
