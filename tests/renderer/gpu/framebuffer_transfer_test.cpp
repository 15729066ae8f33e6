// Framebuffer transfers on the software Vulkan device with the validation layer's
// synchronisation checks on: console pixels go up into change textures, are drawn
// over a render target, and come back to console pixels byte for byte.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "gpu/framebuffer_transfers.h"
#include "gpu/framebuffer_upload_helper.h"
#include "gpu/render_worker.h"
#include "records/framebuffer_manager.h"
#include "shaders/multisampling.h"
#include "shaders/shader_library.h"
#include "targets/render_target.h"
#include "targets/render_target_caches.h"
#include "shader_library_fixture.h"

namespace Prismo {
namespace {

TEST(FramebufferTransferSizes, ByteCountsDoNotWrap) {
    EXPECT_EQ(imageByteCount(320, 240, 2), 153600u);
    EXPECT_EQ(imageByteCount(320, 240, 3), 307200u);
    EXPECT_EQ(imageByteCount(321, 1, 2), 642u);
    EXPECT_EQ(imageByteCount(321, 2, 0), 320u); // half a byte per pixel, the odd half dropped per row
    // (2^32 - 1) * 8 / 2 bytes a row, times 2^32 - 1 rows: far past 32 bits.
    const u64 side = 0xFFFFFFFFull;
    EXPECT_EQ(imageByteCount(0xFFFFFFFF, 0xFFFFFFFF, 3), 4 * side * side);
    // The transfer cap cuts whole rows: 64 MiB of 1280-byte rows.
    EXPECT_EQ(transferRowCount(320, 240, 3), 240u);
    EXPECT_EQ(transferRowCount(320, 0xFFFFFFFF, 3), (64u << 20) / 1280u);
    EXPECT_EQ(transferRowCount(0xFFFFFFFF, 1, 3), 0u);
    EXPECT_EQ(transferRowCount(0, 7, 2), 7u);
}

TEST(FramebufferTransferSizes, ViewFormatsPerPixelSize) {
    EXPECT_EQ(ramViewFormat(0), grael::RenderFormat::R8_UINT);
    EXPECT_EQ(ramViewFormat(1), grael::RenderFormat::R8_UINT);
    EXPECT_EQ(ramViewFormat(2), grael::RenderFormat::R16_UINT);
    EXPECT_EQ(ramViewFormat(3), grael::RenderFormat::R32_UINT);
    EXPECT_EQ(ramViewFormat(4), grael::RenderFormat::UNKNOWN);
    EXPECT_EQ(ramViewFormat(255), grael::RenderFormat::UNKNOWN);
}

TEST(FramebufferTransferSizes, CollapseKeepsTheLatestUploadFirst) {
    FramebufferUploadHelper helper;
    helper.uploadEntries.resize(4);
    for (u64 i = 0; i < 4; i++) helper.uploadEntries[i].capacity = 100 + i; // markers
    helper.uploadCount = 3;
    helper.readbackCount = 2;
    helper.readbackIndex = 1;
    helper.collapseToLatest();
    EXPECT_EQ(helper.uploadCount, 1u);
    EXPECT_EQ(helper.uploadEntries[0].capacity, 102u); // the third, the frame's latest upload
    EXPECT_EQ(helper.uploadEntries[2].capacity, 100u);
    EXPECT_EQ(helper.uploadEntries[3].capacity, 103u); // never used this frame: not the one compared with
    EXPECT_EQ(helper.readbackCount, 0u);
    EXPECT_EQ(helper.readbackIndex, 0u);
    helper.uploadCount = 1;
    helper.collapseToLatest();
    EXPECT_EQ(helper.uploadEntries[0].capacity, 102u);
    EXPECT_EQ(helper.uploadCount, 1u);
}

// A console image: pixels in the console's byte order, row after row.
struct Image {
    u32 width = 0, height = 0;
    u8 siz = 2, fmt = 0;
    std::vector<u8> bytes;

