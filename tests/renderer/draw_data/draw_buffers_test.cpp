// A workload's draw arrays reaching their GPU buffers, and the output buffers
// growing with the frame.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "draw_data/draw_buffers.h"
#include "gpu/render_worker.h"
#include "vulkan_fixture.h"

namespace Prismo {
namespace {

// Gives each test its own worker and uploader on the fixture's device. Tests fill a Workload, call
// sync() to send its arrays to the GPU, then compare what read() copies back with the arrays on
// the CPU.
class DrawBuffersTest : public grael::test::RhiVulkanTest {
protected:
    void SetUp() override {
        RhiVulkanTest::SetUp();
        // A skip raised in the base SetUp only leaves that function, so it has to be checked here
        // before the device is used.
        if (IsSkipped()) return;
        worker = std::make_unique<RenderWorker>(device, "Workload Graphics", grael::RenderCommandListType::DIRECT);
        uploader = std::make_unique<BufferUploader>(device);
    }
    void TearDown() override {
        // Both were made from the device, so they are released before the base class tears its
        // side down.
        uploader.reset();
        worker.reset();
        RhiVulkanTest::TearDown();
    }

    // The full-sync order: counts, upload, capacity, then the recorded copies.
    void sync(Workload& w, WorkloadBuffers& buffers) {
        // The counts must be current before prepare() looks at the workload.
        w.drawData.updateCounts();
        buffers.prepare(*worker, *uploader, w);
        worker->commandList->begin();
        uploader->commandListBeforeBarriers(worker.get());
        uploader->commandListCopyResources(worker.get());
        uploader->commandListAfterBarriers(worker.get());
        // This comes before the list is closed and executed, so a failed wait leaves sync()
        // without submitting the copies.
        ASSERT_TRUE(uploader->wait());
        worker->commandList->end();
        worker->execute();
        worker->wait();
        // Marked only once the worker has finished. The next sync() then starts after these
        // elements, which is what the second half of the array test relies on.
        w.drawData.markUploaded();
    }

