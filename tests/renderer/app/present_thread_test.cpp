// The present thread on a real swap chain: an X display (xvfb-run) with SDL's x11
// driver, lavapipe with the validation layer. Presented pixels are read back from
// the X server, so what is checked is what reached the window.
#include "app/present_thread.h"

#include "prismo/app/application_window.h"
#include "gpu/render_worker.h"
#include "vulkan_fixture.h"
#include "app/x11_video.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace Prismo {
namespace {

using namespace std::chrono_literals;

struct NullListener : ApplicationWindow::Listener {
    bool usesWindowMessageFilter() override { return false; }
    bool sdlEventFilter(const SDL_Event&) override { return false; }
    bool windowMessageFilter(u32, u64, s64) override { return false; }
};

// Fills the left part of the frame with one colour per display frame, so that
// the window tells which frame was shown last.
struct StripePainter : PresentPainter {
    bool interpolated = false;
    std::atomic<int> draws{0};
    static grael::RenderColor colorOf(u32 frame) {
        return frame == 0 ? grael::RenderColor{1.0f, 0.0f, 0.0f, 1.0f} : grael::RenderColor{0.0f, 1.0f, 0.0f, 1.0f};
    }
    u32 frameCount(const PresentRequest&, const InterpolationCounters& counters) override {
        return interpolated ? counters.total : 1;
    }
    void draw(grael::RenderCommandList* list, grael::RenderFramebuffer* framebuffer, const PresentRequest&, u32 frame,
              u32) override {
        const grael::RenderRect left{0, 0, static_cast<s32>(framebuffer->getWidth() / 2),
                                     static_cast<s32>(framebuffer->getHeight())};
        list->clearColor(0, colorOf(frame), &left, 1);
        draws++;
    }
};

// Everything a present thread runs on, fresh for each start: a stopped queue
// stays stopped.
struct Queues {
    WorkloadQueue workloadQueue;
    PresentQueue presentQueue;
    FrameHandOff handOff;
    PresentDisplayState display;
    Queues() { workloadQueue.setProcessedWorkloadId(0); }
    void publish(u64 presentId, u64 workloadId) {
        PresentRequest& r = presentQueue.current();
        r.presentId = presentId;
        r.workloadId = workloadId;
        presentQueue.advanceCursor();
    }
};

class PresentThreadTest : public grael::test::RhiVulkanTest {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        std::string error;
        if (!test::initX11Video(error)) GTEST_SKIP() << "SDL video: " << error;
        ASSERT_TRUE(window.createOwnWindow("Prismo", &listener));
        SDL_SetWindowSize(window.getWindowHandle(), 160, 120);
        SDL_PumpEvents();
        RhiVulkanTest::SetUp();
        if (device == nullptr) return;
        worker = std::make_unique<RenderWorker>(device, "Present Graphics", grael::RenderCommandListType::DIRECT);
        grael::RenderSwapChainDesc desc{window.getWindowHandle(), grael::RenderFormat::B8G8R8A8_UNORM, 3, false, 0};
        swapChain = worker->commandQueue->createSwapChain(desc);
        ASSERT_NE(swapChain, nullptr);
        swapChain->setVsyncEnabled(false);
    }
    void TearDown() override {
        swapChain.reset();
        semaphores = PresentSemaphores{};
        worker.reset();
        if (device != nullptr) RhiVulkanTest::TearDown();
        SDL_Quit();
    }

    PresentThreadSetup setupFor(Queues& q, PresentPainter* painter) {
        PresentThreadSetup s;
        s.window = &window;
        s.device = device;
        s.swapChain = swapChain.get();
        s.worker = worker.get();
        s.workloadQueue = &q.workloadQueue;
        s.presentQueue = &q.presentQueue;
        s.handOff = &q.handOff;
        s.display = &q.display;
        s.painter = painter;
        s.hooks = &hooks;
        s.semaphores = &semaphores;
        return s;
    }

    static bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 400; i++) {
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }

    // The window's pixel as the X server holds it, 0xRRGGBB.
    u32 windowPixel(int x, int y) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        EXPECT_TRUE(SDL_GetWindowWMInfo(window.getWindowHandle(), &info));
        XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0xDEADBEEF;
        const u32 pixel = static_cast<u32>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    // Saves what the X server shows of the window, for a look at it.
    void saveWindowPNG(const std::string& name) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window.getWindowHandle(), &info));
        const u32 w = 160, h = 120;
        XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, w, h, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        std::vector<u8> rgba(size_t(w) * h * 4);
        for (u32 y = 0; y < h; y++)
            for (u32 x = 0; x < w; x++) {
                const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
                u8* o = &rgba[(size_t(y) * w + x) * 4];
                o[0] = u8(p >> 16), o[1] = u8(p >> 8), o[2] = u8(p), o[3] = 255;
            }
        XDestroyImage(image);
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = w;
        png.height = h;
        png.format = PNG_FORMAT_RGBA;
        const std::string path = std::string(PRISMO_TEST_OUTPUT_DIR) + "/" + name + ".png";
        EXPECT_NE(png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr), 0) << path;
    }

    NullListener listener;
    ApplicationWindow window;
    std::unique_ptr<RenderWorker> worker;
    PresentSemaphores semaphores;
    std::unique_ptr<grael::RenderSwapChain> swapChain;
    UIHooks hooks;
};

