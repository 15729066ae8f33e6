/*
 * Runs compute shaders on a Vulkan device and compares what they wrote with values worked out on
 * the CPU. The tests that check shader output follow one path: bind resources to a descriptor set,
 * record the dispatch, copy the result to memory the host can read, and compare each element. The
 * fill tests share a fixture that builds layout, set, shader and pipeline anew for each test.
 * Others cover timestamps, the pipeline cache, render pass creation, refused dispatches, and an
 * upload that a semaphore hands from the copy queue to the direct queue.
 */
#include "vulkan_fixture.h"

#include "shaders/fill_buffer.cs.hlsl.h"
#include "shaders/gradient.cs.hlsl.h"
#include "shaders/invert.cs.hlsl.h"
#include "vulkan/vulkan_device.h"

#include <cstring>

namespace grael::test {
namespace {

// Pushed to the shader as one 12-byte range, so order and types must match what the shader reads.
// The tests expect element i to become i * multiplier + offset, for count elements.
struct FillConstants {
    uint32_t multiplier, offset, count;
};

class RhiComputeTest : public RhiVulkanTest {
protected:
    void SetUp() override {
        RhiVulkanTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before the device is used.
        if (IsSkipped()) return;
        // Ranges are added between begin() and end(); the finished description then goes into the
        // pipeline layout, so that layout and set agree.
        DescriptorSetBuilder setBuilder;
        setBuilder.begin();
        bufferIndex = setBuilder.addRange({RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr});
        setBuilder.end();
        PipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        layoutBuilder.addPushConstant({0, 0, 0, sizeof(FillConstants), RenderShaderStageFlag::COMPUTE});
        layoutBuilder.add_descriptor_set(setBuilder.descriptorSetDesc);
        layoutBuilder.end();
        layout = layoutBuilder.create(device);
        setBuilder.create(device);
        // Moved out because the builder ends with this function.
        set = std::move(setBuilder.descriptorSet);
        shader = makeShader(k_fill_buffer_comp, sizeof(k_fill_buffer_comp));
        pipeline = device->createComputePipeline({layout.get(), shader.get(), nullptr, 0});
    }
    void TearDown() override {
        // These go before the base TearDown, while the device they came from is still there.
        // GoogleTest calls TearDown after a skip too; the pointers are then empty and reset() does
        // nothing.
        pipeline.reset();
        shader.reset();
        set.reset();
        layout.reset();
        RhiVulkanTest::TearDown();
    }

    // Binds the fill pipeline and its buffer and dispatches `groups` groups of 64.
    void dispatchFill(RenderCommandList& cl, const FillConstants& constants, uint32_t groups) {
        cl.setPipeline(pipeline.get());
        cl.setComputePipelineLayout(layout.get());
        // No size is passed: range 0 of the layout, declared in SetUp, covers the whole struct.
        // Constants and set are bound against the layout, so it is set first.
        cl.setComputePushConstants(0, &constants);
        cl.setComputeDescriptorSet(set.get(), 0);
        cl.dispatch(groups, 1, 1);
    }

    // Copies what the shader wrote into a buffer the host can map.
    static void copyForHost(RenderCommandList& cl, RenderBuffer* storage, RenderBuffer* readback) {
        // The copy must wait for the shader's writes; without this barrier it could read the
        // buffer before they are visible.
        RenderBufferBarrier b{storage, RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::COPY, &b, 1, nullptr, 0);
        cl.copyBuffer(readback, storage);
        // Stands after the copy, to order later reads of readback behind the copy's write.
        RenderBufferBarrier r{readback, RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::COPY, &r, 1, nullptr, 0);
    }

