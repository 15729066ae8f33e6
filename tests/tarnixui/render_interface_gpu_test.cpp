// The UI drawn through the renderer hooks and the real render interface on the
// Vulkan device, read back and held against the engine's software rasteriser.
// The test plays the renderer application: it calls the init hook with its
// device, and for every present clears an offscreen target, calls the draw
// hook, submits, waits and reads the pixels back; the shutdown hook ends it.

#include "test_support/ui_fixture.h"
#include "vulkan_fixture.h"
#include "widget_page.h"

#include <tarnixui/named_images.h>
#include <tarnixui/prompts.h>
#include <tarnixui/renderer_hooks.h>

#include <Rml/Context.h>
#include <Rml/SoftwareRenderInterface.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace {

using namespace tarnixui;
using namespace grael;

constexpr std::uint32_t W = 1280, H = 720;
constexpr int frames_per_scene = 3; // layout, images and the open list settle

using Pixels = std::vector<std::uint8_t>; // RGBA rows

struct Difference {
    double off_fraction; // pixels with a channel more than 16/255 away
    double mean;         // mean absolute channel difference
};

Difference compare(const Pixels& a, const Pixels& b) {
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

std::array<int, 3> rgb_at(const Pixels& p, int x, int y) {
    const std::uint8_t* q = &p[(std::size_t(y) * W + std::size_t(x)) * 4];
    return {q[0], q[1], q[2]};
}

// `over` with alpha a (0-255) blended over an opaque `under`, channel by channel.
std::array<int, 3> blend(std::array<int, 3> over, int a, std::array<int, 3> under) {
    std::array<int, 3> out{};
    for (int c = 0; c < 3; ++c) out[c] = int(std::lround((over[c] * a + under[c] * (255 - a)) / 255.0));
    return out;
}

void expect_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance, const std::string& what) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance)
            << what << ", channel " << c << ": got " << got[0] << "," << got[1] << "," << got[2];
}

std::string output(const std::string& name) { return std::string(TARNIXUI_TEST_OUTPUT_DIR) + "/" + name + ".png"; }

class UiHooksGpuTest : public test::RhiVulkanTest {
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
        // The thumbnail as a PNG file's bytes, 65 pixels wide, as a mod would hand it over.
        std::string path = output("thumbnail");
        ASSERT_TRUE(Rml::SavePng(path, 65, 40, tarnixui_test::thumbnail_pixels()));
        std::ifstream in(path, std::ios::binary);
        png_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GT(png_bytes.size(), 8u);
        target = makeTexture2D(W, H, RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
        const RenderTexture* colors[] = {target.get()};
        RenderFramebufferDesc fb;
        fb.colorAttachments = colors;
        fb.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(fb);
    }
    void TearDown() override {
        if (is_ui_started()) shutdown_hook();
        set_ui_multisampling(8);
        register_services({});
        framebuffer.reset();
        target.reset();
        test::RhiVulkanTest::TearDown();
    }

    // Every scene through the engine's software rasteriser.
    std::map<std::string, Pixels> software_scenes() {
        std::map<std::string, Pixels> out;
        Rml::SoftwareRenderInterface software{int(W), int(H)};
        software.RegisterImage("?thumbnail", 65, 40, tarnixui_test::thumbnail_pixels());
        start_ui(software.GetAdaptedInterface(), Rml::Vector2i(int(W), int(H)));
        tarnixui_test::draw_scenes(svg, [&](const tarnixui_test::Scene& scene) {
            for (int i = 0; i < frames_per_scene; ++i) {
                software.Clear(Rml::Colourb(0, 0, 0, 255));
                present_frame(int(W), int(H));
            }
            out[scene.name] = software.GetPixels();
            EXPECT_TRUE(software.SavePng(output(scene.name + "_software")));
        });
        stop_ui();
        return out;
    }

    // One present as the renderer application makes it: the frame (a black
    // clear) recorded into the target, then the draw hook, submit and wait.
    void present() {
        DrawHook draw = get_draw_hook();
        ASSERT_NE(draw, nullptr);
        run([&](RenderCommandList& cl) {
            RenderTextureBarrier to_write{target.get(), RenderTextureLayout::COLOR_WRITE};
            cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_write, 1);
            cl.setFramebuffer(framebuffer.get());
            cl.clearColor(0, {0, 0, 0, 1});
            draw(&cl, framebuffer.get(), RenderFormat::B8G8R8A8_UNORM);
        });
    }

    Pixels read_back() {
        Pixels p = readTexture(target.get(), W, H, RenderFormat::B8G8R8A8_UNORM);
        for (std::size_t i = 0; i + 3 < p.size(); i += 4) std::swap(p[i], p[i + 2]);
        return p;
    }

    std::string svg;
    std::vector<char> png_bytes;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;
};

