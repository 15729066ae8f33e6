// The swap chain on a real window. SDL's offscreen driver gives no Vulkan surface, so
// these tests need an X display (for example Xvfb through xvfb-run) and skip without one.
#include "vulkan_fixture.h"

#include "vulkan/vulkan_swap_chain.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace grael::test {
namespace {

class RhiSwapChainTest : public RhiVulkanTest {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        // The suite's default driver is the offscreen one, which has no Vulkan surfaces.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video: " << SDL_GetError();
        window = SDL_CreateWindow("grael swap chain", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 128, 96,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
        if (window == nullptr) GTEST_SKIP() << "SDL window: " << SDL_GetError();
        RhiVulkanTest::SetUp();
    }
    void TearDown() override {
        semaphores.clear();
        if (device) RhiVulkanTest::TearDown();
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_Quit();
    }

    // Acquires, clears the texture to `color`, and presents; returns the texture index.
    uint32_t clearAndPresent(RenderSwapChain& chain, RenderColor color) {
        // A present may still wait on its semaphore after the fence; they live until the
        // swap chain is gone (its destruction waits for the queue).
        auto* acquired = semaphores.emplace_back(device->createCommandSemaphore()).get();
        auto* rendered = semaphores.emplace_back(device->createCommandSemaphore()).get();
        uint32_t index = ~0u;
        EXPECT_TRUE(chain.acquireTexture(acquired, &index));
        EXPECT_LT(index, chain.getTextureCount());
        RenderTexture* texture = chain.getTexture(index);
        const RenderTexture* colors[] = {texture};
        RenderFramebufferDesc fbDesc;
        fbDesc.colorAttachments = colors;
        fbDesc.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(fbDesc);
        EXPECT_EQ(framebuffer->getWidth(), chain.getWidth());
        list->begin();
        RenderTextureBarrier toColor{texture, RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, color);
        RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        RenderCommandSemaphore* waits[] = {acquired};
        RenderCommandSemaphore* signals[] = {rendered};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        EXPECT_TRUE(chain.present(index, signals, 1));
        queue->waitForCommandFence(fence.get());
        return index;
    }

