// Textures from RGBA8 pixels, PNG and DDS files on the shared Vulkan device:
// what the GPU holds afterwards is read back and compared with the source.
#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "low_mip_fixtures.h"
#include "prismo/replacement/low_mip_cache.h"
#include "prismo/replacement/replacement_image.h"
#include "prismo/texture/texture.h"
#include "vulkan_fixture.h"

namespace Prismo::test {
namespace {

using F = grael::RenderFormat;

// load and readLevel both rely on run returning only once the GPU work is done: load drops its
// staging buffer right after it, and readLevel maps the readback buffer.
class TextureFilesTest : public grael::test::RhiVulkanTest {
protected:
    // Records the load on the fixture's list, runs it and keeps the staging buffer until then.
    std::unique_ptr<Texture> load(const std::vector<uint8_t>& file) {
        std::unique_ptr<Texture> texture;
        std::unique_ptr<grael::RenderBuffer> upload;
        run([&](grael::RenderCommandList& cl) { texture = loadReplacementTexture(device, &cl, file, upload); });
        return texture;
    }

    // The texels (or blocks) of one mip level, tightly packed.
    std::vector<uint8_t> readLevel(Texture& t, uint32_t mip, uint32_t blockSize) {
        // Sizes halve per level but stop at 1, so a width of 8 gives 8, 4, 2, 1, 1.
        const uint32_t w = std::max(1u, t.width >> mip), h = std::max(1u, t.height >> mip);
        // Partial blocks count as whole ones: a level 2 texels wide is still one block of 4.
        // Uncompressed formats pass a blockSize of 1.
        const uint32_t across = (w + blockSize - 1) / blockSize, rows = (h + blockSize - 1) / blockSize;
        // The format size is per block for compressed formats, so an 8x8 BC1 level takes 2 * 2 * 8
        // = 32 bytes.
        const uint64_t bytes = uint64_t(across) * rows * grael::RenderFormatSize(t.format);
        auto readback = makeBuffer(bytes, grael::RenderHeapType::READBACK);
        run([&](grael::RenderCommandList& cl) {
            // The image must be in the copy source layout before the copy reads it.
            grael::RenderTextureBarrier toCopy{t.texture.get(), grael::RenderTextureLayout::COPY_SOURCE};
            cl.barriers(grael::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            // The row length is given in texels of whole blocks, which packs the rows tightly: a
            // level 130 texels wide has 33 blocks, so 132 is passed.
            cl.copyTextureRegion(grael::RenderTextureCopyLocation::PlacedFootprint(readback.get(), t.format, w, h, 1,
                                                                                   across * blockSize),
                                 grael::RenderTextureCopyLocation::Subresource(t.texture.get(), mip, 0));
            // Makes the copied bytes visible to the host before the buffer is mapped.
            grael::RenderBufferBarrier toHost{readback.get(), grael::RenderBufferAccess::READ};
            cl.barriers(grael::RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
        });
        std::vector<uint8_t> out(bytes);
        const void* mapped = readback->map();
        if (mapped == nullptr) {
            // Fatal gtest assertions need a function returning void, so this records the failure
            // and returns zeros, which the caller goes on to compare.
            ADD_FAILURE() << "readback does not map";
            return out;
        }
        std::memcpy(out.data(), mapped, bytes);
        readback->unmap();
        return out;
    }
};

TEST_F(TextureFilesTest, RGBA32RowsArriveWhateverTheirPitch) {
    // Width 64 has a 256-byte pitch (one bulk copy); 65 pads to 512; a caller's
    // pitch wider than the row leaves its padding out of the texture.
    const struct {
        // staging is the row of 4-byte texels rounded up to 256, times the height, and does not
        // depend on rowPitch: 5 texels take 20 bytes, so 7 rows need 7 * 256 although the caller's
        // rows lie 32 apart.
        uint32_t width, height, rowPitch;
        uint64_t staging;
    } cases[] = {{64, 3, 256, 768}, {65, 3, 260, 1536}, {5, 7, 32, 7 * 256}, {1, 1, 4, 256}};
    for (const auto& c : cases) {
        const auto pixels = randomBytes(uint64_t(c.rowPitch) * c.height, c.width);
        Texture t;
        std::unique_ptr<grael::RenderBuffer> upload;
        run([&](grael::RenderCommandList& cl) {
            t.setRGBA32(device, &cl, pixels.data(), c.width, c.height, c.rowPitch, upload);
        });
        EXPECT_EQ(t.memorySize, c.staging) << c.width;
        EXPECT_EQ(t.format, F::R8G8B8A8_UNORM);
        EXPECT_EQ(t.mipmaps, 1u);
        std::vector<uint8_t> expected;
        for (uint32_t y = 0; y < c.height; y++) {
            // Keeps width * 4 bytes of each source row and skips the rest of the pitch.
            expected.insert(expected.end(), pixels.begin() + y * c.rowPitch,
                            pixels.begin() + y * c.rowPitch + c.width * 4);
        }
        EXPECT_EQ(readLevel(t, 0, 1), expected) << c.width;
    }
}

TEST_F(TextureFilesTest, RGBA32FromAPool) {
    auto pool = device->createPool({grael::RenderHeapType::UPLOAD, 0, 0, false, true});
    std::mutex poolMutex;
    const auto pixels = randomBytes(16 * 16 * 4, 9);
    Texture t;
    std::unique_ptr<grael::RenderBuffer> upload;
    run([&](grael::RenderCommandList& cl) {
        t.setRGBA32(device, &cl, pixels.data(), 16, 16, 64, upload, pool.get(), &poolMutex);
    });
    EXPECT_EQ(readLevel(t, 0, 1), pixels);
    // Releases the staging buffer while the pool it was allocated from still exists.
    upload.reset();
}

TEST_F(TextureFilesTest, PNGReadBackMatchesThePixelsExactly) {
    const auto rgba = randomBytes(37 * 11 * 4, 1);
    auto t = load(makePNG(37, 11, rgba, PNG_COLOR_TYPE_RGBA));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 37u);
    EXPECT_EQ(t->height, 11u);
    // 37 texels take 148 bytes, padded to 256 for each of the 11 rows.
    EXPECT_EQ(t->memorySize, 11u * 256);
    EXPECT_EQ(readLevel(*t, 0, 1), rgba);

    // RGB files gain an opaque alpha.
    const auto rgb = randomBytes(70 * 3 * 3, 2);
    // Expanded to RGBA, 70 texels take 280 bytes, so this image also covers a row longer than one
    // 256-byte step.
    t = load(makePNG(70, 3, rgb, PNG_COLOR_TYPE_RGB));
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < rgb.size(); i += 3) expected.insert(expected.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    EXPECT_EQ(readLevel(*t, 0, 1), expected);
}

TEST_F(TextureFilesTest, BC1MipChainArrivesByteForByte) {
    DDSHeader h;
    h.width = 6;
    h.height = 6;
    h.mipCount = 3;
    // This flag says that the fourCC names the format.
    h.pixelFlags = 0x4;
    h.fourCC = code4("DXT1");
    // 2x2, 1x1 and 1x1 blocks of 8 bytes.
    const auto data = randomBytes(48, 11);
    auto t = load(makeDDS(h, data));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->format, F::BC1_UNORM);
    // 6 texels do not fill whole 4x4 blocks, so the texture is created with the size rounded up to
    // 8.
    EXPECT_EQ(t->width, 8u);
    EXPECT_EQ(t->height, 8u);
    EXPECT_EQ(t->mipmaps, 3u);
    // Rows are padded to 256 bytes and levels start at multiples of 512: level 0 takes 2 rows at
    // 0, level 1 one row at 512 and level 2 one row at 1024, which ends at 1280.
    EXPECT_EQ(t->memorySize, 1280u);
    EXPECT_EQ(readLevel(*t, 0, 4), std::vector<uint8_t>(data.begin(), data.begin() + 32));
    EXPECT_EQ(readLevel(*t, 1, 4), std::vector<uint8_t>(data.begin() + 32, data.begin() + 40));
    EXPECT_EQ(readLevel(*t, 2, 4), std::vector<uint8_t>(data.begin() + 40, data.end()));
}

TEST_F(TextureFilesTest, BC7InAnExtensionHeaderArrivesByteForByte) {
    DDSHeader h;
    h.width = 80; // 20 blocks of 16 bytes: a 320-byte row padded to 512 in staging
    h.height = 8;
    h.mipCount = 2;
    h.dx10 = true;
    // The DXGI number of BC7_UNORM.
    h.dxgiFormat = 98;
    // 80x8 is 20 x 2 blocks and 40x4 is 10 x 1, so level 1 starts at byte 640.
    const auto data = randomBytes(20 * 2 * 16 + 10 * 1 * 16, 12);
    auto t = load(makeDDS(h, data));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->format, F::BC7_UNORM);
    EXPECT_EQ(t->mipmaps, 2u);
    EXPECT_EQ(readLevel(*t, 0, 4), std::vector<uint8_t>(data.begin(), data.begin() + 640));
    EXPECT_EQ(readLevel(*t, 1, 4), std::vector<uint8_t>(data.begin() + 640, data.end()));
}

TEST_F(TextureFilesTest, RGBA8MaskFileWithMipsArrivesByteForByte) {
    DDSHeader h;
    h.width = 5;
    h.height = 3;
    h.mipCount = 3; // 5x3, 2x1, 1x1
    h.pixelFlags = 0x41;
    h.bitCount = 32;
    // Red sits in the lowest byte, so the bytes in the file already run R, G, B, A and need no
    // reordering.
    h.masks[0] = 0xFF;
    h.masks[1] = 0xFF00;
    h.masks[2] = 0xFF0000;
    h.masks[3] = 0xFF000000;
    const auto data = randomBytes((15 + 2 + 1) * 4, 13);
    auto t = load(makeDDS(h, data));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->format, F::R8G8B8A8_UNORM);
    // Levels at 0 (3 rows of 256), 1024 and 1536 (one row each).
    EXPECT_EQ(t->memorySize, 1536u + 256);
    // Level 0 has 15 texels of 4 bytes, so level 1 starts at 60 and, with its 2 texels, ends at
    // 68.
    EXPECT_EQ(readLevel(*t, 0, 1), std::vector<uint8_t>(data.begin(), data.begin() + 60));
    EXPECT_EQ(readLevel(*t, 1, 1), std::vector<uint8_t>(data.begin() + 60, data.begin() + 68));
    EXPECT_EQ(readLevel(*t, 2, 1), std::vector<uint8_t>(data.begin() + 68, data.end()));
}