// Theme colours where nothing else is blended in, per scene.
// `page` is the same session's drawing of the page alone, the layer under the prompts.
void check_theme_points(const std::string& scene, const Pixels& p, const Pixels& page, const std::string& what) {
    const std::array<int, 3> background2{7, 15, 34}, background3{18, 24, 38}, primary_l{167, 191, 241};
    if (scene == "widget_page") {
        // The page's Background2, the settings page's Background3, the PrimaryL swatch.
        EXPECT_EQ(rgb_at(p, 1270, 710), background2) << what;
        EXPECT_EQ(rgb_at(p, 1000, 650), background3) << what;
        EXPECT_EQ(rgb_at(p, 515, 180), primary_l) << what;
        return;
    }
    if (scene.rfind("prompt_", 0) == 0) {
        // Outside the box: the BGShadow backdrop (black, alpha 89) over the page's Background2.
        expect_near(rgb_at(p, 1270, 710), blend({0, 0, 0}, 89, background2), 1, what + " backdrop");
        // Inside the box, in the header's margin left of its text: ModalOverlay's colour,
        // opaque, whatever the page has there.
        Rml::Element* header = get_prompt_elements().header->get_rml_element();
        Rml::Vector2f at = header->GetAbsoluteOffset(Rml::BoxArea::Border);
        Rml::Vector2f size = header->GetBox().GetSize(Rml::BoxArea::Border);
        int x = int(at.x) - 8, y = int(at.y + size.y / 2);
        expect_near(rgb_at(p, x, y), {2, 7, 18}, 1, what + " box");
    }
}

TEST_F(UiHooksGpuTest, EveryWidgetModalAndPromptMatchesTheSoftwareRenderAtOneAndFourSamples) {
    std::map<std::string, Pixels> reference = software_scenes();
    ASSERT_EQ(reference.size(), 7u);
    register_renderer_hooks();
    ASSERT_NE(get_init_hook(), nullptr);
    ASSERT_NE(get_shutdown_hook(), nullptr);
    for (std::uint32_t samples : {1u, 4u}) {
        set_ui_multisampling(samples);
        queue_image_from_bytes("?thumbnail", png_bytes);
        get_init_hook()(renderInterface, device);
        if (get_ui_sample_count() != samples) {
            ADD_FAILURE() << "the device has no " << samples << "-sample colour targets";
            get_shutdown_hook()();
            continue;
        }
        Pixels page;
        tarnixui_test::draw_scenes(svg, [&](const tarnixui_test::Scene& scene) {
            for (int i = 0; i < frames_per_scene; ++i) present();
            Pixels gpu = read_back();
            std::string what = scene.name + " at " + std::to_string(samples) + " samples";
            EXPECT_TRUE(Rml::SavePng(output(scene.name + "_gpu_" + std::to_string(samples)), int(W), int(H), gpu));
            const Pixels& want = reference[scene.name];
            ASSERT_EQ(gpu.size(), want.size()) << what;
            Difference d = compare(gpu, want);
            std::printf("%s: %.3f%% of pixels off by more than 16, mean difference %.3f\n", what.c_str(),
                        100 * d.off_fraction, d.mean);
            EXPECT_LE(d.off_fraction, 0.02) << what;
            EXPECT_LT(d.mean, 2.0) << what;
            if (scene.name == "widget_page") page = gpu;
            check_theme_points(scene.name, gpu, page, what);
        });
        get_shutdown_hook()();
        EXPECT_FALSE(is_ui_started());
        EXPECT_EQ(get_ui_sample_count(), 0u);
    }
}

// A failed start leaves no render interface behind, and the draw hook then
// draws nothing into the frame.
TEST_F(UiHooksGpuTest, InitWithoutAPrimaryFontThrowsAndTheDrawHookLeavesTheFrameAlone) {
    register_renderer_hooks();
    register_primary_font("", "");
    EXPECT_THROW(get_init_hook()(renderInterface, device), std::runtime_error);
    EXPECT_FALSE(is_ui_started());
    EXPECT_EQ(get_ui_sample_count(), 0u);
    present();
    Pixels frame = read_back();
    EXPECT_EQ(rgb_at(frame, 0, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(rgb_at(frame, int(W) - 1, int(H) - 1), (std::array<int, 3>{0, 0, 0}));
}

} // namespace
