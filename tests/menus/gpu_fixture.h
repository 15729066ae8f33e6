#pragma once

// The menus drawn through the renderer hooks and the UI's real render
// interface on the Vulkan device (the RHI tests' shared device, with the
// validation layer's synchronisation checks). A test plays the renderer
// application: init hook, a black clear and the draw hook per present, read
// back, shutdown hook. Skips without a device. The PNGs go next to the test
// program.

#include "test_support/ui_fixture.h"
#include "vulkan_fixture.h"

#include <tarnixui/renderer_hooks.h>
#include <tarnixui/services.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_runtime.h>

#include <Rml/SoftwareRenderInterface.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace menus_test {

// One frame read back: RGBA rows.
struct Frame {
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
    std::array<int, 3> at(int x, int y) const {
        const std::uint8_t* q = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        return {q[0], q[1], q[2]};
    }
};

inline void expect_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance, const std::string& what) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[std::size_t(c)], want[std::size_t(c)], tolerance)
            << what << ", channel " << c << ": got " << got[0] << "," << got[1] << "," << got[2];
}

// A theme colour blended over `under` with its own alpha.
inline std::array<int, 3> theme_over(int index, std::array<int, 3> under = {0, 0, 0}) {
    const tarnixui::Color* c = tarnixui::get_theme_color(index);
    const int rgb[3] = {c->r, c->g, c->b};
    std::array<int, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) out[i] = (rgb[i] * c->a + under[i] * (255 - c->a)) / 255;
    return out;
}

inline std::string gpu_output(const std::string& name) {
    return std::string(MENUS_TEST_OUTPUT_DIR) + "/" + name + ".png";
}

class MenusGpuTest : public grael::test::RhiVulkanTest {
protected:
    explicit MenusGpuTest(std::uint32_t w = 1280, std::uint32_t h = 720) : width(w), height(h) {}

    void SetUp() override {
        grael::test::RhiVulkanTest::SetUp();
        if (IsSkipped()) return;
        tarnixui_test::enter_build_folder();
        tarnixui::register_primary_font("Inter-Regular.otf", "Inter");
        tarnixui::add_primary_font_file("Inter-Bold.otf");
        target =
            makeTexture2D(width, height, grael::RenderFormat::B8G8R8A8_UNORM, grael::RenderTextureFlag::RENDER_TARGET);
        const grael::RenderTexture* colors[] = {target.get()};
        grael::RenderFramebufferDesc fb;
        fb.colorAttachments = colors;
        fb.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(fb);
    }
    void TearDown() override {
        if (tarnixui::is_ui_started()) tarnixui::shutdown_hook();
        tarnixui::register_services({});
        framebuffer.reset();
        target.reset();
        grael::test::RhiVulkanTest::TearDown();
    }

    // The renderer application's start: the UI comes up on this device.
    void start_ui() {
        tarnixui::register_renderer_hooks();
        tarnixui::get_init_hook()(renderInterface, device);
        ASSERT_TRUE(tarnixui::is_ui_started());
    }

    // One present: a black clear, then the UI's draw hook.
    void present() {
        tarnixui::DrawHook draw = tarnixui::get_draw_hook();
        ASSERT_NE(draw, nullptr);
        run([&](grael::RenderCommandList& cl) {
            grael::RenderTextureBarrier to_write{target.get(), grael::RenderTextureLayout::COLOR_WRITE};
            cl.barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_write, 1);
            cl.setFramebuffer(framebuffer.get());
            cl.clearColor(0, {0, 0, 0, 1});
            draw(&cl, framebuffer.get(), grael::RenderFormat::B8G8R8A8_UNORM);
        });
    }
    // The last present's pixels, also saved as `png`.
    Frame read_back(const std::string& png) {
        Frame f{readTexture(target.get(), width, height, grael::RenderFormat::B8G8R8A8_UNORM), int(width), int(height)};
        for (std::size_t i = 0; i + 3 < f.rgba.size(); i += 4) std::swap(f.rgba[i], f.rgba[i + 2]);
        EXPECT_TRUE(Rml::SavePng(gpu_output(png), f.width, f.height, f.rgba));
        return f;
    }
    // A few presents (layout and late images settle), then the read back.
    Frame draw(const std::string& png, int presents = 3) {
        for (int i = 0; i < presents; ++i) present();
        return read_back(png);
    }

    std::uint32_t width, height;
    std::unique_ptr<grael::RenderTexture> target;
    std::unique_ptr<grael::RenderFramebuffer> framebuffer;
};

} // namespace menus_test
