// The real texture cache behind the real interpreter and render-to-RAM: a
// texture rectangle shows the game's texture, then a pack's replacement once
// the pack loads, then the game's texture again with replacements switched off.
// The expected RDRAM words are worked out here from the texels the test chose.
#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "framebuffer_renderer/cache_texture_table.h"
#include "frame/frame_fixtures.h"
#include "framebuffer_renderer/render_to_ram.h"
#include "interpreter/display_list_processor.h"
#include "prismo/interpreter.h"
#include "prismo/replacement/replacement_database.h"
#include "prismo/texture/texture_cache.h"
#include "texture/texture_cache_adapter.h"
#include "replacement/image_fixtures.h"
#include "test_console.h"
#include "vulkan_fixture.h"

namespace Prismo::texture_pack_frame_tests {
namespace {

using test::FrameGPUTest;
using test::RDPListWriter;

constexpr u32 kW = 320, kH = 240;
constexpr u32 kColor = 0x100000, kTexture = 0x180000, kList = 0x1A0000, kRAMSize = 0x200000;
constexpr u32 kOneCycle = 0u << 20, kFill = 3u << 20, kNoDither = 3u << 6 | 3u << 4;
constexpr u16 kBlue = 0x003F;   // the fill: r 0, g 0, b 31, a 1
constexpr u16 kNative = 0x07C1; // the game's texture: r 0, g 31, b 0, a 1
// The game's texture is 4 x 4 texels; the rectangle shows it 8 pixels a texel.
constexpr u32 kRectX = 200, kRectY = 20, kNativeSize = 4, kPixelsPerTexel = 8;
// The replacement doubles the size: 4 pixels a replacement texel.
constexpr u32 kReplacementSize = 8, kPixelsPerReplacementTexel = 4;

// The replacement's texel (x, y) as 5-bit channels, all opaque.
struct Texel5 {
    u32 r, g, b;
};
Texel5 replacementTexel(u32 x, u32 y) { return {x * 4 + 1, y * 4 + 2, (x + y) * 2}; }
// 8-bit channels whose low three bits are clear: the write-back keeps the top
// five bits after adding its dither offset (0 to 7), so each gives one answer.
u8 exact8(u32 c5) { return u8(c5 << 3); }
// A 5-bit channel widened to 8 bits, for looking at the saved images.
u8 widen(u32 c5) { return u8(c5 << 3 | c5 >> 2); }

u16 read16(const std::vector<u8>& ram, u32 address) { return u16(ram[address ^ 3] << 8 | ram[(address + 1) ^ 3]); }
void write16(std::vector<u8>& ram, u32 address, u16 v) {
    ram[address ^ 3] = u8(v >> 8);
    ram[(address + 1) ^ 3] = u8(v);
}
u16 pixel(const std::vector<u8>& ram, u32 x, u32 y) { return read16(ram, kColor + (y * kW + x) * 2); }

void savePNG(const std::string& name, const std::vector<u8>& ram) {
    std::vector<u8> rgba(size_t(kW) * kH * 4);
    for (u32 y = 0; y < kH; y++)
        for (u32 x = 0; x < kW; x++) {
            const u16 v = pixel(ram, x, y);
            u8* o = &rgba[(size_t(y) * kW + x) * 4];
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

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

TEST_F(FrameGPUTest, ATextureRectangleShowsThePackWhileItIsLoadedAndSwitchedOn) {
    RenderWorker direct(device, "Texture Direct", grael::RenderCommandListType::DIRECT);
    RenderWorker copy(device, "Texture Copy", grael::RenderCommandListType::COPY);
    auto cache = std::make_unique<TextureCache>(&direct, &copy, 1, library);
    TextureCacheAdapter service(*cache);
    CacheTextureTable table(*cache);

    // The frame: a blue fill, then the 4 x 4 texture of one colour drawn point-sampled.
    std::vector<u8> ram(kRAMSize, 0);
    for (u32 i = 0; i < kNativeSize * kNativeSize; i++) write16(ram, kTexture + i * 2, kNative);
    RDPListWriter list(ram, kList);
    list.colorImage(kColor, 0, 2, kW);
    list.scissor(0, 0, kW, kH);
    list.otherModes(kFill, 0);
    list.fillColor(u32(kBlue) << 16 | kBlue);
    list.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
    list.otherModes(kOneCycle | kNoDither, 0);
    list.combine(test::kCombineTexel0);
    list.textureImage(kTexture, 0, 2, kNativeSize);
    list.setTile(7, 0, 2, 1, 0);
    list.loadTile(7, 0, 0, (kNativeSize - 1) * 4, (kNativeSize - 1) * 4);
    list.setTile(0, 0, 2, 1, 0);
    list.tileSize(0, 0, 0, (kNativeSize - 1) * 4, (kNativeSize - 1) * 4);
    const u32 rectSize = kNativeSize * kPixelsPerTexel;
    list.textureRect(0, kRectX * 4, kRectY * 4, (kRectX + rectSize) * 4, (kRectY + rectSize) * 4, 0, 0,
                     1024 / kPixelsPerTexel, 1024 / kPixelsPerTexel);
    list.syncFull();
    const u32 listEnd = list.end();

    emulator.renderToRAM = true;
    emulator.copyWithGPU = true;
    RenderToRAM gpu(device, *library, shaders, &service, &table);
    InterpreterDesc desc;
    desc.rdram = ram.data();
    desc.rdramSize = kRAMSize;
    desc.services = services();
    desc.services.textureCache = &service;
    desc.services.shaderCache = shaders;
    desc.services.gpu = &gpu;
    Interpreter interpreter(desc);
    // One frame: the colour image is cleared first, so only this frame's draws are in it.
    const auto frame = [&](const char* name) {
        std::fill(ram.begin() + kColor, ram.begin() + kColor + kW * kH * 2, u8(0));
        interpreter.processor().processRDPLists(kList, ram.data() + kList, ram.data() + listEnd);
        savePNG(name, ram);
        return ram;
    };
    // Every texel of the rectangle, and pixels just outside it.
    const auto expectNative = [&](const std::vector<u8>& image, const char* when) {
        for (u32 y = 0; y < rectSize; y++)
            for (u32 x = 0; x < rectSize; x++)
                ASSERT_EQ(pixel(image, kRectX + x, kRectY + y), kNative) << when << " at " << x << "," << y;
        EXPECT_EQ(pixel(image, kRectX + rectSize, kRectY), kBlue) << when;
        EXPECT_EQ(pixel(image, kRectX - 1, kRectY), kBlue) << when;
    };

    const std::vector<u8> before = frame("texture_pack_frame_native");
    expectNative(before, "before the pack");

    // The pack names the one texture the frame cached.
    u64 hash = 0;
    {
        std::lock_guard<std::mutex> lock(cache->textureMapLock);
        ASSERT_EQ(cache->textureMap.hashToIndex.size(), 1u);
        hash = cache->textureMap.hashToIndex.begin()->first;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("prismo_pack_frame_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    writeFile(folder / "prismo.json",
              R"({"configuration": {"configurationVersion": 3, "hashVersion": 5}, "textures": [{"path": "wall", )"
              R"("hashes": {"prismo": ")" +
                  ReplacementDatabase::hashToString(hash) + R"("}, "operation": "stream", "shift": "none"}]})");
    std::vector<u8> texels(size_t(kReplacementSize) * kReplacementSize * 4);
    for (u32 y = 0; y < kReplacementSize; y++)
        for (u32 x = 0; x < kReplacementSize; x++) {
            const Texel5 t = replacementTexel(x, y);
            u8* o = &texels[(size_t(y) * kReplacementSize + x) * 4];
            o[0] = exact8(t.r), o[1] = exact8(t.g), o[2] = exact8(t.b), o[3] = 255;
        }
    const std::vector<u8> png = test::makePNG(kReplacementSize, kReplacementSize, texels, PNG_COLOR_TYPE_RGBA);
    writeFile(folder / "wall.png", std::string(png.begin(), png.end()));
    ASSERT_TRUE(cache->loadReplacementDirectory({folder, ""}));
    cache->waitForIdle();

