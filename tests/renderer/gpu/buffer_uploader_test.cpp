// Buffer uploads on the software Vulkan device with the validation layer's
// synchronisation checks on.
#include <chrono>
#include <cstring>
#include <thread>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/buffer_uploader.h"
#include "gpu/render_worker.h"
#include "vulkan_fixture.h"

namespace Prismo {
namespace {

using grael::RenderBufferFlag::FORMATTED;
using grael::RenderBufferFlag::STORAGE;

TEST(BufferUploaderCapacity, HalfAgainIn256ByteSteps) {
    struct Case {
        u64 bytes, capacity;
    } cases[] = {{0, 256}, {1, 256}, {171, 256}, {172, 512}, {1000, 1536}, {1024, 1536}, {8 << 20, 12 << 20}};
    for (const Case& c : cases) EXPECT_EQ(BufferUploader::capacityFor(c.bytes), c.capacity) << c.bytes;
}

// An uploader whose upload buffers refuse to map while `failMaps` is set.
class MapFailingUploader : public BufferUploader {
public:
    using BufferUploader::BufferUploader;
    bool failMaps = false;

protected:
    void* mapUploadBuffer(grael::RenderBuffer& buffer) override {
        return failMaps ? nullptr : BufferUploader::mapUploadBuffer(buffer);
    }
};

class BufferUploaderTest : public grael::test::RhiVulkanTest {
protected:
    // Runs one batch the way producers do, then executes the worker's list.
    bool upload(RenderWorker& worker, BufferUploader& uploader, const std::vector<BufferUpload>& batch) {
        uploader.submit(&worker, batch);
        worker.commandList->begin();
        uploader.commandListBeforeBarriers(&worker);
        uploader.commandListCopyResources(&worker);
        uploader.commandListAfterBarriers(&worker);
        const bool ok = uploader.wait();
        worker.commandList->end();
        worker.execute();
        worker.wait();
        return ok;
    }