    u32 pixelBytes() const { return siz == 3 ? 4 : 2; }
    u32 rowBytes() const { return width * pixelBytes(); }
    bool isDepth() const { return fmt == 5; }
    u32 pixel(u32 x, u32 y) const {
        const u8* p = bytes.data() + size_t(y) * rowBytes() + size_t(x) * pixelBytes();
        return siz == 3 ? (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3] : (u32(p[0]) << 8) | p[1];
    }
    void setPixel(u32 x, u32 y, u32 v) {
        u8* p = bytes.data() + size_t(y) * rowBytes() + size_t(x) * pixelBytes();
        if (siz == 3) {
            p[0] = u8(v >> 24), p[1] = u8(v >> 16), p[2] = u8(v >> 8), p[3] = u8(v);
        } else {
            p[0] = u8(v >> 8), p[1] = u8(v);
        }
    }
};

// Every value the format can carry through an 8-bit target: any RGBA5551, any
// RGBA8888, and 16-bit depth with its two low (delta) bits clear, which the
// depth target does not keep.
u32 patternValue(const Image& image, std::mt19937& rng) {
    const u32 v = rng();
    if (image.isDepth()) return v & 0xFFFC;
    return image.siz == 3 ? v : v & 0xFFFF;
}

Image makeImage(u32 width, u32 height, u8 siz, u8 fmt, u32 seed) {
    Image image;
    image.width = width;
    image.height = height;
    image.siz = siz;
    image.fmt = fmt;
    image.bytes.resize(size_t(height) * image.rowBytes());
    std::mt19937 rng(seed);
    for (u32 y = 0; y < height; y++)
        for (u32 x = 0; x < width; x++) image.setPixel(x, y, patternValue(image, rng));
    return image;
}

// RGBA5551 to 8-bit channels the way the console widens them.
void savePNG(const std::string& name, const Image& image) {
    std::vector<u8> rgba(size_t(image.width) * image.height * 4);
    for (u32 y = 0; y < image.height; y++) {
        for (u32 x = 0; x < image.width; x++) {
            const u32 v = image.pixel(x, y);
            u8* o = rgba.data() + (size_t(y) * image.width + x) * 4;
            const u32 r = (v >> 11) & 31, g = (v >> 6) & 31, b = (v >> 1) & 31;
            o[0] = u8((r << 3) | (r >> 2)), o[1] = u8((g << 3) | (g >> 2)), o[2] = u8((b << 3) | (b >> 2));
            o[3] = 255;
        }
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    const std::string path = std::string(PRISMO_TEST_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_NE(png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr), 0) << path;
}

class FramebufferTransferTest : public Prismo::test::ShaderLibraryTest {
protected:
    void SetUp() override {
        ShaderLibraryTest::SetUp();
        if (IsSkipped()) return;
        worker = std::make_unique<RenderWorker>(device, "Framebuffer Graphics", grael::RenderCommandListType::DIRECT);
        library->setupMultisamplingShaders(renderInterface, device,
                                           multisamplingFor(*device, 1, grael::RenderFormat::R8G8B8A8_UNORM));
    }
    void TearDown() override {
        pool.reset();
        library.reset();
        worker.reset();
        ShaderLibraryTest::TearDown();
    }

    std::unique_ptr<RenderTarget> makeTarget(const Image& image, float sx, float sy) {
        auto target = std::make_unique<RenderTarget>(0x100000, image.isDepth() ? 2 : 1, grael::RenderMultisampling(),
                                                     false);
        const float scale[2] = {sx, sy};
        u32 w = 0, h = 0, misalignment = 0;
        RenderTarget::computeScaledSize(image.width, image.height, scale, w, h, misalignment);
        target->resize(worker.get(), w, h);
        target->resolutionScale[0] = sx;
        target->resolutionScale[1] = sy;
        return target;
    }

    // Uploads the image into a pooled change record and returns the pixel count
    // the helper reports.
    u32 upload(FramebufferUploadHelper& helper, const Image& image, bool full, FramebufferChanges*& changes) {
        changes = pool->use(worker.get(), image.isDepth(), image.width, image.height, false);
        return helper.uploadRAM(worker.get(), changes, image.width, image.height, image.siz, image.fmt,
                                image.bytes.data(), full, library.get());
    }

    // Writes rows [first, end) of a native-resolution target back and returns them.
    std::vector<u8> writeBack(FramebufferUploadHelper& helper, RenderTarget& target, const Image& image, u32 first,
                              u32 end) {
        {
            RenderWorkerExecution execution(worker.get());
            helper.copyNativeToRAM(worker.get(), &target, image.width, first, end, image.siz, image.fmt, 3, 0,
                                   library.get());
        }
        std::vector<u8> bytes(size_t(end - first) * image.rowBytes(), 0xEE);
        EXPECT_TRUE(helper.readBackRows(first, end, image.width, image.siz, bytes.data()));
        return bytes;
    }

    // Up, drawn over a target at a scale, box-filtered back to the console's
    // resolution when scaled, and written back.
    std::vector<u8> roundTrip(const Image& image, float sx, float sy) {
        FramebufferUploadHelper helper;
        std::unique_ptr<RenderTarget> target = makeTarget(image, sx, sy);
        std::unique_ptr<RenderTarget> native;
        {
            RenderWorkerExecution execution(worker.get());
            if (image.isDepth()) target->clearDepthTarget(worker.get());
            else target->clearColorTarget(worker.get());
            FramebufferChanges* changes = nullptr;
            EXPECT_EQ(upload(helper, image, false, changes), image.width * image.height);
            target->drawChanges(worker.get(), changes, image.width, image.height, 0, library.get());
            if (sx != 1.0f || sy != 1.0f) native = downsampleToNative(*target, image);
        }
        return writeBack(helper, native != nullptr ? *native : *target, image, 0, image.height);
    }

    // The box filter at the vertical scale, then the console image's columns
    // (centred in a widened target) copied into a native-resolution target.
    std::unique_ptr<RenderTarget> downsampleToNative(RenderTarget& scaled, const Image& image) {
        const u32 m = static_cast<u32>(std::lround(scaled.resolutionScale[1]));
        scaled.downsampleMultiplier = m;
        scaled.downsampleTarget(worker.get(), library.get());
        const grael::RenderViewport drawn = scaled.changesViewport(image.width, image.height, 0);
        const u32 left = static_cast<u32>(drawn.x) / m;
        auto native = makeTarget(image, 1.0f, 1.0f);
        grael::RenderTextureBarrier barriers[2] = {
            {scaled.downsampledTexture.get(), grael::RenderTextureLayout::COPY_SOURCE},
            {native->texture.get(), grael::RenderTextureLayout::COPY_DEST}};
        worker->commandList->barriers(grael::RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        const grael::RenderBox box{left, 0, 0, left + image.width, image.height, 1};
        worker->commandList->copyTextureRegion(grael::RenderTextureCopyLocation::Subresource(native->texture.get()),
                                               grael::RenderTextureCopyLocation::Subresource(
                                                   scaled.downsampledTexture.get()),
                                               0, 0, 0, &box);
        return native;
    }

    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<RenderTargetPool> pool = std::make_unique<RenderTargetPool>();
};

TEST_F(FramebufferTransferTest, RoundTripIsExactAtScaleOne) {
    struct Case {
        const char* name;
        u32 width, height;
        u8 siz, fmt;
    } cases[] = {
        {"RGBA5551 320x240", 320, 240, 2, 0},
        {"RGBA32 320x240", 320, 240, 3, 0},
        {"depth 320x240", 320, 240, 2, 5},
        {"RGBA5551 321 wide", 321, 240, 2, 0}, // rows end in the middle of a word
        {"depth 321 wide", 321, 17, 2, 5},
        {"RGBA5551 one row", 320, 1, 2, 0},
        {"RGBA32 one row", 77, 1, 3, 0},
    };
    u32 seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = makeImage(c.width, c.height, c.siz, c.fmt, seed++);
        const std::vector<u8> back = roundTrip(image, 1.0f, 1.0f);
        ASSERT_EQ(back.size(), image.bytes.size());
        size_t firstDifference = back.size();
        for (size_t i = 0; i < back.size() && firstDifference == back.size(); i++)
            if (back[i] != image.bytes[i]) firstDifference = i;
        EXPECT_EQ(firstDifference, back.size()) << "pixel " << firstDifference / image.pixelBytes();
        if (c.width == 320 && c.height == 240 && c.fmt == 0 && c.siz == 2) {
            Image out = image;
            out.bytes = back;
            savePNG("framebuffer_round_trip_rgba5551", out);
        }
    }
}

TEST_F(FramebufferTransferTest, RoundTripThroughScaledTargetsAndTheBoxFilter) {
    struct Case {
        float sx, sy;
        u8 siz;
        u32 width, height; // of the scaled target
    } cases[] = {
        {2.0f, 2.0f, 2, 640, 480},
        {2.0f, 2.0f, 3, 640, 480},
        {1.5f, 1.0f, 2, 480, 240}, // widened: drawn at the vertical scale, 80 pixels in
        {1.5f, 1.0f, 3, 480, 240},
    };
    u32 seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << "x" << c.sy << " siz " << int(c.siz));
        const Image image = makeImage(320, 240, c.siz, 0, seed++);
        std::unique_ptr<RenderTarget> probe = makeTarget(image, c.sx, c.sy);
        EXPECT_EQ(probe->width, c.width);
        EXPECT_EQ(probe->height, c.height);
        EXPECT_TRUE(roundTrip(image, c.sx, c.sy) == image.bytes);
    }
}

TEST_F(FramebufferTransferTest, ChangedPixelsAreCountedAndDrawn) {
    FramebufferUploadHelper helper;
    Image image = makeImage(320, 240, 2, 0, 7);
    std::unique_ptr<RenderTarget> target = makeTarget(image, 1.0f, 1.0f);
    FramebufferChanges* changes = nullptr;
    {
        RenderWorkerExecution execution(worker.get());
        target->clearColorTarget(worker.get());
        ASSERT_EQ(upload(helper, image, false, changes), 320u * 240u);
        target->drawChanges(worker.get(), changes, 320, 240, 0, library.get());
    }
    // 100 distinct pixels get another value, spread over the image.
    std::mt19937 rng(99);
    std::vector<u32> picked;
    while (picked.size() < 100) {
        const u32 i = rng() % (320 * 240);
        if (std::find(picked.begin(), picked.end(), i) != picked.end()) continue;
        picked.push_back(i);
        image.setPixel(i % 320, i / 320, image.pixel(i % 320, i / 320) ^ 0x0842);
    }
    {
        RenderWorkerExecution execution(worker.get());
        EXPECT_EQ(upload(helper, image, false, changes), 100u);
        target->drawChanges(worker.get(), changes, 320, 240, 0, library.get());
    }
    EXPECT_EQ(helper.uploadCount, 2u);
    EXPECT_TRUE(writeBack(helper, *target, image, 0, 240) == image.bytes);
    {
        // The same bytes again: nothing changed; a forced upload counts all.
        RenderWorkerExecution execution(worker.get());
        EXPECT_EQ(upload(helper, image, false, changes), 0u);
        EXPECT_EQ(upload(helper, image, true, changes), 320u * 240u);
    }
}

// A write-back given the words RAM held before keeps them where the target's
// texel is still the one their upload made, whatever the dither: the 16-bit
// write-back would round a widened channel c up where (c >> 2) plus the dither
// value reaches 8. The pixels a second upload changed are converted: their
// channels (0 to 3, or 31) come back whole under any dither value.
TEST_F(FramebufferTransferTest, AWriteBackGivenTheWordsBeforeKeepsThePixelsNothingDrew) {
    struct Case {
        const char* name;
        u8 siz;
        u32 ditherPattern; // 0 magic square, 1 Bayer, 2 noise
        u32 firstRow, endRow;
        bool hdr; // 16-bit target channels
    } cases[] = {
        {"RGBA5551, magic square", 2, 0, 0, 240, false},
        {"RGBA5551, Bayer", 2, 1, 0, 240, false},
        {"RGBA5551, noise", 2, 2, 0, 240, false},
        {"RGBA5551, rows 100 to 120", 2, 0, 100, 120, false},
        {"RGBA32, magic square", 3, 0, 0, 240, false},
        {"RGBA5551 in 16-bit channels, magic square", 2, 0, 0, 240, true},
        {"RGBA32 in 16-bit channels, magic square", 3, 0, 0, 240, true},
    };
    auto hdrLibrary = std::make_unique<ShaderLibrary>(true, true);
    hdrLibrary->setupCommonShaders(renderInterface, device);
    hdrLibrary->setupMultisamplingShaders(renderInterface, device,
                                          multisamplingFor(*device, 1, grael::RenderFormat::R16G16B16A16_UNORM));
    u32 seed = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShaderLibrary* lib = c.hdr ? hdrLibrary.get() : library.get();
        const Image before = makeImage(320, 240, c.siz, 0, seed++);
        // A block and scattered pixels take values the dither cannot move.
        Image after = before;
        std::mt19937 rng(seed);
        const auto steady = [&] {
            const u32 v[5] = {0, 1, 2, 3, 31};
            return v[rng() % 5];
        };
        const auto changePixel = [&](u32 x, u32 y) {
            u32 v = 0;
            do {
                v = c.siz == 3 ? rng() : steady() << 11 | steady() << 6 | steady() << 1 | (rng() & 1);
            } while (v == before.pixel(x, y));
            after.setPixel(x, y, v);
        };
        for (u32 y = 30; y < 110; y++)
            for (u32 x = 40; x < 120; x++) changePixel(x, y);
        for (u32 i = 0; i < 500; i++) changePixel(rng() % 320, rng() % 240);

        FramebufferUploadHelper helper;
        RenderTarget target(0x100000, 1, grael::RenderMultisampling(), c.hdr);
        target.resize(worker.get(), 320, 240);
        const auto upload = [&](const Image& image) {
            FramebufferChanges* changes = pool->use(worker.get(), false, 320, 240, c.hdr);
            const u32 n = helper.uploadRAM(worker.get(), changes, 320, 240, c.siz, 0, image.bytes.data(), false, lib);
            target.drawChanges(worker.get(), changes, 320, 240, 0, lib);
            return n;
        };
        auto words = device->createBuffer({before.bytes.size(), grael::RenderHeapType::UPLOAD, 0, false});
        void* mapped = words->map();
        ASSERT_NE(mapped, nullptr);
        std::memcpy(mapped, before.bytes.data(), before.bytes.size());
        words->unmap();
        {
            RenderWorkerExecution execution(worker.get());
            target.clearColorTarget(worker.get());
            upload(before);
        }
        {
            RenderWorkerExecution execution(worker.get());
            ASSERT_GT(upload(after), 80u * 80u);
            helper.copyNativeToRAM(worker.get(), &target, 320, c.firstRow, c.endRow, c.siz, 0, c.ditherPattern, 7, lib,
                                   WordsBefore{words.get(), before.bytes.size()});
        }
        const size_t offset = size_t(c.firstRow) * after.rowBytes();
        std::vector<u8> back(size_t(c.endRow - c.firstRow) * after.rowBytes(), 0xEE);
        ASSERT_TRUE(helper.readBackRows(c.firstRow, c.endRow, 320, c.siz, back.data()));
        u32 wrong = 0, firstWrong = 0;
        for (u32 p = 0; p < 320 * (c.endRow - c.firstRow); p++) {
            const u32 x = p % 320, y = c.firstRow + p / 320, n = after.pixelBytes();
            if (std::equal(back.begin() + size_t(p) * n, back.begin() + size_t(p + 1) * n,
                           after.bytes.begin() + offset + size_t(p) * n))
                continue;
            if (wrong++ == 0) firstWrong = y * 320 + x;
        }
        EXPECT_EQ(wrong, 0u) << "the first at " << firstWrong % 320 << ", " << firstWrong / 320;
    }
}