TEST_F(TextureFilesTest, BlocksThePaddedLevelAddAreZero) {
    // Height 9 pads to 12: level 1 is 6 texels tall (2 block rows) while the
    // file holds one block row for its 4 rows.
    DDSHeader h;
    h.width = 4;
    h.height = 9;
    h.mipCount = 2;
    h.pixelFlags = 0x4;
    h.fourCC = code4("DXT1");
    // Level 0 has 3 block rows for 9 texel rows, so level 1 starts at byte 24 with the single
    // block the file holds for it.
    const auto data = randomBytes(3 * 8 + 1 * 8, 14);
    auto t = load(makeDDS(h, data));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->height, 12u);
    std::vector<uint8_t> level1(data.begin() + 24, data.end());
    // The texture's level has two blocks of 8 bytes; the second, absent from the file, must read
    // back as zeros.
    level1.resize(16, 0);
    EXPECT_EQ(readLevel(*t, 1, 4), level1);

    // Width 257 pads to 260: level 1 is 130 texels wide (33 blocks of BC7)
    // while the file holds 32 blocks for its 128.
    DDSHeader wide;
    wide.width = 257;
    wide.height = 4;
    wide.mipCount = 2;
    wide.dx10 = true;
    wide.dxgiFormat = 98;
    // 257 texels need 65 blocks, and level 1 of the file is 128 texels wide, hence 32.
    const auto wideData = randomBytes(65 * 16 + 32 * 16, 15);
    t = load(makeDDS(wide, wideData));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 260u);
    std::vector<uint8_t> wideLevel1(wideData.begin() + 65 * 16, wideData.end());
    // Adds 16 zero bytes for the 33rd block.
    wideLevel1.resize(33 * 16, 0);
    EXPECT_EQ(readLevel(*t, 1, 4), wideLevel1);
}