    // Copies the first `count` elements of a slot through a readback buffer. T must match the
    // slot's element layout, as the bytes go straight into the vector.
    template <typename T>
    std::vector<T> read(UploadBuffers& slot, size_t count) {
        const u64 bytes = count * sizeof(T);
        auto readback = makeBuffer(bytes, grael::RenderHeapType::READBACK);
        run([&](grael::RenderCommandList& cl) {
            grael::RenderBufferBarrier toCopy{slot.gpuBuffer.get(), grael::RenderBufferAccess::READ};
            cl.barriers(grael::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
            cl.copyBufferRegion({readback.get(), 0}, {slot.gpuBuffer.get(), 0}, bytes);
            grael::RenderBufferBarrier toHost{readback.get(), grael::RenderBufferAccess::READ};
            cl.barriers(grael::RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
        });
        std::vector<T> out(count);
        void* mapped = readback->map();
        if (mapped == nullptr) {
            // ASSERT macros need a void function, so the failure is recorded by hand and the
            // zero-filled vector is returned.
            ADD_FAILURE() << "readback does not map";
            return out;
        }
        std::memcpy(out.data(), mapped, bytes);
        readback->unmap();
        return out;
    }

    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<BufferUploader> uploader;
};

// Each vertex adds three floats, four bytes and one index, so 100 vertices give the 300, 400 and
// 100 elements read back below. The fractions are exact in binary, which lets the floats be
// compared for equality.
void addVertices(DrawData& d, u32 count, float base) {
    for (u32 i = 0; i < count; i++) {
        const float v = base + static_cast<float>(i);
        d.posVector.insert(d.posVector.end(), {v, v + 0.25f, v + 0.5f});
        d.normColVector.insert(d.normColVector.end(), {u8(i), u8(i + 1), u8(i + 2), 0xFF});
        d.worldIndices.push_back(static_cast<u16>(i % 7));
    }
}

TEST_F(DrawBuffersTest, ArraysReachTheirSlotsAndOnlyNewElementsFollow) {
    Workload w;
    WorkloadBuffers buffers;
    addVertices(w.drawData, 100, 0.0f);
    // The last i is 96, so there are 33 triangles and 99 indices; vertex 99 belongs to none.
    for (u32 i = 0; i + 2 < 100; i += 3) w.drawData.faceIndices.insert(w.drawData.faceIndices.end(), {i, i + 1, i + 2});
    RDPParams params;
    params.primColor[0] = 0.5f;
    params.convertK[5] = -7;
    w.drawData.rdpParams.push_back(params);
    sync(w, buffers);

    DrawBuffers& b = buffers.drawBuffers;
    EXPECT_EQ(b.batch().size(), 23u);
    EXPECT_EQ(read<float>(b[DrawBufferSlot::Pos], 300), w.drawData.posVector);
    EXPECT_EQ(read<u8>(b[DrawBufferSlot::NormCol], 400), w.drawData.normColVector);
    EXPECT_EQ(read<u16>(b[DrawBufferSlot::WorldIndices], 100), w.drawData.worldIndices);
    EXPECT_EQ(read<u32>(b[DrawBufferSlot::FaceIndices], 99), w.drawData.faceIndices);
    const std::vector<RDPParams> gpuParams = read<RDPParams>(b[DrawBufferSlot::RDPParams], 1);
    // The whole struct is compared byte for byte, so a shifted field would show up even where no
    // value was set above.
    EXPECT_EQ(0, std::memcmp(&gpuParams[0], &params, sizeof(params)));
    EXPECT_EQ(b[DrawBufferSlot::NormCol].formattedViews.size(), 2u); // colour and normal views
    EXPECT_EQ(b[DrawBufferSlot::Pos].capacity, 2048u); // 1200 bytes, 1800 with half again, 256-byte steps
    // The default elements of an otherwise empty frame still go up.
    const std::vector<RSPViewport> viewports = read<RSPViewport>(b[DrawBufferSlot::Viewport], 1);
    EXPECT_EQ(viewports[0].scale[0], 1.0f);
    // Slots no array fills still get buffers, so their descriptors can be bound.
    EXPECT_NE(b[DrawBufferSlot::ExtendedPos].gpuBuffer, nullptr);

    // Ten more vertices: only they are sent; the earlier ones on the GPU stay.
    const grael::RenderBuffer* posBuffer = b[DrawBufferSlot::Pos].gpuBuffer.get();
    // 110 vertices need 1320 bytes, still under the 2048 allocated, so the buffer must stay the
    // same object.
    addVertices(w.drawData, 10, 1000.0f);
    w.drawData.posVector[0] = -1.0f; // changed after its upload: not sent again
    sync(w, buffers);
    EXPECT_EQ(b[DrawBufferSlot::Pos].gpuBuffer.get(), posBuffer);
    // The range counts floats, not vertices or bytes: 100 * 3 up to 110 * 3.
    EXPECT_EQ(b.batch()[0].begin, 300u);
    EXPECT_EQ(b.batch()[0].end, 330u);
    std::vector<float> expected = w.drawData.posVector;
    // The GPU still holds the value of the first upload, so the expectation goes back to it.
    expected[0] = 0.0f;
    EXPECT_EQ(read<float>(b[DrawBufferSlot::Pos], 330), expected);
    // Unchanged arrays send an empty range.
    EXPECT_EQ(b.batch()[13].begin, b.batch()[13].end);
}

TEST_F(DrawBuffersTest, OutputBuffersGrowWithTheFrameAndNeverShrink) {
    OutputBuffers out;
    // A frame without vertices or triangles allocates nothing.
    out.ensureCapacity(*device, 0, 0);
    EXPECT_EQ(out.screenPosBuffer.buffer, nullptr);
    out.ensureCapacity(*device, 100, 10);
    // A vertex takes 16 bytes here: 1600 for 100 vertices, 2400 with half again, then 2560 as the
    // next multiple of 256.
    EXPECT_EQ(out.screenPosBuffer.capacity, 2560u); // 24 * 100 in 256-byte steps
    EXPECT_EQ(out.screenTcBuffer.capacity, 1280u);  // 12 * 100
    EXPECT_EQ(out.screenColBuffer.capacity, 2560u);
    EXPECT_EQ(out.worldPosBuffer.capacity, 2560u);
    EXPECT_EQ(out.worldNormBuffer.capacity, 2560u);
    EXPECT_EQ(out.worldVelBuffer.capacity, 2560u);
    EXPECT_EQ(out.testZIndexBuffer.capacity, 256u); // 6 * 10
    ASSERT_NE(out.screenPosBuffer.buffer, nullptr);
    // Nonzero marks: they show below whether a call kept the buffer or replaced it and cleared the
    // count.
    out.screenPosBuffer.used = 1600;
    out.worldPosBuffer.used = 1600;
    const grael::RenderBuffer* first = out.screenPosBuffer.buffer.get();

    // The half again is added only when a buffer grows. If it counted in this check, 150 vertices
    // would ask for 3600 bytes and force a new buffer.
    out.ensureCapacity(*device, 150, 10); // 2400 bytes fit in 2560
    EXPECT_EQ(out.screenPosBuffer.buffer.get(), first);
    EXPECT_EQ(out.screenPosBuffer.used, 1600u);
    out.ensureCapacity(*device, 0, 0);
    EXPECT_EQ(out.screenPosBuffer.capacity, 2560u);

    out.ensureCapacity(*device, 200, 10); // 3200 bytes needed
    // 3200 bytes with half again are 4800, and the next multiple of 256 is 4864.
    EXPECT_EQ(out.screenPosBuffer.capacity, 4864u);
    EXPECT_EQ(out.screenPosBuffer.used, 0u);
    out.worldPosBuffer.used = 5;
    out.resetWorldCounters();
    EXPECT_EQ(out.worldPosBuffer.used, 0u);
}

// Needs no device: the block is plain data on the workload, and resetForSubmission() has to leave
// it as it was set.
TEST(FreeCameraBlock, CarriedOnTheWorkload) {
    Workload w;
    EXPECT_EQ(w.freeCamera.freeCameraEnabled, 0);
    EXPECT_EQ(w.freeCamera.freeCameraView, Mat4::identity());
    w.freeCamera.freeCameraEnabled = 1;
    w.freeCamera.freeCameraGroup = 3;
    w.resetForSubmission(9);
    // Copied in at submission, not part of the frame's recording.
    EXPECT_EQ(w.freeCamera.freeCameraEnabled, 1);
}

} // namespace
} // namespace Prismo