TEST_F(FramebufferTransferTest, WriteBackCopiesOnlyItsRows) {
    FramebufferUploadHelper helper;
    const Image image = makeImage(320, 240, 2, 0, 11);
    std::unique_ptr<RenderTarget> target = makeTarget(image, 1.0f, 1.0f);
    {
        RenderWorkerExecution execution(worker.get());
        target->clearColorTarget(worker.get());
        FramebufferChanges* changes = nullptr;
        upload(helper, image, false, changes);
        target->drawChanges(worker.get(), changes, 320, 240, 0, library.get());
    }
    const std::vector<u8> rows = writeBack(helper, *target, image, 100, 120);
    ASSERT_EQ(helper.readbackEntries.size(), 1u);
    EXPECT_EQ(helper.readbackEntries[0].recordedOffset, 64000u);
    EXPECT_EQ(helper.readbackEntries[0].recordedBytes, 12800u);
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), image.bytes.begin() + 64000));
    // Asking for rows the write-back did not copy, or past the recorded ones, fails.
    std::vector<u8> scratch(640 * 240);
    EXPECT_FALSE(helper.readBackRows(0, 1, 320, 2, scratch.data())); // no read-back left
    helper.readbackIndex = 0;
    EXPECT_FALSE(helper.readBackRows(99, 120, 320, 2, scratch.data()));
}

