#pragma once
// What the frame-part tests share: an own window on the X display (xvfb-run, SDL's
// x11 driver), the frame renderer's GPU fixture (device with validation, shader
// library, ubershaders), the present worker and swap chain, and the window's
// pixels as the X server holds them.
#include <SDL.h>
#include <SDL_syswm.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame_fixtures.h"
#include "prismo/app/application_window.h"
#include "app/present_thread.h"
#include "gpu/render_worker.h"
#include "app/window_image.h"
#include "app/x11_video.h"

// Last: Xlib's macros (None, Status, ...) would clash with the project's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app/x11_window_image.h"

namespace Prismo::test {

using namespace std::chrono_literals;

struct NullWindowListener : ApplicationWindow::Listener {
    bool usesWindowMessageFilter() override { return false; }
    bool sdlEventFilter(const SDL_Event&) override { return false; }
    bool windowMessageFilter(u32, u64, s64) override { return false; }
};

// A progressive 320x240 16-bit VI showing the image at `address`.
inline VI vi320x240(u32 address) {
    VI vi;
    vi.status = 0x2;
    vi.width = 320;
    vi.origin = address + 320 * 2; // the VI reads one line ahead
    vi.h_start = 0x006C02EC;
    vi.v_start = 0x002501FF;
    vi.x_scale = 0x200;
    vi.y_scale = 0x400;
    return vi;
}

class FramePartsTest : public FrameGPUTest {
protected:
    static constexpr int kWindowWidth = 640, kWindowHeight = 480;

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        std::string error;
        if (!test::initX11Video(error)) GTEST_SKIP() << "SDL video: " << error;
        ASSERT_TRUE(window.createOwnWindow("Prismo", &listener));
        SDL_SetWindowSize(window.getWindowHandle(), kWindowWidth, kWindowHeight);
        SDL_PumpEvents();
        FrameGPUTest::SetUp();
        if (IsSkipped()) return;
        presentWorker =
            std::make_unique<RenderWorker>(device, "Present Graphics", grael::RenderCommandListType::DIRECT);
        grael::RenderSwapChainDesc desc{window.getWindowHandle(), grael::RenderFormat::B8G8R8A8_UNORM, 3, false, 0};
        swapChain = presentWorker->commandQueue->createSwapChain(desc);
        ASSERT_NE(swapChain, nullptr);
        swapChain->setVsyncEnabled(false);
    }
    void TearDown() override {
        swapChain.reset();
        semaphores = PresentSemaphores{};
        presentWorker.reset();
        if (device != nullptr) FrameGPUTest::TearDown();
        SDL_Quit();
    }

    // Generous: the limit only matters when the test fails, and a loaded machine
    // with two cores can take seconds for one frame.
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return done();
    }

    Window x11Window(Display** display) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        EXPECT_TRUE(SDL_GetWindowWMInfo(window.getWindowHandle(), &info));
        *display = info.info.x11.display;
        return info.info.x11.window;
    }

    // Marks the window hidden the way a window manager does when it iconifies it
    // (the X server runs none), and waits until SDL reports it minimised; or clears it.
    bool setMinimised(bool on) {
        Display* display = nullptr;
        const Window w = x11Window(&display);
        const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
        Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
        if (on)
            XChangeProperty(display, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&hidden),
                            1);
        else
            XDeleteProperty(display, w, state);
        XFlush(display);
        return waitFor([&] {
            SDL_PumpEvents();
            return ((SDL_GetWindowFlags(window.getWindowHandle()) & SDL_WINDOW_MINIMIZED) != 0) == on;
        });
    }

    WindowImage windowImage() { return readWindowImage(window.getWindowHandle()); }

    // The window's image once `ready` holds for it and two reads 20 ms apart agree:
    // the X server takes a presented image some time after the present call, in
    // parts, and later on a loaded machine.
    WindowImage windowImageWhen(const std::function<bool(const WindowImage&)>& ready) {
        WindowImage image = windowImage();
        waitFor([&] {
            std::this_thread::sleep_for(20ms);
            WindowImage again = windowImage();
            const bool settled = ready(again) && again.pixels == image.pixels;
            image = std::move(again);
            return settled;
        });
        return image;
    }

    static void savePNG(const WindowImage& image, const std::string& name) { test::savePNG(image, name); }

    PresentThreadSetup presentSetup(WorkloadQueue& workloads, PresentQueue& presents, FrameHandOff& handOff,
                                    PresentDisplayState& display, PresentPainter* painter) {
        PresentThreadSetup s;
        s.window = &window;
        s.device = device;
        s.swapChain = swapChain.get();
        s.worker = presentWorker.get();
        s.workloadQueue = &workloads;
        s.presentQueue = &presents;
        s.handOff = &handOff;
        s.display = &display;
        s.painter = painter;
        s.hooks = &hooks;
        s.semaphores = &semaphores;
        return s;
    }

    NullWindowListener listener;
    ApplicationWindow window;
    std::unique_ptr<RenderWorker> presentWorker;
    PresentSemaphores semaphores;
    std::unique_ptr<grael::RenderSwapChain> swapChain;
    UIHooks hooks;
};

} // namespace Prismo::test
