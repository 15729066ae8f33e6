// The VI present painter on a real swap chain: what reaches the window, read back
// from the X server, for the RAM image of the earlier frame renderer's scene and
// for a rendered framebuffer, scaled x2 with nearest filtering, with the
// pillarbox bars of a wider window and the F3 switch.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/vi_present_painter.h"
#include "app/rdp_scene.h"
#include "prismo/interpreter.h"
#include "interpreter/display_list_processor.h"
// Last, for Xlib's macros.
#include "app/frame_parts_fixture.h"

namespace Prismo {
namespace {

using namespace std::chrono_literals;
using test::FramePartsTest;
using test::RDPListWriter;

using namespace test::scene;

// A pattern of distinct colours per console pixel, RGBA8.
u32 patternRGB(u32 x, u32 y) { return (x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x * 7 + y * 3) & 0xFF); }

class VIPresentPainterTest : public FramePartsTest {
protected:
    struct Queues {
        WorkloadQueue workloadQueue;
        PresentQueue presentQueue;
        FrameHandOff handOff;
        PresentDisplayState display;
        u64 nextPresentId = 1;
        Queues() { workloadQueue.setProcessedWorkloadId(0); }
        // Publishes a request that shows the 320x240 image at kColor.
        void present(const std::vector<u8>* ramImage = nullptr) {
            PresentRequest& r = presentQueue.current();
            r.vi = test::vi320x240(kColor);
            r.presentId = nextPresentId++;
            r.workloadId = 0;
            r.ramImage.clear();
            if (ramImage != nullptr) r.ramImage = *ramImage;
            presentQueue.advanceCursor();
            presentQueue.waitForPresentId(r.presentId);
        }
    };

    VIPresentPainterSetup painterSetup(Queues& q) {
        VIPresentPainterSetup s;
        s.device = device;
        s.worker = presentWorker.get();
        s.shaderLibrary = library;
        s.presentQueue = &q.presentQueue;
        s.targets = targets.shared();
        s.settings = [this] {
            PresentSettings p;
            p.filtering = u32(UserConfiguration::Filtering::Nearest);
            p.removeBlackBorders = false;
            return p;
        };
        s.showRAMFramebuffer = &showRAM;
        return s;
    }

    // A rendered 320x240 framebuffer at kColor holding the pattern, listed as shown last.
    RenderTarget* makeRenderedFramebuffer() {
        targets.framebufferManager.get(kColor, 2, kW, kH);
        targets.displayCandidates = {kColor};
        RenderTarget* target =
            targets.renderTargetManager.get(RenderTargetKey(kColor, kW, 2, RenderTargetKey::ColorUsage));
        target->resize(worker.get(), kW, kH);
        std::vector<u32> texels(size_t(kW) * kH);
        for (u32 y = 0; y < kH; y++)
            for (u32 x = 0; x < kW; x++) {
                const u32 c = patternRGB(x, y);
                texels[size_t(y) * kW + x] = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
            }
        uploadTexture(target->texture.get(), kW, kH, grael::RenderFormat::R8G8B8A8_UNORM, texels.data());
        return target;
    }

    // Frames of n presents later than `count` (the X server takes the image after the present call).
    bool waitForPresents(PresentThread& thread, u64 count) {
        const bool ok = waitFor([&] { return thread.presentCount() >= count; });
        std::this_thread::sleep_for(30ms);
        return ok;
    }