TEST_F(FramebufferTransferTest, AWriteThatNeedsALargerBufferKeepsEarlierRows) {
    const Image image = makeImage(320, 240, 2, 0, 13);
    std::unique_ptr<RenderTarget> target = makeTarget(image, 1.0f, 1.0f);
    FramebufferUploadHelper drawing, helper;
    {
        RenderWorkerExecution execution(worker.get());
        target->clearColorTarget(worker.get());
        FramebufferChanges* changes = nullptr;
        upload(drawing, image, false, changes);
        target->drawChanges(worker.get(), changes, 320, 240, 0, library.get());
        Image top = makeImage(320, 10, 2, 0, 14);
        upload(helper, top, false, changes); // the helper's buffer: ten rows
    }
    ASSERT_EQ(helper.uploadEntries.size(), 1u);
    EXPECT_EQ(helper.uploadEntries[0].capacity, 6400u);
    {
        RenderWorkerExecution execution(worker.get());
        helper.copyNativeToRAM(worker.get(), target.get(), 320, 0, 5, 2, 0, 3, 0, library.get()); // fits
        helper.copyNativeToRAM(worker.get(), target.get(), 320, 5, 240, 2, 0, 3, 0, library.get()); // grows
    }
    EXPECT_EQ(helper.uploadCount, 2u);
    ASSERT_EQ(helper.uploadEntries.size(), 2u);
    EXPECT_EQ(helper.uploadEntries[1].capacity, 153600u);
    std::vector<u8> first(5 * 640), rest(235 * 640);
    EXPECT_TRUE(helper.readBackRows(0, 5, 320, 2, first.data()));
    EXPECT_TRUE(helper.readBackRows(5, 240, 320, 2, rest.data()));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), image.bytes.begin()));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), image.bytes.begin() + 5 * 640));
    // The next upload compares with the grown entry: the rows written before it
    // grew were carried over, so the image it holds is the whole written one.
    FramebufferChanges* changes = nullptr;
    RenderWorkerExecution execution(worker.get());
    EXPECT_EQ(upload(helper, image, false, changes), 0u);
}