    // The first `bytes` of a device-local buffer.
    std::vector<u8> readBuffer(grael::RenderBuffer* gpu, u64 bytes) {
        auto readback = makeBuffer(bytes, grael::RenderHeapType::READBACK);
        run([&](grael::RenderCommandList& cl) {
            grael::RenderBufferBarrier toCopy{gpu, grael::RenderBufferAccess::READ};
            cl.barriers(grael::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
            cl.copyBufferRegion({readback.get(), 0}, {gpu, 0}, bytes);
            grael::RenderBufferBarrier toHost{readback.get(), grael::RenderBufferAccess::READ};
            cl.barriers(grael::RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
        });
        std::vector<u8> out(bytes);
        void* mapped = readback->map();
        if (mapped == nullptr) {
            ADD_FAILURE() << "readback does not map";
            return out;
        }
        std::memcpy(out.data(), mapped, bytes);
        readback->unmap();
        return out;
    }

    std::vector<u32> readWords(grael::RenderBuffer* gpu, u64 count) {
        const std::vector<u8> bytes = readBuffer(gpu, count * 4);
        std::vector<u32> words(count);
        std::memcpy(words.data(), bytes.data(), count * 4);
        return words;
    }
};

TEST_F(BufferUploaderTest, UploadsOnlyThePendingRangeUntilTheArrayOutgrowsItsBuffers) {
    RenderWorker worker(device, "Workload Graphics", grael::RenderCommandListType::DIRECT);
    BufferUploader uploader(device);
    std::vector<u32> words(1000);
    std::iota(words.begin(), words.end(), 0u);
    UploadBuffers target;
    std::vector<BufferUpload> batch{{words.data(), 0, 1000, 4, STORAGE | FORMATTED, {grael::RenderFormat::R32_UINT}, &target}};
    ASSERT_TRUE(upload(worker, uploader, batch));
    EXPECT_EQ(target.capacity, 6144u); // 4000 bytes, half again, in 256-byte steps
    ASSERT_EQ(target.formattedViews.size(), 1u);
    EXPECT_EQ(readWords(target.gpuBuffer.get(), 1000), words);

    // Only [500, 1000) is pending: the change at element 10 stays on the CPU.
    const grael::RenderBuffer* firstBuffer = target.gpuBuffer.get();
    words[10] = 0xDEAD;
    for (u32 i = 500; i < 1000; i++) words[i] = 0xA0000000u + i;
    batch[0].begin = 500;
    ASSERT_TRUE(upload(worker, uploader, batch));
    EXPECT_EQ(target.gpuBuffer.get(), firstBuffer);
    std::vector<u32> expected = words;
    expected[10] = 10;
    EXPECT_EQ(readWords(target.gpuBuffer.get(), 1000), expected);

    // Growing past the capacity rebuilds the buffers and sends the whole array,
    // though the batch asked only for the tail.
    words.resize(2000, 0x55u);
    batch[0] = {words.data(), 1990, 2000, 4, STORAGE | FORMATTED, {grael::RenderFormat::R32_UINT}, &target};
    ASSERT_TRUE(upload(worker, uploader, batch));
    EXPECT_EQ(uploader.batch()[0].begin, 0u);
    EXPECT_EQ(target.capacity, 12032u); // 8000 bytes -> 12000, in 256-byte steps
    ASSERT_EQ(target.formattedViews.size(), 1u);
    EXPECT_EQ(readWords(target.gpuBuffer.get(), 2000), words);
}

TEST_F(BufferUploaderTest, EmptyRangesMakeBuffersAndCopyNothing) {
    RenderWorker worker(device, "Workload Graphics", grael::RenderCommandListType::DIRECT);
    BufferUploader uploader(device);
    std::vector<u8> bytes(171, 7);
    UploadBuffers empty, nullData, filled;
    std::vector<BufferUpload> batch{
        {bytes.data(), 5, 5, 1, STORAGE, {}, &empty},
        {nullptr, 0, 171, 1, STORAGE, {}, &nullData},
        {bytes.data(), 0, 171, 1, STORAGE, {}, &filled},
    };
    ASSERT_TRUE(upload(worker, uploader, batch));
    EXPECT_NE(empty.gpuBuffer, nullptr);
    EXPECT_NE(empty.uploadBuffer, nullptr);
    EXPECT_EQ(empty.capacity, 256u);
    EXPECT_NE(nullData.gpuBuffer, nullptr);
    EXPECT_EQ(filled.capacity, 256u);
    EXPECT_EQ(readBuffer(filled.gpuBuffer.get(), 171), bytes);
}

// Either the thread or a caller that reaches wait() first copies a large
// batch, and submit copies a small one itself; all give the same contents, and
// a new batch waits for the one in hand.
TEST_F(BufferUploaderTest, BatchesCopiedByTheThreadOrTheCaller) {
    RenderWorker worker(device, "Workload Graphics", grael::RenderCommandListType::DIRECT);
    BufferUploader uploader(device);
    UploadBuffers target;
    // 4 KiB (copied by submit), 128 KiB (by the thread or wait()), in turn.
    const u32 sizes[2] = {1024, 32768};
    for (u32 round = 0; round < 8; round++) {
        const u32 count = sizes[(round / 2) % 2];
        std::vector<u32> words(count, round * 0x01010101u);
        std::vector<BufferUpload> batch{{words.data(), 0, count, 4, STORAGE, {}, &target}};
        uploader.submit(&worker, batch);
        // Odd rounds give the thread time to take the batch before wait().
        if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        worker.commandList->begin();
        uploader.commandListBeforeBarriers(&worker);
        uploader.commandListCopyResources(&worker);
        uploader.commandListAfterBarriers(&worker);
        ASSERT_TRUE(uploader.wait());
        worker.commandList->end();
        worker.execute();
        worker.wait();
        EXPECT_EQ(readWords(target.gpuBuffer.get(), count), words) << round;
    }
}

TEST_F(BufferUploaderTest, ASecondSubmitFinishesTheFirstBatch) {
    RenderWorker worker(device, "Workload Graphics", grael::RenderCommandListType::DIRECT);
    BufferUploader uploader(device);
    std::vector<u32> first(256, 0xAAAA5555u), second(256, 0x12345678u);
    UploadBuffers a, b;
    for (int round = 0; round < 20; round++) {
        uploader.submit(&worker, {{first.data(), 0, 256, 4, STORAGE, {}, &a}});
        uploader.submit(&worker, {{second.data(), 0, 256, 4, STORAGE, {}, &b}});
        ASSERT_TRUE(uploader.wait());
        void* mapped = a.uploadBuffer->map();
        ASSERT_NE(mapped, nullptr);
        EXPECT_EQ(0, std::memcmp(mapped, first.data(), 1024)) << round;
        a.uploadBuffer->unmap();
        first[round] ^= 0xFFFFFFFFu;
    }
}

TEST_F(BufferUploaderTest, IdleWaitAndImmediateDestruction) {
    { BufferUploader uploader(device); } // the thread ends at once
    BufferUploader uploader(device);
    EXPECT_TRUE(uploader.wait());
}

TEST_F(BufferUploaderTest, FailedMapIsReportedAndKeepsThePreviousContents) {
    RenderWorker worker(device, "Workload Graphics", grael::RenderCommandListType::DIRECT);
    MapFailingUploader uploader(device);
    std::vector<u32> words(64, 0x11111111u), other(64, 0x22222222u);
    UploadBuffers target, healthy;
    std::vector<BufferUpload> batch{{words.data(), 0, 64, 4, STORAGE, {}, &target},
                                    {other.data(), 0, 64, 4, STORAGE, {}, &healthy}};
    ASSERT_TRUE(upload(worker, uploader, batch));
    EXPECT_EQ(readWords(target.gpuBuffer.get(), 64), words);

    std::fill(words.begin(), words.end(), 0x33333333u);
    std::fill(other.begin(), other.end(), 0x44444444u);
    uploader.failMaps = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(upload(worker, uploader, batch));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Prismo] A buffer upload was skipped: the GPU buffer couldn't be mapped.\n"), std::string::npos);
    // Nothing was copied out of the unwritten upload buffers.
    EXPECT_EQ(readWords(target.gpuBuffer.get(), 64), std::vector<u32>(64, 0x11111111u));
    EXPECT_EQ(readWords(healthy.gpuBuffer.get(), 64), std::vector<u32>(64, 0x22222222u));

    // The next healthy batch reports success again.
    uploader.failMaps = false;
    EXPECT_TRUE(upload(worker, uploader, batch));
    EXPECT_EQ(readWords(target.gpuBuffer.get(), 64), words);
    EXPECT_EQ(readWords(healthy.gpuBuffer.get(), 64), other);
}

} // namespace
} // namespace Prismo