    const std::vector<u8> replaced = frame("texture_pack_frame_replaced");
    for (u32 y = 0; y < kReplacementSize; y++)
        for (u32 x = 0; x < kReplacementSize; x++) {
            const Texel5 t = replacementTexel(x, y);
            const u16 expected = u16(t.r << 11 | t.g << 6 | t.b << 1 | 1);
            // The middle of the texel's 4 x 4 block of pixels.
            const u32 px = kRectX + x * kPixelsPerReplacementTexel + kPixelsPerReplacementTexel / 2;
            const u32 py = kRectY + y * kPixelsPerReplacementTexel + kPixelsPerReplacementTexel / 2;
            EXPECT_EQ(pixel(replaced, px, py), expected)
                << "replacement texel " << x << "," << y << ": got 0x" << std::hex << pixel(replaced, px, py);
        }
    EXPECT_EQ(pixel(replaced, kRectX + rectSize, kRectY), kBlue);

    // What the renderer's table reports for the tile, and the slot table it copies.
    const auto lookup = [&](u64 h, bool& hit, bool frameSwitch = true) {
        DrawTextureUse use;
        use.useReplacements = frameSwitch;
        use.dimensions[0] = use.dimensions[1] = use.dimensions[2] = -1.0f;
        hit = table.useTexture(h, 1, use);
        return use;
    };
    bool hit = false;
    DrawTextureUse use = lookup(hash, hit);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(use.replaced);
    EXPECT_FALSE(use.replacementHasMipLevels);
    EXPECT_FALSE(use.slotFlag); // shift "none"
    EXPECT_EQ(use.tcScale[0], 2.0f);
    EXPECT_EQ(use.tcScale[1], 2.0f);
    EXPECT_EQ(use.dimensions[0], float(kReplacementSize));
    EXPECT_EQ(use.dimensions[1], float(kReplacementSize));
    EXPECT_EQ(use.dimensions[2], 1.0f);
    TextureTableSnapshot snapshot;
    table.snapshot(snapshot);
    ASSERT_LT(use.slot, snapshot.textures.size());
    ASSERT_EQ(snapshot.replacements.size(), snapshot.textures.size());
    ASSERT_EQ(snapshot.versions.size(), snapshot.textures.size());
    EXPECT_EQ(snapshot.textures[use.slot], table.getTexture(use.slot));
    ASSERT_NE(snapshot.textures[use.slot], nullptr);
    ASSERT_NE(snapshot.replacements[use.slot], nullptr);
    EXPECT_EQ(snapshot.replacements[use.slot]->width, kReplacementSize);
    EXPECT_TRUE(snapshot.useReplacements);
    EXPECT_EQ(table.getTexture(u32(snapshot.textures.size())), nullptr);
    u32 index = 12345;
    EXPECT_TRUE(table.useTextureIndex(hash, 1, index));
    EXPECT_EQ(index, use.slot);
    // A hash the cache never saw: slot 0, no scale, the caller's dimensions kept.
    use = lookup(hash ^ 1, hit);
    EXPECT_FALSE(hit);
    EXPECT_EQ(use.slot, 0u);
    EXPECT_FALSE(use.replaced);
    EXPECT_EQ(use.tcScale[0], 1.0f);
    EXPECT_EQ(use.dimensions[0], -1.0f);