TEST_F(FramebufferTransferTest, ChangesViewportFollowsTheScale) {
    const Image image = makeImage(320, 240, 2, 0, 3);
    struct Case {
        float sx, sy;
        u32 rowStart, rowCount;
        float x, y, w, h;
    } cases[] = {
        {2.0f, 2.0f, 10, 10, 0.0f, 20.0f, 640.0f, 20.0f},
        {1.5f, 1.0f, 0, 240, 80.0f, 0.0f, 320.0f, 240.0f}, // widened: centred at the vertical scale
        {1.0f, 2.0f, 0, 240, 0.0f, 120.0f, 320.0f, 240.0f}, // taller: rows at the horizontal scale, centred
    };
    for (const Case& c : cases) {
        RenderTarget target(0x1000, 1, grael::RenderMultisampling(), false);
        target.resolutionScale[0] = c.sx;
        target.resolutionScale[1] = c.sy;
        const grael::RenderViewport v = target.changesViewport(320, c.rowCount, c.rowStart);
        EXPECT_FLOAT_EQ(v.x, c.x) << c.sx << "x" << c.sy;
        EXPECT_FLOAT_EQ(v.y, c.y) << c.sx << "x" << c.sy;
        EXPECT_FLOAT_EQ(v.width, c.w) << c.sx << "x" << c.sy;
        EXPECT_FLOAT_EQ(v.height, c.h) << c.sx << "x" << c.sy;
    }
}