TEST_F(PresentThreadTest, PresentsTheRequestAndCallsTheDrawHookAfterThePainter) {
    Queues q;
    StripePainter painter;
    std::atomic<int> hookDraws{0};
    std::atomic<bool> hookAfterPainter{true};
    hooks.draw = [&](grael::RenderCommandList* list, grael::RenderFramebuffer* framebuffer) {
        if (painter.draws.load() <= hookDraws.load()) hookAfterPainter = false;
        hookDraws++;
        // The UI's corner: a blue square at the bottom right.
        const grael::RenderRect corner{
            static_cast<s32>(framebuffer->getWidth()) - 10, static_cast<s32>(framebuffer->getHeight()) - 10,
            static_cast<s32>(framebuffer->getWidth()), static_cast<s32>(framebuffer->getHeight())};
        list->clearColor(0, grael::RenderColor{0.0f, 0.0f, 1.0f, 1.0f}, &corner, 1);
    };
    {
        PresentThread thread(setupFor(q, &painter));
        q.publish(1, 0);
        q.presentQueue.waitForPresentId(1);
        ASSERT_TRUE(waitFor([&] { return thread.presentCount() >= 1; }));
        std::this_thread::sleep_for(20ms); // the X server takes the image after the present call
        EXPECT_EQ(q.display.swapChainWidth.load(), 160u);
        EXPECT_EQ(q.display.swapChainHeight.load(), 120u);
        EXPECT_EQ(q.display.displayRefreshRate.load(), 60u); // Xvfb reports no rate
        EXPECT_EQ(windowPixel(10, 60), 0xFF0000u);
        EXPECT_EQ(windowPixel(120, 20), 0x000000u);
        EXPECT_EQ(windowPixel(155, 115), 0x0000FFu);
        saveWindowPNG("present_thread_request");
    }
    EXPECT_EQ(hookDraws.load(), 1);
    EXPECT_TRUE(hookAfterPainter.load());
}

