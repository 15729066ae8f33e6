// A raw RDP list through the real interpreter with render-to-RAM: the framebuffer
// renderer draws it on the Vulkan device and the pixels come back into RDRAM.
// The expected words are worked out here from the commands, and the ubershader
// and the specialised route must write the same bytes.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/frame_fixtures.h"
#include "framebuffer_renderer/render_to_ram.h"
#include "interpreter/state.h"
#include "gpu/framebuffer_transfers.h"
#include "interpreter/display_list_processor.h"
#include "prismo/interpreter.h"
#include "shaders/multisampling.h"
#include "targets/render_target.h"
#include "targets/render_target_caches.h"
#include "test_console.h"
#include "vulkan_fixture.h"

namespace Prismo::render_to_ram_tests {
namespace {

using namespace grael;
using test::RDPListWriter;

constexpr u32 kW = 320, kH = 240;
constexpr u32 kColor = 0x100000, kDepth = 0x140000, kTexture = 0x180000, kList = 0x1A0000;
constexpr u32 kRAMSize = 0x200000;

// Other-mode bits.
constexpr u32 kOneCycle = 0u << 20, kFill = 3u << 20;
constexpr u32 kNoDither = 3u << 6 | 3u << 4; // RGB and alpha dither off
constexpr u32 kZCompare = 1u << 4, kZUpdate = 1u << 5, kForceBlend = 1u << 14;
constexpr u32 blender(u32 p, u32 a, u32 m, u32 b) { return (p << 30) | (a << 26) | (m << 22) | (b << 18); }

// RGBA5551 of 8-bit channels, as the write-back rounds them.
u16 pack5551(u32 r, u32 g, u32 b, bool a) {
    const auto five = [](u32 c) { return u32(std::lround(c * 31.0 / 255.0)); };
    return u16(five(r) << 11 | five(g) << 6 | five(b) << 1 | (a ? 1 : 0));
}

constexpr u16 kBlue = 0x003F;     // r 0, g 0, b 31, a 1
constexpr u16 kCheckerA = 0xF801; // red
constexpr u16 kCheckerB = 0x07C1; // green
constexpr u16 kFarDepth = 0xFFFC;

using test::FrameGPUTest;

// The scene, and its run on a fresh console with render-to-RAM.
class Scene {
public:
    Scene(RenderDevice* device, ShaderLibrary& library, test::RasterShaders& shaders,
          test::ConsoleQueuesAndConfig& console)
        : device(device), library(library), shaders(shaders), console(console) {
        console.emulator.renderToRAM = true;
        console.emulator.copyWithGPU = true;
    }

    // Console-order reads of RDRAM.
    static u16 read16(const std::vector<u8>& ram, u32 address) {
        return u16(ram[address ^ 3] << 8 | ram[(address + 1) ^ 3]);
    }
    static void write16(std::vector<u8>& ram, u32 address, u16 v) {
        ram[address ^ 3] = u8(v >> 8);
        ram[(address + 1) ^ 3] = u8(v);
    }
    static u16 pixel(const std::vector<u8>& ram, u32 base, u32 x, u32 y) {
        return read16(ram, base + (y * kW + x) * 2);
    }