TEST_F(FramebufferTransferTest, DownsampledTextureSizes) {
    struct Case {
        u32 width, height, m, dw, dh;
    } cases[] = {{3, 10, 4, 1, 2}, {640, 480, 2, 320, 240}, {9, 9, 3, 3, 3}};
    for (const Case& c : cases) {
        RenderTarget target(0x1000, 1, grael::RenderMultisampling(), false);
        target.resize(worker.get(), c.width, c.height);
        target.downsampleMultiplier = c.m;
        {
            RenderWorkerExecution execution(worker.get());
            target.clearColorTarget(worker.get());
            target.downsampleTarget(worker.get(), library.get());
        }
        ASSERT_NE(target.downsampledTexture, nullptr);
        EXPECT_EQ(target.downsampledMultiplier, c.m);
        const std::vector<uint8_t> pixels =
            readTexture(target.downsampledTexture.get(), c.dw, c.dh, grael::RenderFormat::R8G8B8A8_UNORM);
        EXPECT_EQ(pixels.size(), size_t(c.dw) * c.dh * 4);
        EXPECT_EQ(pixels[3], 255); // the cleared black, opaque
    }
}

// Console RAM the way the emulator holds it: host-order 32-bit words, so the
// console byte at address a is host byte a ^ 3. Filled with a seeded pattern
// that the transfers must leave alone outside the image.
std::vector<u8> makeRDRAM(u32 size, u32 seed) {
    std::vector<u8> rdram(size);
    std::mt19937 rng(seed);
    for (u8& b : rdram) b = static_cast<u8>(rng());
    return rdram;
}

void placeImage(std::vector<u8>& rdram, u32 address, const Image& image) {
    for (size_t i = 0; i < image.bytes.size(); i++) rdram[(address + i) ^ 3] = image.bytes[i];
}

class FramebufferRecordTest : public FramebufferTransferTest {
protected:
    // A record of the image at `address`, drawn without dithering so that
    // its pixels come back unchanged.
    Framebuffer* record(FramebufferManager& manager, u32 address, const Image& image) {
        Framebuffer* fb = manager.get(address, image.siz, image.width, image.height);
        fb->lastWriteFmt = image.fmt;
        fb->ramSize = image.rowBytes() * image.height;
        fb->ditherCounts[3] = 1;
        return fb;
    }

    // Rows [rowStart, rowStart + rowCount) of the record's image from `ram`
    // drawn over a target, then rows [rowStart, rowEnd) written back into
    // `out`; returns what copyNativeToRAM reported.
    bool upAndBack(Framebuffer& fb, const Image& image, const RAMWindow& ram, u32 rowStart, u32 rowCount,
                   std::vector<u8>& out, u32 outSize, u32 rowEnd) {
        std::unique_ptr<RenderTarget> target = makeTarget(image, 1.0f, 1.0f);
        {
            RenderWorkerExecution execution(worker.get());
            if (image.isDepth()) target->clearDepthTarget(worker.get());
            else target->clearColorTarget(worker.get());
            FramebufferChanges* changes = uploadRAMToTexture(fb, worker.get(), *pool, image.isDepth() ? 2 : 1,
                                                             image.fmt, ram, rowStart, rowCount, library.get());
            EXPECT_NE(changes, nullptr);
            if (changes == nullptr) return false;
            target->drawChanges(worker.get(), changes, image.width, std::min(rowCount, image.height - rowStart),
                                rowStart, library.get());
            copyRenderTargetToNative(fb, worker.get(), target.get(), image.width, rowStart, rowEnd, image.fmt, 0,
                                     library.get());
        }
        return copyNativeToRAM(fb, out.data(), outSize, image.width, rowStart, rowEnd);
    }
};