TEST_F(TextureFilesTest, ARefusedFileLeavesTheSlotAlone) {
    // Occupies the caller's upload slot, so that any replacement of it would show.
    auto marker = makeBuffer(256, grael::RenderHeapType::UPLOAD);
    grael::RenderBuffer* before = marker.get();
    DDSHeader h;
    h.width = 8;
    h.height = 8;
    h.pixelFlags = 0x4;
    h.fourCC = code4("DXT1");
    // An 8x8 BC1 image needs 4 blocks of 8 bytes, 32 in all; 31 is one byte short.
    const auto file = makeDDS(h, randomBytes(31, 1));
    Texture t;
    run([&](grael::RenderCommandList& cl) { EXPECT_FALSE(t.setDDS(device, &cl, file.data(), file.size(), marker)); });
    EXPECT_EQ(marker.get(), before);
    // The refusal has to come before any texture is created.
    EXPECT_EQ(t.texture, nullptr);
}

TEST_F(TextureFilesTest, LowMipCacheLevelsArriveByteForByte) {
    LowMipFixtureRecord bc1;
    bc1.width = 64;
    bc1.height = 32;
    bc1.format = 71;
    // Each size is the 256-byte pitch times the block rows: 32, 16 and 8 texel rows give 8, 4 and
    // 2 block rows.
    bc1.sizes = {2048, 1024, 512};
    bc1.pitches = {256, 256, 256};
    // The backslash tests path normalisation; the entry is looked up below as a/b.dds.
    bc1.path = "a\\b.dds";
    for (uint32_t i = 0; i < 3; i++) bc1.levels.push_back(randomBytes(bc1.sizes[i], 60 + i));
    LowMipFixtureRecord rgba;
    rgba.width = 8;
    rgba.height = 4;
    rgba.format = 28;
    rgba.sizes = {1024};
    rgba.pitches = {256};
    rgba.path = "c.png";
    rgba.levels = {randomBytes(1024, 70)};
    LowMipFixtureRecord known = rgba;
    known.path = "known.png";
    std::vector<uint8_t> file;
    appendLowMip(file, bc1);
    // Sits between the other two, so the loader has to step over a record it does not need and
    // still find the next one.
    appendLowMip(file, known);
    appendLowMip(file, rgba);

    LowMipTextureMap map;
    // An entry that already exists must be kept as it is, even with no texture in it.
    map["known.png"] = {};
    // Starts above zero to show that the loader adds to the total instead of overwriting it.
    uint64_t total = 5;
    std::unique_ptr<grael::RenderBuffer> upload;
    run([&](grael::RenderCommandList& cl) {
        EXPECT_TRUE(loadLowMipCache(device, &cl, file.data(), file.size(), upload, map, total));
    });
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map["known.png"].texture, nullptr);
    // 3584 is 2048 + 1024 + 512 for a/b.dds and 1024 is c.png; the skipped record adds nothing.
    EXPECT_EQ(total, 5u + 3584 + 1024);
    Texture& b = *map.at("a/b.dds").texture;
    EXPECT_FALSE(map.at("a/b.dds").barrierDone);
    EXPECT_EQ(b.format, F::BC1_UNORM);
    EXPECT_EQ(b.mipmaps, 3u);
    EXPECT_EQ(b.memorySize, 3584u);
    // Each level's rows are 256 bytes apart in the file: 16, 8 and 4 blocks of 8 bytes.
    for (uint32_t k = 0; k < 3; k++) {
        // Level 2 keeps 4 * 8 = 32 bytes from each of its 2 rows. The rest of every 256-byte row
        // is random filler that must not reach the texture.
        const uint32_t rowBytes = (16u >> k) * 8, rows = 8u >> k;
        std::vector<uint8_t> expected;
        for (uint32_t y = 0; y < rows; y++) {
            expected.insert(expected.end(), bc1.levels[k].begin() + y * 256, bc1.levels[k].begin() + y * 256 + rowBytes);
        }
        EXPECT_EQ(readLevel(b, k, 4), expected) << k;
    }
    Texture& c = *map.at("c.png").texture;
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < 4; y++) {
        // 8 texels of 4 bytes fill 32 bytes of each 256-byte row.
        expected.insert(expected.end(), rgba.levels[0].begin() + y * 256, rgba.levels[0].begin() + y * 256 + 32);
    }
    EXPECT_EQ(readLevel(c, 0, 1), expected);
}

} // namespace
} // namespace Prismo::test