    SDL_Window* window = nullptr;
    std::vector<std::unique_ptr<RenderCommandSemaphore>> semaphores;
};

TEST_F(RhiSwapChainTest, AcquiresClearsPresentsAndSurvivesAResize) {
    RenderSwapChainDesc desc{window, RenderFormat::B8G8R8A8_UNORM, 3, false, 2};
    auto chain = queue->createSwapChain(desc);
    EXPECT_TRUE(chain->isEmpty());
    EXPECT_TRUE(chain->needsResize());
    EXPECT_TRUE(chain->isVsyncEnabled());
    EXPECT_EQ(chain->getWindow(), window);
    ASSERT_TRUE(chain->resize());
    EXPECT_FALSE(chain->isEmpty());
    EXPECT_FALSE(chain->needsResize());
    EXPECT_EQ(chain->getWidth(), 128u);
    EXPECT_EQ(chain->getHeight(), 96u);
    EXPECT_GE(chain->getTextureCount(), 3u);
    clearAndPresent(*chain, {1, 0, 0, 1});
    clearAndPresent(*chain, {0, 1, 0, 1});

    SDL_SetWindowSize(window, 200, 150);
    for (int i = 0; i < 200 && !chain->needsResize(); i++) {
        SDL_PumpEvents();
        SDL_Delay(5);
    }
    ASSERT_TRUE(chain->needsResize());
    ASSERT_TRUE(chain->resize());
    // The old swap chain was retired by the rebuild; nothing refers to it any more.
    EXPECT_EQ(static_cast<VulkanSwapChain*>(chain.get())->createInfo.oldSwapchain, VK_NULL_HANDLE);
    EXPECT_EQ(chain->getWidth(), 200u);
    EXPECT_EQ(chain->getHeight(), 150u);
    clearAndPresent(*chain, {0, 0, 1, 1});
    EXPECT_EQ(chain->getRefreshRate(), 0u); // the device reports no display timing
}

TEST_F(RhiSwapChainTest, VsyncChangesWaitForTheNextResize) {
    auto chain = queue->createSwapChain({window, RenderFormat::B8G8R8A8_UNORM, 2, false, 1});
    ASSERT_TRUE(chain->resize());
    chain->setVsyncEnabled(false);
    // Without the immediate mode the choice stays FIFO and nothing needs rebuilding.
    const bool changed = chain->needsResize();
    EXPECT_TRUE(chain->isVsyncEnabled());
    if (changed) {
        ASSERT_TRUE(chain->resize());
        EXPECT_FALSE(chain->isVsyncEnabled());
        EXPECT_FALSE(chain->needsResize());
    }
    clearAndPresent(*chain, {1, 1, 1, 1});
}

// Presents while another thread submits to the same device queue, as the present
// and workload threads do: each image is drawn, its fence waited for, then
// presented; meanwhile the other thread clears a texture of its own and waits.
// The queue's submissions are ordered by its lock, each present by its semaphore:
// the synchronisation checks must see nothing wrong. (The installed layer lost
// fence waits that the other thread's submissions straddled, and reported each
// present's layout change as unordered.)
TEST_F(RhiSwapChainTest, PresentsWhileAnotherThreadSubmitsToTheSameQueue) {
    auto chain = queue->createSwapChain({window, RenderFormat::B8G8R8A8_UNORM, 3, false, 0});
    ASSERT_TRUE(chain->resize());
    chain->setVsyncEnabled(false);
    if (chain->needsResize()) {
        ASSERT_TRUE(chain->resize());
    }
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
    std::vector<std::unique_ptr<RenderCommandSemaphore>> rendered;
    for (uint32_t i = 0; i < chain->getTextureCount(); i++) {
        const RenderTexture* colors[] = {chain->getTexture(i)};
        RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        framebuffers.push_back(device->createFramebuffer(desc));
        rendered.push_back(device->createCommandSemaphore());
    }
    auto acquired = device->createCommandSemaphore();

    auto otherQueue = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto otherList = otherQueue->createCommandList();
    auto otherFence = device->createCommandFence();
    auto target = makeTexture2D(64, 64, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    const RenderTexture* targetColors[] = {target.get()};
    RenderFramebufferDesc targetDesc;
    targetDesc.colorAttachments = targetColors;
    targetDesc.colorAttachmentsCount = 1;
    auto targetFramebuffer = device->createFramebuffer(targetDesc);
    std::atomic<bool> done{false};
    std::atomic<int> otherSubmissions{0};
    std::thread other([&] {
        while (!done) {
            submitAndWait(*otherQueue, *otherList, *otherFence, [&](RenderCommandList& cl) {
                RenderTextureBarrier toColor{target.get(), RenderTextureLayout::COLOR_WRITE};
                cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
                cl.setFramebuffer(targetFramebuffer.get());
                cl.clearColor(0, {0, 0, 1, 1});
            });
            otherSubmissions++;
        }
    });

    for (int frame = 0; frame < 200; frame++) {
        uint32_t index = 0;
        ASSERT_TRUE(chain->acquireTexture(acquired.get(), &index));
        RenderTexture* texture = chain->getTexture(index);
        list->begin();
        RenderTextureBarrier toColor{texture, RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list->setFramebuffer(framebuffers[index].get());
        list->clearColor(0, {float(frame % 2), 0, 0, 1});
        RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {rendered[index].get()};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        queue->waitForCommandFence(fence.get());
        ASSERT_TRUE(chain->present(index, signals, 1));
    }
    done = true;
    other.join();
    EXPECT_GT(otherSubmissions.load(), 0);
    // A present may still wait on its semaphore: the swap chain goes first (its
    // destruction waits for the queue).
    framebuffers.clear();
    chain.reset();
}

} // namespace
} // namespace grael::test