    OwnedFrameTargets targets;
    std::atomic<bool> showRAM{false};
};

TEST_F(VIPresentPainterTest, TheSceneInRAMIsShownTwiceAsLargeWithNearestFiltering) {
    const std::vector<u8> ram = renderScene(device, *library, *shaders, *this);
    ASSERT_EQ(read16(ram, kColor + (230 * kW + 300) * 2), 0x003Fu); // the blue fill reached RAM
    const std::vector<u8> image(ram.begin() + kColor, ram.begin() + kColor + kW * kH * 2);

    Queues q;
    VIPresentPainter painter(painterSetup(q));
    {
        PresentThread thread(presentSetup(q.workloadQueue, q.presentQueue, q.handOff, q.display, &painter));
        q.present(&image);
        ASSERT_TRUE(waitForPresents(thread, 1));
    }
    EXPECT_TRUE(painter.showedRAMImage());
    const test::WindowImage shown = windowImageWhen([](const test::WindowImage& i) { return i.at(601, 461) != 0; });
    savePNG(shown, "vi_painter_scene_x2");
    ASSERT_EQ(shown.width, 640u);
    u32 wrong = 0, firstX = 0, firstY = 0;
    for (u32 y = 0; y < 480; y++)
        for (u32 x = 0; x < 640; x++) {
            const u32 expected = test::rgbOf5551(read16(ram, kColor + ((y / 2) * kW + x / 2) * 2));
            if (shown.at(x, y) != expected && wrong++ == 0) firstX = x, firstY = y;
        }
    EXPECT_EQ(wrong, 0u) << "first at " << firstX << "," << firstY << ": 0x" << std::hex << shown.at(firstX, firstY);
    // A few pixels of the scene by name: the fill, the nearer green triangle, a checker texel.
    EXPECT_EQ(shown.at(601, 461), 0x0000FFu);
    EXPECT_EQ(shown.at(190, 140), 0x00FF00u);
    EXPECT_EQ(shown.at(409, 49), 0xFF0000u);
}

TEST_F(VIPresentPainterTest, ARenderedFramebufferFillsTheWindowAndAWiderWindowGetsPillarboxBars) {
    Queues q;
    VIPresentPainter painter(painterSetup(q));
    const RenderTarget* target = makeRenderedFramebuffer();
    PresentThread thread(presentSetup(q.workloadQueue, q.presentQueue, q.handOff, q.display, &painter));
    q.present();
    ASSERT_TRUE(waitForPresents(thread, 1));
    EXPECT_EQ(painter.chosenTarget(), target);
    {
        std::lock_guard<std::mutex> lock(targets.framebufferMutex);
        EXPECT_TRUE(targets.framebufferManager.find(kColor)->displayed); // the walk marked it shown
    }
    test::WindowImage shown =
        windowImageWhen([](const test::WindowImage& i) { return i.at(320, 240) == patternRGB(160, 120); });
    savePNG(shown, "vi_painter_rendered_640x480");
    u32 wrong = 0;
    for (u32 y = 0; y < 480; y++)
        for (u32 x = 0; x < 640; x++) wrong += shown.at(x, y) != patternRGB(x / 2, y / 2) ? 1 : 0;
    EXPECT_EQ(wrong, 0u);

    // 800x480: the 4:3 image keeps its height, 640 pixels wide in the middle, black bars of 80 either side.
    SDL_SetWindowSize(window.getWindowHandle(), 800, 480);
    SDL_PumpEvents();
    ASSERT_TRUE(waitFor([&] { return swapChain->needsResize(); }));
    q.present();
    ASSERT_TRUE(waitForPresents(thread, 2));
    EXPECT_EQ(q.display.swapChainWidth.load(), 800u);
    shown = windowImageWhen(
        [](const test::WindowImage& i) { return i.width == 800 && i.at(400, 240) == patternRGB(160, 120); });
    savePNG(shown, "vi_painter_rendered_800x480");
    ASSERT_EQ(shown.width, 800u);
    u32 bars = 0, inside = 0;
    for (u32 y = 0; y < 480; y++)
        for (u32 x = 0; x < 800; x++) {
            if (x < 80 || x >= 720)
                bars += shown.at(x, y) != 0 ? 1 : 0;
            else
                inside += shown.at(x, y) != patternRGB((x - 80) / 2, y / 2) ? 1 : 0;
        }
    EXPECT_EQ(bars, 0u) << "pixels in the bars that are not black";
    EXPECT_EQ(inside, 0u) << "image pixels off";
}

TEST_F(VIPresentPainterTest, TheRAMSwitchShowsTheBytesInRAMOverARenderedFramebuffer) {
    Queues q;
    VIPresentPainter painter(painterSetup(q));
    makeRenderedFramebuffer();
    // RAM holds plain red (RGBA5551 0xF801) where a rendered image exists.
    std::vector<u8> red(kW * kH * 2);
    for (u32 i = 0; i < kW * kH; i++) write16(red, i * 2, 0xF801);
    showRAM = true;
    PresentThread thread(presentSetup(q.workloadQueue, q.presentQueue, q.handOff, q.display, &painter));
    q.present(&red);
    ASSERT_TRUE(waitForPresents(thread, 1));
    EXPECT_TRUE(painter.showedRAMImage());
    const test::WindowImage shown = windowImage();
    EXPECT_EQ(shown.at(10, 10), 0xFF0000u);
    EXPECT_EQ(shown.at(630, 470), 0xFF0000u);

    // Switched back, the rendered image returns.
    showRAM = false;
    q.present(&red);
    ASSERT_TRUE(waitForPresents(thread, 2));
    EXPECT_FALSE(painter.showedRAMImage());
    EXPECT_EQ(windowImage().at(21, 41), patternRGB(10, 20));
}

// A minimised window has no swap-chain images to draw into: its requests are
// skipped, but their ids are still published (the game would wait on them
// otherwise) and their display frames count as presented.
TEST_F(VIPresentPainterTest, AMinimisedWindowSkipsRequestsButPublishesTheirIds) {
    Queues q;
    VIPresentPainter painter(painterSetup(q));
    makeRenderedFramebuffer();
    PresentThread thread(presentSetup(q.workloadQueue, q.presentQueue, q.handOff, q.display, &painter));
    q.present();
    ASSERT_TRUE(waitForPresents(thread, 1));
    ASSERT_TRUE(setMinimised(true)) << "the window was not reported minimised";
    ASSERT_TRUE(q.handOff.beginGameFrame(true, true, 2));
    const u32 index = q.handOff.currentIndex();
    for (int i = 0; i < 3; i++) q.present(); // each returns once its id is published
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(thread.presentCount(), 1u);
    EXPECT_EQ(q.handOff.record(index).presented, 2u);

    ASSERT_TRUE(setMinimised(false));
    q.present();
    EXPECT_TRUE(waitForPresents(thread, 2));
}

} // namespace
} // namespace Prismo