// The image goes up from RDRAM words and comes back into another RDRAM whose
// image bytes were lost: afterwards both memories are equal, so every pixel
// came back and no byte around the image (the rest of a partly covered word
// included) was touched.
TEST_F(FramebufferRecordTest, RDRAMRoundTripRestoresTheImageAndNothingElse) {
    struct Case {
        const char* name;
        u32 address, width, height;
        u8 siz, fmt;
    } cases[] = {
        {"RGBA5551 320x240", 0x100000, 320, 240, 2, 0},
        {"RGBA32 320x240", 0x100000, 320, 240, 3, 0},
        {"depth 321x17", 0x100000, 321, 17, 2, 5},    // ends in the middle of a word
        {"RGBA5551 321x17", 0x100000, 321, 17, 2, 0}, // likewise
        {"RGBA5551 3x5 at a half word", 0x100002, 3, 5, 2, 0},
    };
    constexpr u32 size = 0x200000;
    u32 seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = makeImage(c.width, c.height, c.siz, c.fmt, seed++);
        std::vector<u8> rdram = makeRDRAM(size, seed++);
        placeImage(rdram, c.address, image);
        std::vector<u8> lost = rdram;
        for (size_t i = 0; i < image.bytes.size(); i++) lost[(c.address + i) ^ 3] ^= 0x5A;
        FramebufferManager manager;
        Framebuffer* fb = record(manager, c.address, image);
        EXPECT_TRUE(upAndBack(*fb, image, {rdram.data(), 0, size}, 0, c.height, lost, size, c.height));
        EXPECT_TRUE(lost == rdram);
    }
}

// RDRAM that ends at row 100 of a 240-row image: 100 whole rows go up and
// come back; the rest is neither read nor written (the sanitizer sees any
// byte past the vector). A row count that would wrap is cut the same way.
TEST_F(FramebufferRecordTest, TransfersStayInsideRDRAM) {
    const Image image = makeImage(320, 240, 2, 0, 70);
    const u32 address = 0x1000, size = address + 100 * 640 + 12;
    std::vector<u8> full = makeRDRAM(address + 240 * 640, 71);
    placeImage(full, address, image);
    std::vector<u8> rdram(full.begin(), full.begin() + size);
    FramebufferManager manager;
    Framebuffer* fb = record(manager, address, image);
    {
        RenderWorkerExecution execution(worker.get());
        FramebufferChanges* changes = pool->use(worker.get(), false, 320, 240, false);
        EXPECT_EQ(uploadRAMIntoTexture(*fb, worker.get(), changes, {rdram.data(), 0, size}, 0, 240, 0, true,
                                       library.get()),
                  32000u);
        EXPECT_EQ(uploadRAMIntoTexture(*fb, worker.get(), changes, {rdram.data(), 0, size}, 90, 0xFFFFFFFF, 0, true,
                                       library.get()),
                  3200u);
        EXPECT_EQ(uploadRAMIntoTexture(*fb, worker.get(), changes, {rdram.data(), 0, size}, 100, 10, 0, true,
                                       library.get()),
                  0u);
    }
    // Written back into the short memory: the 100 rows, and the 12 bytes of
    // row 100 that fit, hold the image again; nothing past the memory is written.
    std::vector<u8> lost = rdram;
    for (u32 i = 0; i < 100 * 640; i++) lost[(address + i) ^ 3] = 0;
    std::vector<u8> expected = rdram;
    EXPECT_TRUE(upAndBack(*fb, image, {full.data(), 0, u32(full.size())}, 0, 240, lost, size, 240));
    EXPECT_TRUE(lost == expected);
}