TEST_F(PresentThreadTest, AnInterpolatedGameFramePresentsTwiceInOrder) {
    Queues q;
    StripePainter painter;
    painter.interpolated = true;
    PresentThread thread(setupFor(q, &painter));
    ASSERT_TRUE(q.handOff.beginGameFrame(true, true, 2));
    const u32 index = q.handOff.currentIndex();
    q.publish(1, 1);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(thread.presentCount(), 0u); // waits for its workload
    q.workloadQueue.setProcessedWorkloadId(1);
    q.presentQueue.waitForPresentId(1);
    ASSERT_TRUE(waitFor([&] { return thread.presentCount() >= 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(thread.presentCount(), 1u); // the second frame is not rendered yet
    EXPECT_EQ(windowPixel(10, 60), 0xFF0000u);
    q.handOff.frameRendered(false);
    ASSERT_TRUE(waitFor([&] { return q.handOff.record(index).presented == 1; }));
    ASSERT_TRUE(waitFor([&] { return thread.presentCount() >= 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(thread.presentCount(), 2u);
    EXPECT_EQ(windowPixel(10, 60), 0x00FF00u);
}

TEST_F(PresentThreadTest, ANewerRequestWaitingSkipsTheOlderOne) {
    Queues q;
    StripePainter painter;
    q.publish(1, 0);
    q.publish(2, 0);
    PresentThread thread(setupFor(q, &painter));
    q.presentQueue.waitForPresentId(2);
    ASSERT_TRUE(waitFor([&] { return thread.presentCount() >= 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(thread.presentCount(), 1u);
    EXPECT_EQ(painter.draws.load(), 1);
}

TEST_F(PresentThreadTest, StoppingInTheMiddleOfAnInterpolatedFrameReturnsPromptly) {
    for (int round = 0; round < 10; round++) {
        Queues q;
        StripePainter painter;
        painter.interpolated = true;
        ASSERT_TRUE(q.handOff.beginGameFrame(true, true, 3));
        auto thread = std::make_unique<PresentThread>(setupFor(q, &painter));
        q.publish(1, round % 2 == 0 ? 0 : 7); // odd rounds wait for a workload that never comes
        if (round % 2 == 0) {
            ASSERT_TRUE(waitFor([&] { return thread->presentCount() >= 1; }));
        }
        const auto start = std::chrono::steady_clock::now();
        thread.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "round " << round;
    }
}

// A frame being drawn when the queues stop is neither paced nor presented: a
// present waits for the window system, and nothing looks at the window again.
TEST_F(PresentThreadTest, AFrameDrawnWhenTheQueuesStopIsNotPresented) {
    struct GatedPainter : StripePainter {
        std::mutex mutex;
        std::condition_variable changed;
        bool drawing = false, open = false;
        void draw(grael::RenderCommandList* list, grael::RenderFramebuffer* framebuffer, const PresentRequest& request,
                  u32 frame, u32 count) override {
            StripePainter::draw(list, framebuffer, request, frame, count);
            std::unique_lock<std::mutex> lock(mutex);
            drawing = true;
            changed.notify_all();
            changed.wait_for(lock, 10s, [this] { return open; });
        }
    };
    Queues q;
    GatedPainter painter;
    PresentThread thread(setupFor(q, &painter));
    q.publish(1, 0);
    {
        std::unique_lock<std::mutex> lock(painter.mutex);
        ASSERT_TRUE(painter.changed.wait_for(lock, 10s, [&] { return painter.drawing; }));
    }
    stopQueueThreads(q.workloadQueue, q.presentQueue, q.handOff);
    {
        std::lock_guard<std::mutex> lock(painter.mutex);
        painter.open = true;
    }
    painter.changed.notify_all();
    thread.join();
    EXPECT_EQ(painter.draws.load(), 1);
    EXPECT_EQ(thread.presentCount(), 0u);
}

// The queues stop while a request is being prepared, before its image is
// acquired: nothing is acquired or drawn, and the frame is finished for the
// painter. Once the loop has returned, the queues may go before the thread
// object, which then no longer touches them.
TEST_F(PresentThreadTest, AStopBeforeTheAcquireDrawsNothingAndTheQueuesMayGoFirst) {
    struct StoppingPainter : StripePainter {
        Queues* queues = nullptr;
        std::atomic<int> finished{0};
        u32 frameCount(const PresentRequest& request, const InterpolationCounters& counters) override {
            stopQueueThreads(queues->workloadQueue, queues->presentQueue, queues->handOff);
            return StripePainter::frameCount(request, counters);
        }
        void frameFinished(const PresentRequest&, u32 frame) override {
            if (frame == 0) finished++;
        }
    };
    auto q = std::make_unique<Queues>();
    StoppingPainter painter;
    painter.queues = q.get();
    PresentThread thread(setupFor(*q, &painter));
    q->publish(1, 0);
    thread.waitUntilReturned();
    EXPECT_EQ(painter.draws.load(), 0);
    EXPECT_EQ(painter.finished.load(), 1);
    EXPECT_EQ(thread.presentCount(), 0u);
    q.reset();
}

// A draw hook that waits inside itself (as for a fatal error's box on this
// thread): its frame is presented, then the hook alone again and again, over
// black and at the window's new size once that changes, with the ring let go
// of meanwhile; a wait inside the wait is refused. Once the wait ends the
// request is over, and the next one is presented as ever.
TEST_F(PresentThreadTest, AHookWaitingInsideItselfGoesOnPresentingItAloneWithTheRingLetGo) {
    Queues q;
    StripePainter painter;
    std::atomic<bool> waiting{true}, waited{false}, nestedWaited{true};
    std::atomic<int> hookDraws{0};
    hooks.draw = [&](grael::RenderCommandList* list, grael::RenderFramebuffer* framebuffer) {
        const grael::RenderRect corner{
            static_cast<s32>(framebuffer->getWidth()) - 10, static_cast<s32>(framebuffer->getHeight()) - 10,
            static_cast<s32>(framebuffer->getWidth()), static_cast<s32>(framebuffer->getHeight())};
        list->clearColor(0, grael::RenderColor{0.0f, 0.0f, 1.0f, 1.0f}, &corner, 1);
        const int draw = hookDraws++;
        if (draw == 0) waited = presentUIWhile([&] { return waiting.load(); });
        if (draw == 1) nestedWaited = presentUIWhile([] { return true; });
    };
    PresentThread thread(setupFor(q, &painter));
    q.publish(1, 0);
    ASSERT_TRUE(waitFor([&] { return thread.presentCount() >= 3; })) << "the hook's frames stopped";
    EXPECT_FALSE(nestedWaited.load());
    EXPECT_FALSE(presentUIWhile([] { return true; })) << "outside the hook";
    EXPECT_TRUE(waitFor([&] {
        if (!q.presentQueue.cursors.processingMutex.try_lock()) return false;
        q.presentQueue.cursors.processingMutex.unlock();
        return true;
    })) << "the ring is held while the hook waits";
    EXPECT_TRUE(waitFor([&] { return windowPixel(10, 60) == 0x000000u && windowPixel(155, 115) == 0x0000FFu; }))
        << "the hook alone over black";
    saveWindowPNG("present_thread_hook_waits");

    SDL_SetWindowSize(window.getWindowHandle(), 200, 150);
    SDL_PumpEvents();
    EXPECT_TRUE(waitFor([&] { return q.display.swapChainWidth.load() == 200u && windowPixel(195, 145) == 0x0000FFu; }))
        << "not drawn at the window's new size";
    EXPECT_EQ(painter.draws.load(), 1) << "the painter drew the first frame only";

    waiting = false;
    q.presentQueue.waitForPresentId(1);
    EXPECT_TRUE(waited.load());
    q.publish(2, 0);
    q.presentQueue.waitForPresentId(2);
    EXPECT_TRUE(waitFor([&] { return windowPixel(10, 60) == 0xFF0000u; })) << "the next request is not presented";
    EXPECT_EQ(painter.draws.load(), 2);
}

} // namespace
} // namespace Prismo
