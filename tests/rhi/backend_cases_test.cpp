// What both back ends must do alike, from one table of cases: each case runs on Vulkan and
// on Direct3D 12 (the stand-in). Back-end internals are looked at only where the case says.
#include "backend_fixture.h"

#include "d3d12/d3d12_descriptor_set.h"
#include "d3d12/d3d12_pipeline_layout.h"
#include "vulkan/vulkan_descriptor_set.h"
#include "vulkan/vulkan_pipeline_layout.h"
#include "vulkan/vulkan_queue.h"

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>

namespace grael::test {
namespace {

using Cases = RhiBackendTest;

// Sends a pattern through all three heaps: the CPU writes the upload buffer, the GPU copies it to
// the default heap and from there to the readback buffer, which the CPU maps once run returns.
TEST_P(Cases, BuffersMapAndCopyThroughEveryHeap) {
    constexpr uint64_t kSize = 4096;
    auto upload = makeBuffer(kSize, RenderHeapType::UPLOAD);
    auto local = makeBuffer(kSize, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE);
    auto readback = makeBuffer(kSize, RenderHeapType::READBACK);
    auto* bytes = static_cast<uint8_t*>(upload->map());
    ASSERT_NE(bytes, nullptr);
    // The cast keeps the low eight bits: byte 40 is 40 * 7 + 3 = 283, stored as 27.
    for (uint64_t i = 0; i < kSize; i++) bytes[i] = uint8_t(i * 7 + 3);
    upload->unmap();
    run([&](RenderCommandList& cl) {
        RenderBufferBarrier toWrite{local.get(), RenderBufferAccess::WRITE};
        cl.barriers(RenderBarrierStage::COPY, &toWrite, 1, nullptr, 0);
        cl.copyBuffer(local.get(), upload.get());
        // The second pair of copies reads what the first copy wrote, so the buffer has to go from
        // WRITE to READ between them.
        RenderBufferBarrier b{local.get(), RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::COPY, &b, 1, nullptr, 0);
        // Copies bytes 1024 to 2047 to the start of the readback buffer; the next line puts the
        // first 1024 bytes behind them. The other half of the source is not read back.
        cl.copyBufferRegion({readback.get(), 0}, {local.get(), 1024}, 1024);
        cl.copyBufferRegion({readback.get(), 1024}, {local.get(), 0}, 1024);
        // The last barrier covers the readback buffer itself, whose contents the CPU maps next.
        RenderBufferBarrier r{readback.get(), RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::COPY, &r, 1, nullptr, 0);
    });
    const auto* out = static_cast<const uint8_t*>(readback->map());
    ASSERT_NE(out, nullptr);
    for (uint64_t i = 0; i < 1024; i++) {
        ASSERT_EQ(out[i], uint8_t((i + 1024) * 7 + 3)) << i;
        ASSERT_EQ(out[1024 + i], uint8_t(i * 7 + 3)) << i;
    }
    readback->unmap();
}

// A buffer written in one submission and read in the next: the second barrier starts from
// the state the first submission left (on Direct3D 12 buffers return to the common state
// when a submission ends).
TEST_P(Cases, BufferStatesCarryAcrossSubmissions) {
    auto upload = makeBuffer(256, RenderHeapType::UPLOAD);
    auto local = makeBuffer(256, RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX);
    auto readback = makeBuffer(256, RenderHeapType::READBACK);
    std::memset(upload->map(), 0x6B, 256);
    upload->unmap();
    run([&](RenderCommandList& cl) {
        RenderBufferBarrier toWrite{local.get(), RenderBufferAccess::WRITE};
        cl.barriers(RenderBarrierStage::COPY, &toWrite, 1, nullptr, 0);
        cl.copyBuffer(local.get(), upload.get());
        // Leaves the buffer in READ for the GRAPHICS stage. The next submission asks for READ
        // again but for COPY, so the access stays the same and only the stage tells the two uses
        // apart.
        RenderBufferBarrier toVertices{local.get(), RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::GRAPHICS, &toVertices, 1, nullptr, 0);
    });
    run([&](RenderCommandList& cl) {
        RenderBufferBarrier toRead{local.get(), RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
        cl.copyBuffer(readback.get(), local.get());
        RenderBufferBarrier toHost{readback.get(), RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
    });
    const auto* out = static_cast<const uint8_t*>(readback->map());
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 256; i++) ASSERT_EQ(out[i], 0x6B) << i;
    readback->unmap();
}

// Rows of 37 texels take 148 bytes, which is no multiple of the 256-byte row pitch Direct3D 12
// demands, so both directions have to pad rows in the buffer and drop the padding again.
TEST_P(Cases, TextureUploadReadsBackByteExact) {
    constexpr uint32_t kW = 37, kH = 19; // odd sizes catch row-pitch mistakes
    std::vector<uint8_t> texels(kW * kH * 4);
    // The shifted term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 0 ^ 32 = 32. A row taken from the wrong place is then likely to show.
    for (size_t i = 0; i < texels.size(); i++) texels[i] = uint8_t((i * 131) ^ (i >> 3));
    auto texture = makeTexture2D(kW, kH, RenderFormat::R8G8B8A8_UNORM);
    uploadTexture(texture.get(), kW, kH, RenderFormat::R8G8B8A8_UNORM, texels.data());
    EXPECT_EQ(readTexture(texture.get(), kW, kH, RenderFormat::R8G8B8A8_UNORM), texels);
}

// A footprint that starts inside its buffer and a copy box: texels land at the destination
// offset and nothing else of the texture changes.
TEST_P(Cases, RegionCopiesWithFootprintsAndBoxes) {
    constexpr uint32_t kW = 16, kH = 8;
    // Counted in texels, not bytes: it indexes 32-bit words directly and is multiplied by 4 where
    // the buffer's size is worked out.
    const uint32_t rowWidth = alignedRowWidth(kW, RenderFormat::R32_UINT);
    std::vector<uint32_t> zero(kW * kH, 0);
    auto texture = makeTexture2D(kW, kH, RenderFormat::R32_UINT);
    // Clears the texture first, so that a texel written outside the target box shows up as
    // nonzero.
    uploadTexture(texture.get(), kW, kH, RenderFormat::R32_UINT, zero.data());
    // A 4 x 3 block of values at footprint offset 512, copied to (5, 2).
    auto staging = makeBuffer(512 + uint64_t(rowWidth) * 3 * 4, RenderHeapType::UPLOAD);
    // Direct3D 12 wants placed footprints to start at a multiple of 512 bytes, so 512 is the
    // smallest offset other than 0 that serves both back ends.
    auto* words = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(staging->map()) + 512);
    for (uint32_t y = 0; y < 3; y++) {
        // Each value tells its own place in the block: column 3 of row 2 holds 1000 + 20 + 3 =
        // 1023. Rows step by the aligned width, not by the 4 texels in use.
        for (uint32_t x = 0; x < 4; x++) words[y * rowWidth + x] = 1000 + y * 10 + x;
    }
    staging->unmap();
    run([&](RenderCommandList& cl) {
        // The box is in source texels and its far edges are exclusive: columns 0 to 3, rows 0 to
        // 2, one slice.
        const RenderBox box{0, 0, 0, 4, 3, 1};
        cl.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                             RenderTextureCopyLocation::PlacedFootprint(staging.get(), RenderFormat::R32_UINT, 4, 3, 1,
                                                                        rowWidth, 512),
                             5, 2, 0, &box);
    });
    const auto bytes = readTexture(texture.get(), kW, kH, RenderFormat::R32_UINT);
    const auto* out = reinterpret_cast<const uint32_t*>(bytes.data());
    for (uint32_t y = 0; y < kH; y++) {
        for (uint32_t x = 0; x < kW; x++) {
            // The 4 x 3 block placed at (5, 2) ends before column 9 and row 5. Its last texel, (8,
            // 4), must hold 1000 + 2 * 10 + 3 = 1023.
            const bool inside = x >= 5 && x < 9 && y >= 2 && y < 5;
            EXPECT_EQ(out[y * kW + x], inside ? 1000 + (y - 2) * 10 + (x - 5) : 0u) << x << "," << y;
        }
    }
}

// Copies a whole texture while a view with a changed red channel exists on the destination. Of the
// view only its creation is checked; the copied texels must come out in their stored channel
// order.
TEST_P(Cases, TextureToTextureCopyAndViews) {
    constexpr uint32_t kW = 8, kH = 8;
    std::vector<uint8_t> texels(kW * kH * 4);
    // 8 * 8 * 4 is 256 bytes, so each byte value occurs exactly once and a misplaced byte cannot
    // match by chance.
    std::iota(texels.begin(), texels.end(), uint8_t(0));
    auto a = makeTexture2D(kW, kH, RenderFormat::R8G8B8A8_UNORM);
    auto b = makeTexture2D(kW, kH, RenderFormat::R8G8B8A8_UNORM);
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    viewDesc.componentMapping.r = RenderSwizzle::B;
    auto view = b->createTextureView(viewDesc);
    ASSERT_NE(view, nullptr);
    uploadTexture(a.get(), kW, kH, RenderFormat::R8G8B8A8_UNORM, texels.data());
    run([&](RenderCommandList& cl) {
        // Source and destination change layout in one call, before the copy that needs both.
        RenderTextureBarrier barriers[] = {{a.get(), RenderTextureLayout::COPY_SOURCE},
                                           {b.get(), RenderTextureLayout::COPY_DEST}};
        cl.barriers(RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        cl.copyTexture(b.get(), a.get());
    });
    EXPECT_EQ(readTexture(b.get(), kW, kH, RenderFormat::R8G8B8A8_UNORM), texels);
}

// Layouts in a row, each transition from the one before; the texels survive all of them.
TEST_P(Cases, TexturesMoveThroughLayoutsAndKeepTheirTexels) {
    constexpr uint32_t kW = 4, kH = 4;
    std::vector<uint8_t> texels(kW * kH * 4);
    std::iota(texels.begin(), texels.end(), uint8_t(40));
    // The steps below include the GENERAL layout, for which the texture is created with storage
    // and unordered access.
    auto texture = makeTexture2D(kW, kH, RenderFormat::R8G8B8A8_UNORM,
                                 RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
    uploadTexture(texture.get(), kW, kH, RenderFormat::R8G8B8A8_UNORM, texels.data());
    run([&](RenderCommandList& cl) {
        // The steps cover more than plain layout changes: the second keeps the layout and changes
        // only the stage, the fourth repeats the third exactly, and the last names two stages at
        // once.
        const struct {
            uint32_t stages;
            RenderTextureLayout layout;
        } steps[] = {{RenderBarrierStage::GRAPHICS, RenderTextureLayout::SHADER_READ},
                     {RenderBarrierStage::COMPUTE, RenderTextureLayout::SHADER_READ},
                     {RenderBarrierStage::COMPUTE, RenderTextureLayout::GENERAL},
                     {RenderBarrierStage::COMPUTE, RenderTextureLayout::GENERAL},
                     {RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, RenderTextureLayout::SHADER_READ}};
        for (const auto& step : steps) {
            RenderTextureBarrier b{texture.get(), step.layout};
            cl.barriers(step.stages, nullptr, 0, &b, 1);
        }
        cl.barriers(RenderBarrierStage::COPY, nullptr, 0, nullptr, 0); // records nothing
    });
    // The read back starts from the layout of the last step, so it also depends on that layout
    // having been tracked correctly.
    EXPECT_EQ(readTexture(texture.get(), kW, kH, RenderFormat::R8G8B8A8_UNORM), texels);
}

// Two small buffers share a linear upload pool, and a texture comes from a second pool in the
// default heap. Each pool is declared before what it hands out, so its resources are destroyed
// first.
TEST_P(Cases, PoolsAllocateBuffersAndTextures) {
    RenderPoolDesc linear;
    linear.heapType = RenderHeapType::UPLOAD;
    linear.useLinearAlgorithm = true;
    linear.minBlockCount = 1;
    auto pool = device->createPool(linear);
    auto a = pool->createBuffer({256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false});
    auto b = pool->createBuffer({256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false});
    auto* pa = static_cast<uint32_t*>(a->map());
    auto* pb = static_cast<uint32_t*>(b->map());
    ASSERT_TRUE(pa && pb);
    // Both buffers are mapped at the same time and must not share an address.
    EXPECT_NE(pa, pb);
    pa[0] = 1;
    pb[0] = 2;
    // Read after the write through the other pointer: the value survives only if the two
    // allocations do not overlap there.
    EXPECT_EQ(pa[0], 1u);
    a->unmap();
    b->unmap();

    RenderPoolDesc local;
    local.heapType = RenderHeapType::DEFAULT;
    auto texturePool = device->createPool(local);
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = desc.height = 16;
    desc.depth = desc.mipLevels = desc.arraySize = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    auto texture = texturePool->createTexture(desc);
    std::vector<uint8_t> texels(16 * 16 * 4);
    // The byte counter wraps after 255, so the 1024 bytes hold the same run of 256 values four
    // times.
    std::iota(texels.begin(), texels.end(), uint8_t(9));
    uploadTexture(texture.get(), 16, 16, RenderFormat::R8G8B8A8_UNORM, texels.data());
    EXPECT_EQ(readTexture(texture.get(), 16, 16, RenderFormat::R8G8B8A8_UNORM), texels);
}

TEST_P(Cases, FencesAndSemaphoresOrderTwoQueues) {
    // Queue A fills a buffer, queue B copies it once A's semaphore is signalled.
    auto queueB = device->createCommandQueue(RenderCommandListType::DIRECT);
    // Only Vulkan is asked here, since two command queue objects may stand for the same hardware
    // queue; family and index together identify it.
    if (!onD3D12()) {
        const auto* a = static_cast<const VulkanCommandQueue*>(queue.get());
        const auto* b = static_cast<const VulkanCommandQueue*>(queueB.get());
        if (a->familyIndex == b->familyIndex && a->queueIndex == b->queueIndex) {
            GTEST_SKIP() << "the device has one hardware queue: two command queues share it and run in order anyway";
        }
    }
    auto listB = queueB->createCommandList();
    auto semaphore = device->createCommandSemaphore();
    auto fenceB = device->createCommandFence();
    auto upload = makeBuffer(256, RenderHeapType::UPLOAD);
    auto middle = makeBuffer(256, RenderHeapType::DEFAULT);
    auto readback = makeBuffer(256, RenderHeapType::READBACK);
    std::memset(upload->map(), 0x5A, 256);
    upload->unmap();

    list->begin();
    RenderBufferBarrier w{middle.get(), RenderBufferAccess::WRITE};
    list->barriers(RenderBarrierStage::COPY, &w, 1, nullptr, 0);
    list->copyBuffer(middle.get(), upload.get());
    // List B records no barrier for this buffer, so list A's last barrier must leave it ready to
    // be read by a copy.
    RenderBufferBarrier m{middle.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &m, 1, nullptr, 0);
    list->end();
    listB->begin();
    listB->copyBuffer(readback.get(), middle.get());
    RenderBufferBarrier r{readback.get(), RenderBufferAccess::READ};
    listB->barriers(RenderBarrierStage::COPY, &r, 1, nullptr, 0);
    listB->end();

    // B is submitted first and must wait; a wait on a semaphore never signalled would pass at once.
    const RenderCommandList* listsA[] = {list.get()};
    const RenderCommandList* listsB[] = {listB.get()};
    RenderCommandSemaphore* sem[] = {semaphore.get()};
    // This submission signals the semaphore and the first fence. The next one waits on that
    // semaphore before list B runs and signals its own fence, so the copy out of the middle buffer
    // cannot start before it has been filled.
    queue->executeCommandLists(listsA, 1, nullptr, 0, sem, 1, fence.get());
    queueB->executeCommandLists(listsB, 1, sem, 1, nullptr, 0, fenceB.get());
    // B finishes only after A has signalled, so this wait is the one that makes the readback
    // buffer ready. The wait on A's fence after it is needed before that fence can be used again
    // below.
    queueB->waitForCommandFence(fenceB.get());
    queue->waitForCommandFence(fence.get());
    const auto* out = static_cast<const uint8_t*>(readback->map());
    for (int i = 0; i < 256; i++) ASSERT_EQ(out[i], 0x5A) << i;
    readback->unmap();

    // The fence is unsignalled again after the wait and serves the next submission.
    list->begin();
    list->end();
    // An empty list with no semaphores is enough here: the wait returns only if the reused fence
    // is signalled a second time.
    queue->executeCommandLists(listsA, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

// Three timestamps are taken around one copy and written out of slot order, so the results must be
// found by slot and not by the order of writing.
TEST_P(Cases, TimestampsComeFromAQueryPoolInNanoseconds) {
    auto queries = device->createQueryPool(3);
    ASSERT_EQ(queries->getCount(), 3u);
    auto a = makeBuffer(1 << 16, RenderHeapType::UPLOAD);
    auto b = makeBuffer(1 << 16, RenderHeapType::DEFAULT);
    run([&](RenderCommandList& cl) {
        // Vulkan requires queries to be reset before they are written, so the reset comes first in
        // the list.
        cl.resetQueryPool(queries.get(), 0, 3);
        cl.writeTimestamp(queries.get(), 0);
        RenderBufferBarrier w{b.get(), RenderBufferAccess::WRITE};
        cl.barriers(RenderBarrierStage::COPY, &w, 1, nullptr, 0);
        cl.copyBuffer(b.get(), a.get());
        cl.writeTimestamp(queries.get(), 2);
        cl.writeTimestamp(queries.get(), 1);
    });
    // Fetches the values once the list has run; the results are read only after this call.
    queries->queryResults();
    const uint64_t* ns = queries->getResults();
    EXPECT_GT(ns[0], 0u);
    // Equal values are allowed, as a device's counter may be too coarse to tell two neighbouring
    // timestamps apart.
    EXPECT_GE(ns[2], ns[0]);
    EXPECT_GE(ns[1], ns[2]);
    if (onD3D12()) {
        // The stand-in's counter runs at 10 MHz and reads 1000, 2000, 3000 at the three
        // timestamps: one tick is 100 ns.
        EXPECT_EQ(ns[0], 100000u);
        // Slot 2 was written second: 2000 ticks of 100 ns are 200000 ns.
        EXPECT_EQ(ns[2], 200000u);
        EXPECT_EQ(ns[1], 300000u);
    }
}

// A set's descriptors are numbered through all its ranges in the order they are added. The test
// checks how each back end turns such a flat index into its own place: a heap slot on Direct3D 12,
// a binding and array element on Vulkan.
TEST_P(Cases, DescriptorIndicesMapToBindingsAndElements) {
    RenderSamplerDesc s;
    s.minFilter = s.magFilter = RenderFilter::NEAREST;
    s.mipmapMode = RenderMipmapMode::NEAREST;
    s.addressU = s.addressV = s.addressW = RenderTextureAddressMode::WRAP;
    auto sampler = device->createSampler(s);
    auto texture = makeTexture2D(4, 4, RenderFormat::R8G8B8A8_UNORM);
    auto constants = makeBuffer(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);

    DescriptorSetBuilder builder;
    builder.begin();
    // addRange returns the flat index of the range's first descriptor: three textures take 0 to 2,
    // two samplers 3 and 4, and the constant buffer 5.
    EXPECT_EQ(builder.addRange({RenderDescriptorRangeType::TEXTURE, 3, 0, nullptr}), 0u);
    EXPECT_EQ(builder.addRange({RenderDescriptorRangeType::SAMPLER, 2, 1, nullptr}), 3u);
    EXPECT_EQ(builder.addRange({RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 2, nullptr}), 5u);
    builder.end();
    builder.create(device);
    RenderDescriptorSet* set = builder.descriptorSet.get();
    for (uint32_t i = 0; i < 3; i++) set->setTexture(i, texture.get(), RenderTextureLayout::SHADER_READ);
    set->setSampler(3, sampler.get());
    set->setSampler(4, sampler.get());
    set->setBuffer(5, constants.get());
    set->setSampler(4, nullptr); // left as it was
    if (onD3D12()) {
        // Views 0-3 of the set's view range (three textures, one constant buffer), samplers 0-1
        // of its sampler range.
        auto* d3d = static_cast<D3D12DescriptorSet*>(set);
        ASSERT_EQ(d3d->viewAllocationCount, 4u);
        ASSERT_EQ(d3d->samplerAllocationCount, 2u);
        for (uint32_t i = 0; i < 6; i++) {
            const auto slot = d3d->slotOf(i);
            ASSERT_TRUE(slot.present) << i;
            EXPECT_EQ(slot.sampler, i == 3 || i == 4) << i;
        }
        // Samplers live in a heap of their own and take no view slot here, so flat index 5 less
        // the two samplers before it gives view 3.
        EXPECT_EQ(d3d->slotOf(5).heapIndex, d3d->viewAllocationOffset + 3);
        EXPECT_EQ(d3d->slotOf(4).heapIndex, d3d->samplerAllocationOffset + 1);
    } else {
        auto* vk = static_cast<VulkanDescriptorSet*>(set);
        ASSERT_NE(vk->descriptorSet, VK_NULL_HANDLE);
        // For each flat index, the first index of its range; the difference is the array element.
        // Index 4 has base 3 and binding 1, so it is element 1 of binding 1.
        EXPECT_EQ(vk->setLayout->descriptorIndexBases, (std::vector<uint32_t>{0, 0, 0, 3, 3, 5}));
        EXPECT_EQ(vk->setLayout->descriptorBindingIndices, (std::vector<uint32_t>{0, 0, 0, 1, 1, 2}));
        // The set holds indices 0 to 5. Writing index 6 must be reported on the error stream,
        // which is captured around this one call.
        testing::internal::CaptureStderr();
        set->setSampler(6, sampler.get()); // past the end of the set
        EXPECT_NE(testing::internal::GetCapturedStderr().find("outside the descriptor set"), std::string::npos);
    }
}

TEST_P(Cases, ReadyMadeSetsWithImmutableSamplersMakeLayouts) {
    RenderSamplerDesc s;
    s.minFilter = s.magFilter = RenderFilter::LINEAR;
    s.mipmapMode = RenderMipmapMode::LINEAR;
    s.addressU = s.addressV = s.addressW = RenderTextureAddressMode::CLAMP;
    s.borderColor = RenderBorderColor::OPAQUE_WHITE;
    auto linear = device->createSampler(s);
    // The description is reused: the clamp addressing and the linear mipmap mode set above carry
    // over to the second sampler, while filter, border colour and visibility change. The
    // differences let the static samplers be told apart below.
    s.minFilter = s.magFilter = RenderFilter::NEAREST;
    s.borderColor = RenderBorderColor::OPAQUE_BLACK;
    s.shaderVisibility = RenderShaderVisibility::PIXEL;
    auto nearest = device->createSampler(s);
    TwoSamplerDescriptorSet samplers(linear.get(), nearest.get(), device);
    TwoBindingDescriptorSet binding(device);
    ASSERT_NE(samplers.descriptorSet, nullptr);
    PipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant({0, 0, 0, 72, RenderShaderStageFlag::VERTEX});
    // The order of these two calls fixes the set numbers: the samplers' set becomes set 0 and the
    // other set 1, which Direct3D 12 shows as register spaces 0 and 1.
    builder.add_descriptor_set(samplers.descriptorSetDesc);
    builder.add_descriptor_set(binding.descriptorSetDesc);
    builder.end();
    auto layout = builder.create(device);

    auto texture = makeTexture2D(4, 4, RenderFormat::R8G8B8A8_UNORM,
                                 RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
    // Only textures are written. The samplers are immutable and were fixed when the set's layout
    // was made.
    samplers.descriptorSet->setTexture(samplers.firstTextureIndex, texture.get(), RenderTextureLayout::SHADER_READ);
    samplers.descriptorSet->setTexture(samplers.thirdTextureIndex, texture.get(), RenderTextureLayout::SHADER_READ);
    binding.descriptorSet->setTexture(binding.readWriteTextureIndex, texture.get(), RenderTextureLayout::GENERAL);

    if (onD3D12()) {
        // Root constants first (72 bytes: 18 values), then one view table per set; the
        // immutable samplers are static samplers and keep their view slots, so the textures
        // at bindings 1, 3 and 4 sit at table offsets 0, 2 and 3.
        const auto* d3d = static_cast<const D3D12PipelineLayout*>(layout.get());
        ASSERT_NE(d3d->rootSignature, nullptr);
        const auto record = standin::Platform::rootSignatureOf(d3d->rootSignature);
        ASSERT_EQ(record.parameters.size(), 3u);
        EXPECT_EQ(record.parameters[0].type, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
        EXPECT_EQ(record.parameters[0].constants.Num32BitValues, 18u);
        const auto& table0 = record.parameters[1].ranges;
        ASSERT_EQ(table0.size(), 3u);
        // The set's bindings start at 1, so each offset is its register less 1; offset 1, missing
        // here, belongs to the sampler at binding 2.
        const UINT offsets[] = {0, 2, 3}, registers[] = {1, 3, 4};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(table0[i].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
            EXPECT_EQ(table0[i].OffsetInDescriptorsFromTableStart, offsets[i]);
            EXPECT_EQ(table0[i].BaseShaderRegister, registers[i]);
            EXPECT_EQ(table0[i].RegisterSpace, 0u);
        }
        const auto& table1 = record.parameters[2].ranges;
        ASSERT_EQ(table1.size(), 2u);
        EXPECT_EQ(table1[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
        EXPECT_EQ(table1[1].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_UAV);
        EXPECT_EQ(table1[1].RegisterSpace, 1u);
        ASSERT_EQ(record.staticSamplers.size(), 2u);
        // Registers 2 and 5 are the samplers' bindings. The white border and full visibility
        // identify the linear sampler at 2, the black border and pixel visibility the nearest one
        // at 5.
        EXPECT_EQ(record.staticSamplers[0].ShaderRegister, 2u);
        EXPECT_EQ(record.staticSamplers[0].BorderColor, D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE);
        EXPECT_EQ(record.staticSamplers[0].ShaderVisibility, D3D12_SHADER_VISIBILITY_ALL);
        EXPECT_EQ(record.staticSamplers[1].ShaderRegister, 5u);
        EXPECT_EQ(record.staticSamplers[1].BorderColor, D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK);
        EXPECT_EQ(record.staticSamplers[1].ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
        // Root parameter 0 holds the constants, so the view tables of sets 0 and 1 follow at 1 and
        // 2.
        EXPECT_EQ(d3d->setViewRootIndices, (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(d3d->rootCount, 3u);
        // Five view slots, none in the sampler heap; slots 1 and 4 (the samplers) stay empty.
        auto* set = static_cast<D3D12DescriptorSet*>(samplers.descriptorSet.get());
        EXPECT_EQ(set->viewAllocationCount, 5u);
        EXPECT_EQ(set->samplerAllocationCount, 0u);
    } else {
        ASSERT_NE(static_cast<VulkanDescriptorSet*>(samplers.descriptorSet.get())->descriptorSet, VK_NULL_HANDLE);
        const auto* vkLayout = static_cast<const VulkanPipelineLayout*>(layout.get());
        EXPECT_NE(vkLayout->vk, VK_NULL_HANDLE);
        ASSERT_EQ(vkLayout->descriptorSetLayouts.size(), 2u);
        EXPECT_EQ(vkLayout->pushConstantRanges.at(0).stageFlags, VkShaderStageFlags(VK_SHADER_STAGE_VERTEX_BIT));
    }
}

// The last range of a set may be declared larger than what is allocated. The size given to end
// decides how many of its descriptors exist in this set.
TEST_P(Cases, BoundlessLastRangeAllocatesItsChosenSize) {
    if (!device->getCapabilities().descriptorIndexing) GTEST_SKIP() << "the device has no descriptor indexing";
    auto texture = makeTexture2D(4, 4, RenderFormat::R8G8B8A8_UNORM);
    DescriptorSetBuilder builder;
    builder.begin();
    builder.addRange({RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr});
    const uint32_t first = builder.addRange({RenderDescriptorRangeType::TEXTURE, 4096, 1, nullptr});
    // Of the 4096 textures declared, this set gets 1000.
    builder.end(true, 1000);
    builder.create(device);
    // The last texture that exists: the constant buffer takes index 0, so first is 1 and this is
    // index 1000.
    builder.descriptorSet->setTexture(first + 999, texture.get(), RenderTextureLayout::SHADER_READ);
    if (!onD3D12()) {
        ASSERT_NE(static_cast<VulkanDescriptorSet*>(builder.descriptorSet.get())->descriptorSet, VK_NULL_HANDLE);
    } else {
        auto* set = static_cast<D3D12DescriptorSet*>(builder.descriptorSet.get());
        // One constant buffer and 1000 textures; the declared 4096 do not count.
        EXPECT_EQ(set->viewAllocationCount, 1001u);
        EXPECT_EQ(set->slotOf(first + 5).heapIndex, set->viewAllocationOffset + 1 + 5);
    }

    // Size 0 counts as 1.
    builder.begin();
    // The builder is used a second time. begin has dropped the earlier ranges, so this texture
    // range is the whole set and starts at index 0.
    builder.addRange({RenderDescriptorRangeType::TEXTURE, 16, 0, nullptr});
    builder.end(true, 0);
    builder.create(device);
    builder.descriptorSet->setTexture(0, texture.get(), RenderTextureLayout::SHADER_READ);
    if (!onD3D12()) {
        ASSERT_NE(static_cast<VulkanDescriptorSet*>(builder.descriptorSet.get())->descriptorSet, VK_NULL_HANDLE);
    } else {
        EXPECT_EQ(static_cast<D3D12DescriptorSet*>(builder.descriptorSet.get())->viewAllocationCount, 1u);
    }
}

// Four threads create and destroy buffers, textures, descriptor sets and pipeline layouts on one
// shared device, twenty rounds each. Whatever the device shares between these calls has to stand
// concurrent use.
TEST_P(Cases, ObjectsAreCreatedFromSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    // The threads count failures instead of asserting, because a fatal assertion would only leave
    // the thread's own function. The count is checked on the main thread.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; t++) {
        // The thread number is captured by value because the loop changes it while threads run;
        // the rest is captured by reference and stays alive until the join.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; i++) {
                // Sizes run from 1 to 5 KiB and are shifted by thread: in round 0 the four threads
                // ask for 1, 2, 3 and 4 KiB, so allocations of different sizes mix.
                auto buffer = makeBuffer(1024 * (1 + (i + t) % 5), RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
                auto* p = static_cast<uint8_t*>(buffer->map());
                if (p == nullptr) {
                    failures++;
                    continue;
                }
                p[0] = uint8_t(t);
                buffer->unmap();
                auto texture = makeTexture2D(8, 8, RenderFormat::R8G8B8A8_UNORM);
                DescriptorSetBuilder builder;
                builder.begin();
                builder.addRange({RenderDescriptorRangeType::TEXTURE, 2, 0, nullptr});
                builder.addRange({RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 1, nullptr});
                builder.end();
                builder.create(device);
                builder.descriptorSet->setTexture(1, texture.get(), RenderTextureLayout::SHADER_READ);
                // The two textures take indices 0 and 1, so the constant buffer is index 2.
                builder.descriptorSet->setBuffer(2, buffer.get());
                PipelineLayoutBuilder layout;
                layout.begin();
                layout.add_descriptor_set(builder.descriptorSetDesc);
                layout.end();
                if (layout.create(device) == nullptr) failures++;
            }
        });
    }
    // All threads must have ended before the counter is read and the objects they refer to go
    // away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Sizes of acceleration structures and the instance data to upload.
TEST_P(Cases, AccelerationStructureSizesAreWholeBlocksOf256Bytes) {
    if (!device->getCapabilities().raytracing) GTEST_SKIP() << "the device has no raytracing";
    // Nine positions of three 4-byte floats, 108 bytes: three triangles without an index buffer.
    auto vertices = makeBuffer(9 * 4 * 3, RenderHeapType::UPLOAD,
                               RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    RenderBottomLevelASMesh mesh;
    mesh.vertexBuffer = {vertices.get(), 0};
    mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    mesh.vertexCount = 9;
    mesh.vertexStride = 12;
    mesh.isOpaque = true;
    RenderBottomLevelASBuildInfo bottom;
    // Only the sizes are asked for. Nothing is built, so the vertices can stay unwritten.
    device->setBottomLevelASBuildInfo(bottom, &mesh, 1, true, false);
    EXPECT_EQ(bottom.meshCount, 1u);
    EXPECT_GT(bottom.accelerationStructureSize, 0u);
    // Both Direct3D 12 and Vulkan place acceleration structures at multiples of 256 bytes, so
    // whole blocks let several lie one after another in a buffer.
    EXPECT_EQ(bottom.accelerationStructureSize % 256, 0u);
    EXPECT_EQ(bottom.scratchSize % 256, 0u);
    RenderTopLevelASInstance instances[3];
    RenderTopLevelASBuildInfo top;
    device->setTopLevelASBuildInfo(top, instances, 3, true, false);
    EXPECT_EQ(top.instanceCount, 3u);
    EXPECT_EQ(top.accelerationStructureSize % 256, 0u);
    EXPECT_EQ(top.scratchSize % 256, 0u);
    // Three 64-byte records; Direct3D 12 rounds the data up to whole blocks of 256 bytes.
    EXPECT_GE(top.instancesBufferData.size(), 192u);
    if (onD3D12()) {
        // 3 * 64 = 192 bytes of records, rounded up to one block of 256.
        EXPECT_EQ(top.instancesBufferData.size(), 256u);
    }
}

// Runs each case above once per back end and names the runs with backendName. A back end left out
// of this list would not be tested by any of them.
INSTANTIATE_TEST_SUITE_P(Backends, Cases, ::testing::Values(RhiBackend::VULKAN, RhiBackend::D3D12), backendName);

} // namespace
} // namespace grael::test