// A workload's log holds rows 20 to 29 as they were when the pair began; RAM
// has changed since. The logged upload takes those rows from the log and no
// others; a pair logged later, or a row outside the entry, finds nothing.
TEST_F(FramebufferRecordTest, LoggedUploadsTakeTheLogsRowsOnly) {
    const Image logged = makeImage(320, 240, 2, 0, 80);
    const Image later = makeImage(320, 240, 2, 0, 81);
    const u32 address = 0x2000, size = 0x40000;
    std::vector<u8> rdram = makeRDRAM(size, 82);
    placeImage(rdram, address, logged);
    RAMLog log;
    log.append(2, address + 20 * 640, rdram.data() + address + 20 * 640, 10 * 640);
    placeImage(rdram, address, later);
    FramebufferManager manager;
    Framebuffer* fb = record(manager, address, logged);
    {
        RenderWorkerExecution execution(worker.get());
        EXPECT_EQ(uploadLoggedRAMToTexture(*fb, worker.get(), log, *pool, 1, 0, 1, 20, 10, library.get()), nullptr);
        EXPECT_EQ(uploadLoggedRAMToTexture(*fb, worker.get(), log, *pool, 1, 0, 2, 30, 10, library.get()), nullptr);
    }

    std::unique_ptr<RenderTarget> target = makeTarget(logged, 1.0f, 1.0f);
    {
        RenderWorkerExecution execution(worker.get());
        target->clearColorTarget(worker.get());
        FramebufferChanges* changes =
            uploadLoggedRAMToTexture(*fb, worker.get(), log, *pool, 1, 0, 5, 20, 200, library.get());
        ASSERT_NE(changes, nullptr);
        target->drawChanges(worker.get(), changes, 320, 10, 20, library.get());
        copyRenderTargetToNative(*fb, worker.get(), target.get(), 320, 0, 240, 0, 0, library.get());
    }
    std::vector<u8> out(size, 0);
    ASSERT_TRUE(copyNativeToRAM(*fb, out.data(), size, 320, 0, 240));
    Image back = logged;
    for (size_t i = 0; i < back.bytes.size(); i++) back.bytes[i] = out[(address + i) ^ 3];
    savePNG("framebuffer_logged_rows", back);
    for (u32 y = 0; y < 240; y++) {
        bool same = true, black = true;
        for (u32 x = 0; x < 320; x++) {
            same = same && back.pixel(x, y) == logged.pixel(x, y);
            black = black && back.pixel(x, y) == 0x0001; // the cleared target: black, opaque
        }
        if (y >= 20 && y < 30) EXPECT_TRUE(same) << "row " << y;
        else EXPECT_TRUE(black) << "row " << y;
    }
}

// The first upload of a frame counts every pixel; later ones count the pixels
// that differ from the upload before. With discardLarge the record is given
// up once a quarter of its 153,600 bytes (19,200 pixels) has been rewritten.
TEST_F(FramebufferRecordTest, ChangedFramebuffersAreUploadedUntilAQuarterWasRewritten) {
    Image image = makeImage(320, 240, 2, 0, 90);
    const u32 address = 0x10000, size = 0x80000;
    std::vector<u8> rdram = makeRDRAM(size, 91);
    placeImage(rdram, address, image);
    FramebufferManager manager;
    Framebuffer* fb = record(manager, address, image);
    std::vector<FramebufferOperation> operations;
    std::vector<u32> discarded;
    const auto upload = [&](bool discardLarge) {
        RenderWorkerExecution execution(worker.get());
        uploadChangedFramebuffers(worker.get(), &fb, 1, *pool, rdram.data(), size, discardLarge, operations,
                                  discarded, library.get());
    };
    const auto rewrite = [&](u32 first, u32 count) {
        for (u32 i = first; i < first + count; i++) image.setPixel(i % 320, i / 320, image.pixel(i % 320, i / 320) ^ 2);
        placeImage(rdram, address, image);
    };

    upload(false);
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].type, FramebufferOperationType::DrawChanges);
    EXPECT_EQ(operations[0].address, address);
    const FramebufferChanges* changes = pool->find(operations[0].changesId);
    ASSERT_NE(changes, nullptr);
    EXPECT_TRUE(changes->inUse);
    EXPECT_EQ(fb->pendingChangeBytes, 153600u);

    fb->pendingChangeBytes = 0; // a draw covered the image
    rewrite(0, 19199);
    upload(true);
    EXPECT_EQ(operations.size(), 1u);
    EXPECT_EQ(fb->pendingChangeBytes, 38398u);
    EXPECT_TRUE(discarded.empty());
    rewrite(50000, 1);
    upload(true);
    EXPECT_TRUE(operations.empty());
    EXPECT_EQ(fb->pendingChangeBytes, 38400u);
    EXPECT_EQ(discarded, std::vector<u32>{address});
}

// A record seen for the first time counts every pixel and is given up at once;
// the caller then erases it, and its transfer buffers with it, before the
// worker's list has run. The upload must be done with them by then.
TEST_F(FramebufferRecordTest, AGivenUpRecordCanBeErasedBeforeTheListRuns) {
    const Image image = makeImage(320, 240, 2, 0, 95);
    const u32 address = 0x10000, size = 0x80000;
    std::vector<u8> rdram = makeRDRAM(size, 96);
    placeImage(rdram, address, image);
    FramebufferManager manager;
    Framebuffer* fb = record(manager, address, image);
    std::vector<FramebufferOperation> operations;
    std::vector<u32> discarded;
    {
        RenderWorkerExecution execution(worker.get());
        uploadChangedFramebuffers(worker.get(), &fb, 1, *pool, rdram.data(), size, true, operations, discarded,
                                  library.get());
        EXPECT_EQ(discarded, std::vector<u32>{address});
        manager.discardFramebuffers(discarded);
        EXPECT_EQ(manager.find(address), nullptr);
    } // the fixture fails the test on any validation message about the list
}

} // namespace
} // namespace Prismo
