// The widget page drawn through the real render interface on the Vulkan
// device, read back and held against the engine's software rasteriser: a
// test-side presenter clears an offscreen target, runs the UI's frame between
// the interface's start and end, submits, waits and reads the pixels back.

#include "ui_fixture.h"
#include "vulkan_fixture.h"
#include "widget_page.h"

#include <tarnixui/named_images.h>
#include <tarnixui/rml_render_interface.h>

#include <Rml/Context.h>
#include <Rml/SoftwareRenderInterface.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using namespace tarnixui;
using namespace grael;

constexpr std::uint32_t W = 1280, H = 720;

struct Difference {
    double off_fraction; // pixels with a channel more than 16/255 away
    double mean;         // mean absolute channel difference
};

Difference compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t off = 0;
    double total = 0;
    for (std::size_t p = 0; p + 3 < a.size(); p += 4) {
        int worst = 0;
        for (int c = 0; c < 3; ++c) {
            int d = std::abs(int(a[p + c]) - int(b[p + c]));
            worst = std::max(worst, d);
            total += d;
        }
        off += worst > 16;
    }
    std::size_t pixels = a.size() / 4;
    return {double(off) / double(pixels), total / double(pixels * 3)};
}

class UiGpuTest : public test::RhiVulkanTest {
protected:
    void SetUp() override {
        test::RhiVulkanTest::SetUp();
        if (IsSkipped()) return;
        tarnixui_test::enter_build_folder();
        register_primary_font("Inter-Regular.otf", "Inter");
        add_primary_font_file("Inter-Bold.otf");
        tarnixui_test::register_page_services();
        svg = tarnixui_test::write_test_svg();
        tarnixui_test::write_test_icons();
        // The thumbnail as a PNG file's bytes, as a mod would hand it over.
        std::vector<unsigned char> rgba = tarnixui_test::thumbnail_pixels();
        std::string path = std::string(TARNIXUI_TEST_OUTPUT_DIR) + "/thumbnail.png";
        ASSERT_TRUE(Rml::SavePng(path, 65, 40, rgba));
        std::ifstream in(path, std::ios::binary);
        png_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GT(png_bytes.size(), 8u);
    }
    void TearDown() override {
        if (is_ui_started()) stop_ui();
        register_services({});
        test::RhiVulkanTest::TearDown();
    }

    // The page, drawn three frames so that layout and images settle.
    tarnixui_test::WidgetPage show_page() {
        tarnixui_test::WidgetPage page = tarnixui_test::build_widget_page(svg);
        show_context(page.context);
        tarnixui_test::open_the_select(page);
        return page;
    }

    std::vector<std::uint8_t> software_page() {
        Rml::SoftwareRenderInterface software{int(W), int(H)};
        software.RegisterImage("?thumbnail", 65, 40, tarnixui_test::thumbnail_pixels());
        start_ui(software.GetAdaptedInterface(), Rml::Vector2i(int(W), int(H)));
        tarnixui_test::WidgetPage page = show_page();
        for (int i = 0; i < 3; ++i) {
            software.Clear(Rml::Colourb(0, 0, 0, 255));
            present_frame(int(W), int(H));
        }
        std::vector<std::uint8_t> pixels = software.GetPixels();
        EXPECT_TRUE(software.SavePng(std::string(TARNIXUI_TEST_OUTPUT_DIR) + "/widget_page_software.png"));
        hide_context(page.context);
        stop_ui();
        return pixels;
    }

    // RGBA pixels of the page through the render interface at `samples`.
    std::vector<std::uint8_t> gpu_page(std::uint32_t samples, std::uint32_t* samples_used) {
        RmlRenderInterface_Prismo ui;
        ui.init(renderInterface, device, samples);
        *samples_used = ui.get_impl()->get_sample_count();
        EXPECT_TRUE(ui.get_impl()->is_valid());
        auto target = makeTexture2D(W, H, RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
        const RenderTexture* colors[] = {target.get()};
        RenderFramebufferDesc fb;
        fb.colorAttachments = colors;
        fb.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(fb);
        queue_image_from_bytes("?thumbnail", png_bytes);
        start_ui(ui.get_rml_interface(), Rml::Vector2i(int(W), int(H)));
        tarnixui_test::WidgetPage page = show_page();
        for (int i = 0; i < 3; ++i) {
            run([&](RenderCommandList& cl) {
                RenderTextureBarrier to_write{target.get(), RenderTextureLayout::COLOR_WRITE};
                cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_write, 1);
                cl.setFramebuffer(framebuffer.get());
                cl.clearColor(0, {0, 0, 0, 1});
                ui.start(&cl, W, H, RenderFormat::B8G8R8A8_UNORM);
                present_frame(int(W), int(H));
                ui.end(&cl, framebuffer.get());
            });
        }
        std::vector<std::uint8_t> bgra = readTexture(target.get(), W, H, RenderFormat::B8G8R8A8_UNORM);
        for (std::size_t p = 0; p + 3 < bgra.size(); p += 4) std::swap(bgra[p], bgra[p + 2]);
        std::string name = "/widget_page_gpu_" + std::to_string(samples) + ".png";
        EXPECT_TRUE(Rml::SavePng(std::string(TARNIXUI_TEST_OUTPUT_DIR) + name, int(W), int(H), bgra));
        hide_context(page.context);
        stop_ui();
        return bgra;
    }

    std::string svg;
    std::vector<char> png_bytes;
};

TEST_F(UiGpuTest, PageMatchesTheSoftwareRenderAtOneAndFourSamples) {
    std::vector<std::uint8_t> reference = software_page();
    for (std::uint32_t samples : {1u, 4u}) {
        std::uint32_t used = 0;
        std::vector<std::uint8_t> gpu = gpu_page(samples, &used);
        if (samples == 4 && used != 4) {
            ADD_FAILURE() << "the device has no 4-sample colour targets";
            continue;
        }
        ASSERT_EQ(gpu.size(), reference.size());
        Difference d = compare(gpu, reference);
        std::printf("%u samples: %.3f%% of pixels off by more than 16, mean difference %.3f\n", samples,
                    100 * d.off_fraction, d.mean);
        EXPECT_LE(d.off_fraction, 0.02) << samples << " samples";
        EXPECT_LT(d.mean, 2.0) << samples << " samples";
        // Theme colours where nothing is blended: the page's Background2, the
        // settings page's Background3, the PrimaryL swatch.
        auto at = [&](int x, int y) {
            const std::uint8_t* p = &gpu[(std::size_t(y) * W + std::size_t(x)) * 4];
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        EXPECT_EQ(at(1270, 710), (std::array<int, 3>{7, 15, 34})) << samples;
        EXPECT_EQ(at(1000, 650), (std::array<int, 3>{18, 24, 38})) << samples;
        EXPECT_EQ(at(515, 180), (std::array<int, 3>{167, 191, 241})) << samples;
    }
}

} // namespace