    uint32_t bufferIndex = 0;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderDescriptorSet> set;
    std::unique_ptr<RenderShader> shader;
    std::unique_ptr<RenderPipeline> pipeline;
};

TEST_F(RhiComputeTest, WritesAStorageBufferThatMatchesTheCpu) {
    constexpr uint32_t kCount = 1000; // not a multiple of the group size
    auto storage = makeBuffer(kCount * 4 + 64, RenderHeapType::DEFAULT,
                              RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    auto readback = makeBuffer(kCount * 4 + 64, RenderHeapType::READBACK);
    set->setBuffer(bufferIndex, storage.get());
    set->setBuffer(bufferIndex, nullptr); // a null buffer leaves the descriptor as it was
    ASSERT_TRUE(pipeline->isValid());
    // A compute pipeline has a single program, so any name gives index 0.
    EXPECT_EQ(pipeline->getProgram("anything").programIndex, 0u);
    const FillConstants constants{3, 11, kCount};
    run([&](RenderCommandList& cl) {
        // Rounds up: (1000 + 63) / 64 is 16 groups. Plain division gives 15, which reaches 960
        // elements and leaves the last 40 unwritten.
        dispatchFill(cl, constants, (kCount + 63) / 64);
        copyForHost(cl, storage.get(), readback.get());
    });
    const auto* values = static_cast<const uint32_t*>(readback->map());
    ASSERT_NE(values, nullptr);
    for (uint32_t i = 0; i < kCount; i++) ASSERT_EQ(values[i], i * 3 + 11) << i;
    readback->unmap();
}

TEST_F(RhiComputeTest, StructuredViewStartsAtItsFirstElement) {
    constexpr uint32_t kCount = 64, kFirst = 16;
    auto storage = makeBuffer((kCount + kFirst) * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
    auto readback = makeBuffer((kCount + kFirst) * 4, RenderHeapType::READBACK);
    // The whole rest of the buffer from the first element, not its full size past it.
    const RenderBufferStructuredView view{4, kFirst};
    // Stride 4 and first element 16 start the view at byte 64 of 320, so 256 bytes remain, just
    // the 64 elements that the shader fills.
    set->setBuffer(bufferIndex, storage.get(), 0, &view);
    const FillConstants constants{1, 100, kCount};
    run([&](RenderCommandList& cl) {
        dispatchFill(cl, constants, 1);
        copyForHost(cl, storage.get(), readback.get());
    });
    const auto* values = static_cast<const uint32_t*>(readback->map());
    ASSERT_NE(values, nullptr);
    // The shader counts from 0 within the view, so its element i is element 16 + i of the buffer.
    for (uint32_t i = 0; i < kCount; i++) ASSERT_EQ(values[kFirst + i], 100 + i) << i;
    readback->unmap();
}

TEST_F(RhiComputeTest, TimestampsComeFromAQueryPool) {
    auto storage = makeBuffer(64 * 1024 * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
    set->setBuffer(bufferIndex, storage.get());
    auto queries = device->createQueryPool(2);
    ASSERT_EQ(queries->getCount(), 2u);
    const FillConstants constants{1, 0, 64 * 1024};
    run([&](RenderCommandList& cl) {
        // Vulkan requires a query to be reset before it is written, so this comes ahead of both
        // timestamps.
        cl.resetQueryPool(queries.get(), 0, 2);
        cl.writeTimestamp(queries.get(), 0);
        dispatchFill(cl, constants, 1024);
        cl.writeTimestamp(queries.get(), 1);
    });
    queries->queryResults();
    const uint64_t* ns = queries->getResults();
    EXPECT_GT(ns[0], 0u);
    // Equal is allowed, as both timestamps may fall in the same tick of the device's clock.
    EXPECT_GE(ns[1], ns[0]);
}

// Pipelines go through the device's cache; its data names the device it came from, loads
// back into a device of the same kind, and is refused for any other.
TEST_F(RhiComputeTest, PipelineCacheDataNamesItsDeviceAndLoadsBack) {
    ASSERT_TRUE(pipeline->isValid());
    std::vector<uint8_t> data = getPipelineCacheData(device);
    VkPipelineCacheHeaderVersionOne header;
    ASSERT_GE(data.size(), sizeof(header));
    std::memcpy(&header, data.data(), sizeof(header));
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(static_cast<VulkanDevice*>(device)->physicalDevice, &props);
    // Four 32-bit fields and the 16-byte UUID make 32.
    EXPECT_EQ(header.headerSize, 32u);
    EXPECT_EQ(header.headerVersion, VK_PIPELINE_CACHE_HEADER_VERSION_ONE);
    EXPECT_EQ(header.vendorID, props.vendorID);
    EXPECT_EQ(header.deviceID, props.deviceID);
    EXPECT_EQ(std::memcmp(header.pipelineCacheUUID, props.pipelineCacheUUID, VK_UUID_SIZE), 0);
    EXPECT_TRUE(loadPipelineCacheData(device, data.data(), data.size()));
    // Made after the load, so this also checks that the device still builds pipelines once the
    // data is in.
    auto again = device->createComputePipeline({layout.get(), shader.get(), nullptr, 0, 64, 1, 1});
    EXPECT_TRUE(again->isValid());

    // Capturing starts only here, so the message looked for must come from one of the two refused
    // loads below.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadPipelineCacheData(device, data.data(), 16)); // shorter than a header
    // Bytes 0 to 7 hold the header's size and version, so byte 8 is the first of the vendor ID.
    // Flipping all its bits is sure to change it.
    data[8] ^= 0xFF;                                              // another vendor
    EXPECT_FALSE(loadPipelineCacheData(device, data.data(), data.size()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("from another device or driver"), std::string::npos) << err;
}

TEST_F(RhiVulkanTest, PublicRenderPassesAreMadeAndDestroyed) {
    const VkFormat colors[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
    VkRenderPass pass = createRenderPass(device, colors, 2, VK_FORMAT_D32_SFLOAT, 1);
    EXPECT_NE(pass, VK_NULL_HANDLE);
    destroyRenderPass(device, pass);
    EXPECT_EQ(createRenderPass(nullptr, colors, 1, VK_FORMAT_UNDEFINED, 1), VK_NULL_HANDLE);
}

TEST_F(RhiComputeTest, DispatchWithoutAPipelineIsRefused) {
    // A missing shader still yields an object, not null; isValid() is what tells that it failed.
    auto failed = device->createComputePipeline({layout.get(), nullptr, nullptr, 0});
    EXPECT_FALSE(failed->isValid());
    testing::internal::CaptureStderr();
    run([&](RenderCommandList& cl) {
        cl.dispatch(1, 1, 1); // nothing bound yet
        cl.setPipeline(failed.get());
        cl.dispatch(1, 1, 1);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dispatch refused"), std::string::npos) << err;
}

TEST_F(RhiVulkanTest, ComputeWritesAStorageImage) {
    constexpr uint32_t kSize = 16;
    DescriptorSetBuilder setBuilder;
    setBuilder.begin();
    const uint32_t imageIndex = setBuilder.addRange({RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 0, nullptr});
    setBuilder.end();
    setBuilder.create(device);
    auto layout = makeLayout(setBuilder.descriptorSetDesc);
    auto shader = makeShader(k_gradient_comp, sizeof(k_gradient_comp));
    auto pipeline = device->createComputePipeline({layout.get(), shader.get(), nullptr, 0});
    ASSERT_TRUE(pipeline->isValid());
    auto image = makeTexture2D(kSize, kSize, RenderFormat::R32G32B32A32_FLOAT,
                               RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
    // The layout named here must be the one the image has when the dispatch runs; the barrier
    // below moves it there.
    setBuilder.descriptorSet->setTexture(imageIndex, image.get(), RenderTextureLayout::GENERAL);
    run([&](RenderCommandList& cl) {
        RenderTextureBarrier toGeneral{image.get(), RenderTextureLayout::GENERAL};
        cl.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toGeneral, 1);
        cl.setPipeline(pipeline.get());
        cl.setComputePipelineLayout(layout.get());
        cl.setComputeDescriptorSet(setBuilder.descriptorSet.get(), 0);
        // Groups of 8 by 8 pixels: 16 / 8 gives 2 each way, so four groups cover the 256 pixels.
        cl.dispatch(kSize / 8, kSize / 8, 1);
    });
    const auto bytes = readTexture(image.get(), kSize, kSize, RenderFormat::R32G32B32A32_FLOAT);
    const auto* px = reinterpret_cast<const float*>(bytes.data());
    for (uint32_t y = 0; y < kSize; y++) {
        for (uint32_t x = 0; x < kSize; x++) {
            // Four floats a pixel, rows packed without gaps. Pixel (3, 1) must be 3/255, 1/255,
            // 252/255, 1.
            const float* p = px + (y * kSize + x) * 4;
            ASSERT_FLOAT_EQ(p[0], x / 255.0f) << x << "," << y;
            ASSERT_FLOAT_EQ(p[1], y / 255.0f);
            ASSERT_FLOAT_EQ(p[2], (255 - x) / 255.0f);
            ASSERT_FLOAT_EQ(p[3], 1.0f);
        }
    }
}

// The texture cache's path: an upload on the COPY queue, a semaphore, then a transition and a
// compute read on the DIRECT queue. Synchronisation validation checks the hand-over, both when the
// direct queue's work waits at all commands and when it waits only where it starts: the
// transition out of the copy.
class RhiVulkanUploadHandOverTest : public RhiVulkanTest {
protected:
    // Takes one stage for each semaphore waited on; null means waiting at all commands.
    void uploadThenInvert(const uint32_t* waitStages);
};

TEST_F(RhiVulkanUploadHandOverTest, UploadOnTheCopyQueueIsReadByComputeOnTheDirectQueue) { uploadThenInvert(nullptr); }

TEST_F(RhiVulkanUploadHandOverTest, UploadWaitedForAtTheCopyStageIsReadByCompute) {
    const uint32_t waitStages[] = {RenderBarrierStage::COPY};
    uploadThenInvert(waitStages);
}

void RhiVulkanUploadHandOverTest::uploadThenInvert(const uint32_t* waitStages) {
    constexpr uint32_t kSize = 16;
    TwoBindingDescriptorSet set(device);
    auto layout = makeLayout(set.descriptorSetDesc);
    auto shader = makeShader(k_invert_comp, sizeof(k_invert_comp));
    auto pipeline = device->createComputePipeline({layout.get(), shader.get(), nullptr, 0});
    ASSERT_TRUE(pipeline->isValid());
    auto source = makeTexture2D(kSize, kSize, RenderFormat::R8G8B8A8_UNORM);
    auto target = makeTexture2D(kSize, kSize, RenderFormat::R32G32B32A32_FLOAT,
                                RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
    // Written before either texture has reached these layouts; the barrier on the direct queue
    // brings both there before the dispatch.
    set.descriptorSet->setTexture(set.textureIndex, source.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.readWriteTextureIndex, target.get(), RenderTextureLayout::GENERAL);
    auto upload = makeBuffer(kSize * kSize * 4, RenderHeapType::UPLOAD);
    auto* texels = static_cast<uint8_t*>(upload->map());
    ASSERT_NE(texels, nullptr);
    // The cast wraps at 256: byte 20 is 265 - 256 = 9. The check at the end repeats the formula.
    for (uint32_t i = 0; i < kSize * kSize * 4; i++) texels[i] = uint8_t(i * 13 + 5);
    upload->unmap();

    auto copyQueue = device->createCommandQueue(RenderCommandListType::COPY);
    auto copyList = copyQueue->createCommandList();
    auto uploaded = device->createCommandSemaphore();
    copyList->begin();
    RenderTextureBarrier toCopy{source.get(), RenderTextureLayout::COPY_DEST};
    copyList->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    copyList->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(source.get()),
        RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, kSize, kSize, 1, kSize));
    copyList->end();
    const RenderCommandList* copies[] = {copyList.get()};
    RenderCommandSemaphore* semaphores[] = {uploaded.get()};
    // No fence is passed: the direct queue's work waits for the semaphore, so the fence wait at
    // the end covers this copy too. Until then upload, copyList and uploaded must stay alive.
    copyQueue->executeCommandLists(copies, 1, nullptr, 0, semaphores, 1);

    list->begin();
    // The source leaves COPY_DEST here, on the direct queue. The semaphore wait has to cover the
    // stage this transition starts from, or it could run before the upload ends.
    RenderTextureBarrier toRead[] = {{source.get(), RenderTextureLayout::SHADER_READ},
                                     {target.get(), RenderTextureLayout::GENERAL}};
    list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 2);
    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
    list->dispatch(kSize / 8, kSize / 8, 1);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, semaphores, 1, nullptr, 0, fence.get(), waitStages);
    queue->waitForCommandFence(fence.get());

    const auto bytes = readTexture(target.get(), kSize, kSize, RenderFormat::R32G32B32A32_FLOAT);
    const auto* px = reinterpret_cast<const float*>(bytes.data());
    for (uint32_t i = 0; i < kSize * kSize * 4; i++) {
        // Alpha is inverted like the colours. Byte 0 is 5, so the first value must be 1 - 5/255,
        // about 0.980; the tolerance allows for float rounding.
        ASSERT_NEAR(px[i], 1.0f - uint8_t(i * 13 + 5) / 255.0f, 1e-6f) << i;
    }
}

} // namespace
} // namespace grael::test