    // The scene's command list.
    void writeScene(std::vector<u8>& ram) {
        // A 4 x 4 RGBA16 checkerboard.
        for (u32 y = 0; y < 4; y++)
            for (u32 x = 0; x < 4; x++) write16(ram, kTexture + (y * 4 + x) * 2, ((x + y) & 1) ? kCheckerB : kCheckerA);
        RDPListWriter list(ram, kList);
        list.colorImage(kColor, 0, 2, kW);
        list.depthImage(kDepth);
        list.scissor(0, 0, kW, kH);
        // Depth fill: the depth image drawn as a colour image.
        list.otherModes(kFill, 0);
        list.colorImage(kDepth, 0, 2, kW);
        list.fillColor(u32(kFarDepth) << 16 | kFarDepth);
        list.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
        // Colour fill.
        list.colorImage(kColor, 0, 2, kW);
        list.fillColor(u32(kBlue) << 16 | kBlue);
        list.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
        // A red triangle, then a nearer green one over part of it.
        list.otherModes(kOneCycle | kNoDither, kZCompare | kZUpdate | blender(0, 0, 0, 0));
        list.combine(test::kCombineShade);
        const float red[3][2] = {{40, 20}, {140, 60}, {60, 140}};
        const u8 redColor[4] = {255, 0, 0, 255};
        list.shadedTriangle(red, redColor, 0.5f);
        const float green[3][2] = {{80, 40}, {160, 80}, {90, 160}};
        const u8 greenColor[4] = {0, 255, 0, 255};
        list.shadedTriangle(green, greenColor, 0.25f);
        // The checkerboard, 8 pixels per texel, point-sampled.
        list.otherModes(kOneCycle | kNoDither, blender(0, 0, 0, 0));
        list.combine(test::kCombineTexel0);
        list.textureImage(kTexture, 0, 2, 4);
        list.setTile(7, 0, 2, 1, 0);
        list.loadTile(7, 0, 0, 3 * 4, 3 * 4);
        list.setTile(0, 0, 2, 1, 0);
        list.tileSize(0, 0, 0, 3 * 4, 3 * 4);
        list.textureRect(0, 200 * 4, 20 * 4, 232 * 4, 52 * 4, 0, 0, 1024 / 8, 1024 / 8);
        // Half-transparent red over memory: In x alpha + Memory x (1 - alpha).
        list.otherModes(kOneCycle | kNoDither, kForceBlend | blender(0, 0, 1, 0));
        list.combine(test::kCombinePrimitive);
        list.primColor(0xFF000080);
        list.fillRect(200 * 4, 150 * 4, 260 * 4, 200 * 4);
        list.syncFull();
        listEnd = list.end();
    }

    // Runs the scene on a fresh console and returns its RDRAM.
    std::vector<u8> render(bool ubershadersOnly, RenderToRAM** serviceOut = nullptr,
                           std::unique_ptr<RenderToRAM>* keep = nullptr) {
        std::vector<u8> ram(kRAMSize, 0);
        writeScene(ram);
        textures = std::make_unique<test::DecodingTextureCache>(device, library);
        auto service = std::make_unique<RenderToRAM>(device, library, &shaders, textures.get(), textures.get());
        service->ubershadersOnly = ubershadersOnly;
        InterpreterDesc desc;
        desc.rdram = ram.data();
        desc.rdramSize = kRAMSize;
        desc.services = console.services();
        desc.services.textureCache = textures.get();
        desc.services.shaderCache = &shaders;
        desc.services.gpu = service.get();
        {
            Interpreter interpreter(desc);
            interpreter.processor().processRDPLists(kList, ram.data() + kList, ram.data() + listEnd);
        }
        if (serviceOut != nullptr) *serviceOut = service.get();
        if (keep != nullptr) *keep = std::move(service);
        return ram;
    }

    void savePNG(const std::string& name, const std::vector<u8>& ram, u32 base) {
        std::vector<u8> rgba(size_t(kW) * kH * 4);
        for (u32 y = 0; y < kH; y++)
            for (u32 x = 0; x < kW; x++) {
                const u16 v = pixel(ram, base, x, y);
                u8* o = &rgba[(size_t(y) * kW + x) * 4];
                const auto widen = [](u32 c) { return u8((c << 3) | (c >> 2)); };
                o[0] = widen(v >> 11 & 31), o[1] = widen(v >> 6 & 31), o[2] = widen(v >> 1 & 31), o[3] = 255;
            }
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = kW;
        png.height = kH;
        png.format = PNG_FORMAT_RGBA;
        const std::string path = std::string(PRISMO_TEST_OUTPUT_DIR) + "/" + name + ".png";
        EXPECT_NE(png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr), 0) << path;
    }