    // The switch flips while a frame is being prepared: the frame's tiles keep the
    // value its table copy was made with, so a tile never claims the replacement's
    // scale while the slot is bound to the game's texture, or the reverse.
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before);
        cache->setReplacementsEnabled(before);
        table.snapshot(snapshot);
        ASSERT_EQ(snapshot.useReplacements, before);
        cache->setReplacementsEnabled(!before);
        use = lookup(hash, hit, snapshot.useReplacements);
        ASSERT_TRUE(hit);
        EXPECT_EQ(use.replaced, before);
        EXPECT_EQ(use.tcScale[0], before ? 2.0f : 1.0f);
        EXPECT_EQ(use.dimensions[0], float(before ? kReplacementSize : kNativeSize));
        // The next frame's copy sees the new value.
        table.snapshot(snapshot);
        EXPECT_EQ(snapshot.useReplacements, !before);
        EXPECT_EQ(lookup(hash, hit, snapshot.useReplacements).replaced, !before);
    }
    table.snapshot(snapshot);

    cache->setReplacementsEnabled(false);
    const std::vector<u8> switchedOff = frame("texture_pack_frame_switched_off");
    expectNative(switchedOff, "with replacements off");
    table.snapshot(snapshot);
    EXPECT_FALSE(snapshot.useReplacements);
    use = lookup(hash, hit, snapshot.useReplacements);
    ASSERT_TRUE(hit);
    EXPECT_FALSE(use.replaced);
    EXPECT_EQ(use.tcScale[0], 1.0f);
    EXPECT_EQ(use.dimensions[0], float(kNativeSize));
    EXPECT_EQ(use.dimensions[1], float(kNativeSize));

    // And on again: the pack is still loaded.
    cache->setReplacementsEnabled(true);
    const std::vector<u8> again = frame("texture_pack_frame_switched_on");
    EXPECT_TRUE(std::equal(again.begin() + kColor, again.begin() + kColor + kW * kH * 2, replaced.begin() + kColor));

    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace Prismo::texture_pack_frame_tests