    RenderDevice* device;
    ShaderLibrary& library;
    test::RasterShaders& shaders;
    test::ConsoleQueuesAndConfig& console;
    std::unique_ptr<test::DecodingTextureCache> textures;
    u32 listEnd = 0;
};

TEST_F(FrameGPUTest, ARecordedFrameReachesRDRAMThroughBothRoutes) {
    Scene scene(device, *library, *shaders, *this);
    std::unique_ptr<RenderToRAM> uberService;
    const std::vector<u8> uber = scene.render(true, nullptr, &uberService);
    scene.savePNG("render_to_ram_color", uber, kColor);
    scene.savePNG("render_to_ram_depth", uber, kDepth);
    EXPECT_EQ(shaders->hits, 0u);

    struct Probe {
        const char* what;
        u32 x, y;
        u16 expected;
        int tolerance; // per 5-bit channel
    };
    // Blend over blue memory with alpha 128/255.
    const double a = 128.0 / 255.0;
    const u16 blended = pack5551(u32(std::lround(255 * a)), 0, u32(std::lround(255 * (1 - a))), true);
    const Probe probes[] = {
        {"fill", 300, 230, kBlue, 0},
        {"fill, top left", 0, 0, kBlue, 0},
        {"red triangle only", 55, 40, 0xF801, 0},
        {"green over red (nearer)", 95, 70, 0x07C1, 0},
        {"green alone", 140, 82, 0x07C1, 0},
        {"checker texel (0, 0)", 204, 24, kCheckerA, 0},
        {"checker texel (1, 0)", 212, 24, kCheckerB, 0},
        {"checker texel (3, 3)", 228, 48, kCheckerA, 0},
        {"checker texel (2, 1)", 220, 32, kCheckerB, 0},
        {"right of the checkerboard", 233, 24, kBlue, 0},
        {"blend", 230, 175, blended, 1},
    };
    const auto channels = [](u16 v) { return std::array<int, 4>{v >> 11 & 31, v >> 6 & 31, v >> 1 & 31, v & 1}; };
    for (const Probe& p : probes) {
        const u16 got = Scene::pixel(uber, kColor, p.x, p.y);
        const auto g = channels(got), e = channels(p.expected);
        for (int c = 0; c < 4; c++)
            EXPECT_NEAR(g[c], e[c], p.tolerance) << p.what << " at " << p.x << "," << p.y << ": got 0x" << std::hex
                                                 << got << ", expected 0x" << p.expected;
    }
    // Depth: far where nothing was drawn, and the triangles' depths where they were.
    EXPECT_EQ(Scene::pixel(uber, kDepth, 300, 230), kFarDepth);
    const u16 redDepth = Scene::pixel(uber, kDepth, 55, 40), greenDepth = Scene::pixel(uber, kDepth, 95, 70);
    EXPECT_NE(redDepth, kFarDepth);
    EXPECT_LT(decodeDepth16(greenDepth), decodeDepth16(redDepth));
    EXPECT_NEAR(decodeDepth16(redDepth), 0.5f, 0.002f);
    EXPECT_NEAR(decodeDepth16(greenDepth), 0.25f, 0.002f);

    // The colour target's own pixels agree with what reached RDRAM (its alpha
    // holds coverage, which the write-back turns into the alpha bit).
    RenderTarget* target = uberService->targets.get(RenderTargetKey(kColor, kW, 2, RenderTargetKey::ColorUsage));
    ASSERT_TRUE(target && target->texture);
    const std::vector<u8> image =
        readTexture(target->texture.get(), target->width, target->height, RenderFormat::R8G8B8A8_UNORM);
    for (const Probe& p : probes) {
        const u8* t = &image[(size_t(p.y) * target->width + p.x) * 4];
        EXPECT_EQ(pack5551(t[0], t[1], t[2], false), Scene::pixel(uber, kColor, p.x, p.y) & 0xFFFE) << p.what;
    }
    uberService.reset();

    // Specialised shaders for every description of the scene: the same bytes.
    shaders->build();
    ASSERT_FALSE(shaders->shaders.empty());
    for (const auto& [d, s] : shaders->shaders) EXPECT_TRUE(s->isValid());
    const std::vector<u8> specialised = scene.render(false);
    EXPECT_GT(shaders->hits, 0u);
    scene.savePNG("render_to_ram_color_specialised", specialised, kColor);
    u32 differing = 0;
    for (u32 y = 0; y < kH; y++)
        for (u32 x = 0; x < kW; x++)
            differing += Scene::pixel(specialised, kColor, x, y) != Scene::pixel(uber, kColor, x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "specialised pixels differ from the ubershader's";

    // Specialisations that fail leave invalid shaders: the draws keep the ubershader.
    shaders->reset();
    scene.render(false); // submits the descriptions again
    const test::FailingSpecializer failing;
    const RasterSpecializer* kept = shaders->specializer;
    shaders->specializer = &failing;
    testing::internal::CaptureStderr();
    shaders->build();
    testing::internal::GetCapturedStderr();
    shaders->specializer = kept;
    ASSERT_FALSE(shaders->shaders.empty());
    for (const auto& [d, s] : shaders->shaders) EXPECT_FALSE(s->isValid());
    const std::vector<u8> fallback = scene.render(false);
    EXPECT_GT(shaders->hits, 0u);
    EXPECT_TRUE(fallback == uber) << "a failed specialisation changed the picture";
}

// An interpreter over `ram` that renders into it through `service`.
InterpreterDesc renderToRAMDesc(std::vector<u8>& ram, const InterpreterServices& console,
                                test::DecodingTextureCache& textures, test::RasterShaders* shaders,
                                RenderToRAM& service) {
    InterpreterDesc desc;
    desc.rdram = ram.data();
    desc.rdramSize = u32(ram.size());
    desc.services = console;
    desc.services.textureCache = &textures;
    desc.services.shaderCache = shaders;
    desc.services.gpu = &service;
    return desc;
}

// Render-to-RAM writes a colour image back whole, so the pixels no draw reached
// must come back as RAM held them: the background pattern (every 16-bit word,
// many of which the dithered write-back would round up) in both renders, and the
// first render's rectangle, dithered by the magic square, when the second render
// draws beside it with the same dither, another one or noise.
TEST_F(FrameGPUTest, PixelsNoRenderDrawsKeepTheirWordsFromRenderToRender) {
    struct Rect {
        u32 x0, y0, x1, y1;
        bool contains(u32 x, u32 y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    };
    // Side by side: both renders write back the same rows, so that RAM's bytes
    // there are what the first render's write-back left.
    const Rect first{16, 100, 80, 180}, second{160, 100, 240, 180};
    const struct {
        const char* name;
        u32 ditherSelect; // of the second render: 0 magic square, 1 Bayer, 2 noise
    } cases[] = {{"the magic square again", 0}, {"Bayer", 1}, {"noise", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(device, *library, *shaders, *this);
        std::vector<u8> ram(kRAMSize, 0);
        for (u32 i = 0; i < kW * kH; i++) Scene::write16(ram, kColor + i * 2, u16(i * 0x9E37u + (i >> 8)));
        const std::vector<u8> initial = ram;
        test::DecodingTextureCache textures(device, *library);
        RenderToRAM service(device, *library, shaders, &textures, &textures);
        Interpreter interpreter(renderToRAMDesc(ram, services(), textures, shaders, service));
        // Grey 0x82 in every channel: 16 or 17 in five bits, 17 where the dither
        // value is 6 or 7, which the magic square and Bayer matrices put at other
        // places of their cells.
        const auto render = [&](u32 ditherSelect, const Rect& r, u32 draws) {
            RDPListWriter list(ram, kList);
            list.colorImage(kColor, 0, 2, kW);
            list.scissor(0, 0, kW, kH);
            list.otherModes(kOneCycle | ditherSelect << 6 | 3u << 4, blender(0, 0, 0, 0));
            list.combine(test::kCombinePrimitive);
            list.primColor(0x828282FF);
            for (u32 i = 0; i < draws; i++) list.fillRect(r.x0 * 4, r.y0 * 4, r.x1 * 4, r.y1 * 4);
            list.syncFull();
            interpreter.processor().processRDPLists(kList, ram.data() + kList, ram.data() + list.end());
        };
        const auto checkGrey = [&](const std::vector<u8>& image, const Rect& r, const char* what) {
            u32 up = 0;
            for (u32 y = r.y0; y < r.y1; y++)
                for (u32 x = r.x0; x < r.x1; x++) {
                    const u16 v = Scene::pixel(image, kColor, x, y);
                    const u32 g = v >> 11 & 31;
                    ASSERT_TRUE((g == 16 || g == 17) && (v >> 6 & 31) == g && (v >> 1 & 31) == g && (v & 1) == 1)
                        << what << " at " << x << "," << y << ": 0x" << std::hex << v;
                    up += g == 17;
                }
            // Both values, so that another dither would show.
            EXPECT_GT(up, 0u) << what;
            EXPECT_LT(up, (r.x1 - r.x0) * (r.y1 - r.y0)) << what;
        };
        const auto changedOutside = [&](const std::vector<u8>& a, const std::vector<u8>& b, const Rect& drawn) {
            u32 n = 0;
            for (u32 y = 0; y < kH; y++)
                for (u32 x = 0; x < kW; x++)
                    n += !drawn.contains(x, y) && Scene::pixel(a, kColor, x, y) != Scene::pixel(b, kColor, x, y);
            return n;
        };

        render(0, first, 1);
        const std::vector<u8> afterFirst = ram;
        checkGrey(afterFirst, first, "the first rectangle");
        EXPECT_EQ(changedOutside(afterFirst, initial, first), 0u) << "pixels the first render did not draw changed";
        // The image dithers by the mode most of its draws ask for.
        render(c.ditherSelect, second, 3);
        checkGrey(ram, second, "the second rectangle");
        EXPECT_EQ(changedOutside(ram, afterFirst, second), 0u) << "pixels the second render did not draw changed";
        if (c.ditherSelect == 2) scene.savePNG("render_to_ram_kept_words", ram, kColor);
    }
}

// The write-back goes through the colour image's own record: the record's next
// change check compares RAM with the image written back, so that only the CPU's
// writes after it count as changes (not every pixel the GPU drew).
TEST_F(FrameGPUTest, AWrittenBackImageIsNoChangeForItsRecord) {
    Scene scene(device, *library, *shaders, *this);
    std::vector<u8> ram(kRAMSize, 0);
    scene.writeScene(ram);
    test::DecodingTextureCache textures(device, *library);
    RenderToRAM service(device, *library, shaders, &textures, &textures);
    Interpreter interpreter(renderToRAMDesc(ram, services(), textures, shaders, service));
    interpreter.processor().processRDPLists(kList, ram.data() + kList, ram.data() + scene.listEnd);
    ASSERT_EQ(Scene::pixel(ram, kColor, 300, 230), kBlue); // written back

    Framebuffer* record = interpreter.state().framebufferManager.find(kColor);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->width, kW);
    const u32 rows = std::min(std::max(record->height, 1u), kH);
    RenderTargetPool pool;
    const RAMWindow window{ram.data(), 0, kRAMSize};
    const auto changedPixels = [&] {
        worker->commandList->begin();
        FramebufferChanges* changes = pool.use(worker.get(), false, kW, rows, library->usesHDR);
        const u32 n = uploadRAMIntoTexture(*record, worker.get(), changes, window, 0, rows, 0, false, library);
        worker->commandList->end();
        worker->execute();
        worker->wait();
        pool.release(changes->id);
        return n;
    };
    EXPECT_EQ(changedPixels(), 0u) << "the written-back image counts as changed";
    // The CPU writes two pixels: those are the changes.
    Scene::write16(ram, kColor + (5 * kW + 7) * 2, 0x1235);
    Scene::write16(ram, kColor + (100 * kW + 200) * 2, 0x8001);
    EXPECT_EQ(changedPixels(), 2u);
}

} // namespace
} // namespace Prismo::render_to_ram_tests
