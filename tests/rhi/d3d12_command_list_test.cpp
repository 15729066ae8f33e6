// The Direct3D 12 back end's command list, queues, pipelines and swap chain on the stand-in:
// what reaches the platform, command by command.
#include "d3d12_fixture.h"

#include "d3d12/d3d12_command_list.h"
#include "d3d12/d3d12_descriptor_heap.h"
#include "d3d12/d3d12_descriptor_set.h"
#include "d3d12/d3d12_pipeline.h"
#include "d3d12/d3d12_pipeline_layout.h"
#include "d3d12/d3d12_queue.h"
#include "d3d12/d3d12_swap_chain.h"
#include "d3d12/d3d12_texture.h"

#include <SDL.h>

namespace grael::test {
namespace {

// Record values are 64-bit numbers, so the barrier types are widened once here. As the checks
// below read them, a transition holds its type, the state before and the state after, in that
// order, while an unordered access barrier holds its type alone.
constexpr uint64_t kTransition = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
constexpr uint64_t kUav = D3D12_RESOURCE_BARRIER_TYPE_UAV;

// Adds a direct queue and one list to the device of the base fixture. Tests pass a lambda to
// record(), which wraps it in begin, end and a submission and hands back what reached the
// platform, so a test body holds little more than the calls under test and the expected records.
class D3D12ListTest : public D3D12Test {
protected:
    void SetUp() override {
        // The base set-up has to come first, because the queue is made from the device straight
        // after it.
        D3D12Test::SetUp();
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
    }
    void TearDown() override {
        // Release runs against the order of creation: the list, then the queue that made it, then
        // whatever the base class holds. A new member made from the queue belongs before the
        // queue's reset.
        list.reset();
        queue.reset();
        D3D12Test::TearDown();
    }
    // Runs the body between begin and end, submits the list and returns the records. Because
    // submission comes before the second takeCommands(), anything that begin, end or the
    // submission recorded would appear in the result too, and the exact counts in the tests would
    // fail.
    template <typename Record>
    std::vector<standin::CommandRecord> record(Record&& body) {
        // The result is dropped on purpose: this empties the record, so commands left from
        // creating resources or from an earlier list do not shift the indices that the tests use.
        takeCommands();
        list->begin();
        body(*list);
        list->end();
        submit(*queue, *list);
        return takeCommands();
    }
    // Makes an 8 by 8 texture with one level and one layer. Flags of 0 give a texture that is
    // neither a target nor writable by shaders. Custom sample positions are filled in for each
    // sample, but count only when locations is true.
    std::unique_ptr<RenderTexture> texture(uint32_t flags, uint32_t samples = 1, bool locations = false,
                                           RenderFormat format = RenderFormat::R8G8B8A8_UNORM) {
        RenderTextureDesc d;
        d.dimension = RenderTextureDimension::TEXTURE_2D;
        d.width = d.height = 8;
        d.depth = d.mipLevels = d.arraySize = 1;
        d.format = format;
        d.flags = flags;
        d.multisampling.sampleCount = samples;
        d.multisampling.sampleLocationsEnabled = locations;
        // Each sample gets its own pair: sample 0 is (-4, 3), sample 1 (-3, 2), sample 2 (-2, 1)
        // and sample 3 (-1, 0). As x and y differ in each pair, swapped coordinates or reordered
        // samples would show up in the recorded values.
        for (uint32_t i = 0; i < samples; i++) d.multisampling.sampleLocations[i] = {int8_t(i - 4), int8_t(3 - i)};
        return device->createTexture(d);
    }
    // Keeps the names in recording order, so that one comparison checks which commands were
    // recorded, how many there were and their sequence.
    static std::vector<std::string> names(const std::vector<standin::CommandRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.name);
        return out;
    }

    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
};

// Five calls leave three records. The first read moves the texture from common to the shader state
// and its repeat adds nothing; the first general barrier is a transition, its repeat an unordered
// access barrier; the empty call adds nothing.
TEST_F(D3D12ListTest, RepeatedBarriersRecordATransitionOnceAndUnorderedAccessBarriersAfter) {
    auto sampled = texture(0);
    auto written = texture(RenderTextureFlag::UNORDERED_ACCESS);
    auto records = record([&](RenderCommandList& cl) {
        RenderTextureBarrier read{sampled.get(), RenderTextureLayout::SHADER_READ};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &read, 1);
        // The texture already has this layout and is only read, so there is nothing to wait for
        // and no record is expected.
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &read, 1);
        RenderTextureBarrier general{written.get(), RenderTextureLayout::GENERAL};
        cl.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &general, 1);
        // The layout is unchanged here as well, but two compute passes may both write the texture.
        // The second must still wait for the first, which is why a repeat in the general layout
        // becomes an unordered access barrier instead of vanishing.
        cl.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &general, 1);
        // Null arrays with zero counts are valid input and must not reach the platform as a
        // barrier call without barriers.
        cl.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, nullptr, 0);
    });
    // This is an ASSERT, not an EXPECT, because the lines after it index the records and would
    // read past the end if one were missing.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].values, (std::vector<uint64_t>{kTransition, D3D12_RESOURCE_STATE_COMMON,
                                                        D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE}));
    EXPECT_EQ(records[1].values, (std::vector<uint64_t>{kTransition, D3D12_RESOURCE_STATE_COMMON,
                                                        D3D12_RESOURCE_STATE_UNORDERED_ACCESS}));
    EXPECT_EQ(records[2].values, (std::vector<uint64_t>{kUav}));
    // The layout lives in the texture object, not in the list. It is what lets the second
    // identical barrier see that no move is needed.
    EXPECT_EQ(static_cast<D3D12Texture*>(sampled.get())->layout, RenderTextureLayout::SHADER_READ);
}

// A copy list records no barrier; what it used returns to the common state, which a
// graphics list then transitions from.
TEST_F(D3D12ListTest, CopyQueuesRecordNoBarriersAndLaterListsStartFromTheCommonState) {
    auto copyQueue = device->createCommandQueue(RenderCommandListType::COPY);
    auto copyList = copyQueue->createCommandList();
    auto target = texture(0);
    // Eight rows of 256 bytes. The copy below gives a row width of 64 texels, and 64 texels of 4
    // bytes make 256, the row alignment that Direct3D 12 demands of texture data in buffers,
    // although just 8 texels of each row are copied.
    auto upload = device->createBuffer({256 * 8, RenderHeapType::UPLOAD, 0, false});
    // Clears the records of the set-up, since this list does not go through record() and the check
    // for barriers further down looks at the platform's record directly.
    takeCommands();
    copyList->begin();
    RenderTextureBarrier toCopy{target.get(), RenderTextureLayout::COPY_DEST};
    copyList->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    // The layout is noted while the list is still being recorded, even though a copy list sends no
    // barrier. The tracked layout and the platform's state therefore differ from here on, which is
    // the case that the later graphics list has to handle.
    EXPECT_EQ(static_cast<D3D12Texture*>(target.get())->layout, RenderTextureLayout::COPY_DEST);
    copyList->copyTextureRegion(RenderTextureCopyLocation::Subresource(target.get()),
                                RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM,
                                                                           8, 8, 1, 64));
    copyList->end();
    submit(*copyQueue, *copyList);
    EXPECT_TRUE(commandsNamed("ResourceBarrier").empty());
    auto records = record([&](RenderCommandList& cl) {
        RenderTextureBarrier read{target.get(), RenderTextureLayout::SHADER_READ};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &read, 1);
    });
    ASSERT_EQ(records.size(), 1u);
    // Value 1 is the state before. The texture was last put in the copy destination layout, so a
    // before state taken from that layout alone would be COPY_DEST; the platform lets resources
    // used on a copy queue fall back to common, and the transition has to name that state.
    EXPECT_EQ(records[0].values[1], uint64_t(D3D12_RESOURCE_STATE_COMMON));
}

// The depth texture with custom sample locations moves alone, right after its positions
// are set, which are then reset; the colour texture follows in the batch.
TEST_F(D3D12ListTest, SampleLocationDepthTargetsMoveWithTheirPositions) {
    auto color = texture(RenderTextureFlag::RENDER_TARGET, 4);
    // Two things set this texture apart from the colour one: it is a depth target and its sample
    // locations are enabled. Direct3D 12 needs the positions in force when such a depth texture
    // changes state.
    auto depth = texture(RenderTextureFlag::DEPTH_TARGET, 4, true, RenderFormat::D32_FLOAT);
    auto records = record([&](RenderCommandList& cl) {
        // The colour texture is first in the array but its barrier is recorded last. The order of
        // the records thus shows that the depth texture is taken out of the batch, not merely
        // handled in its turn.
        RenderTextureBarrier both[] = {{color.get(), RenderTextureLayout::COLOR_WRITE},
                                       {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, both, 2);
    });
    ASSERT_EQ(names(records), (std::vector<std::string>{"SetSamplePositions", "ResourceBarrier", "SetSamplePositions",
                                                        "ResourceBarrier"}));
    // Four samples for one pixel, followed by the x and y of each sample. Negative coordinates are
    // sign-extended to 64 bits in the record, so the expected value is uint64_t(-4) and not the
    // byte 0xFC.
    EXPECT_EQ(records[0].values, (std::vector<uint64_t>{4, 1, uint64_t(-4), 3, uint64_t(-3), 2, uint64_t(-2), 1,
                                                        uint64_t(-1), 0}));
    EXPECT_EQ(records[1].values[2], uint64_t(D3D12_RESOURCE_STATE_DEPTH_WRITE));
    // Zero samples and zero pixels put the default positions back. Without this reset, the custom
    // positions would stay in force for the draws and barriers that follow in the list.
    EXPECT_EQ(records[2].values, (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(records[3].values[2], uint64_t(D3D12_RESOURCE_STATE_RENDER_TARGET));
}

// Checks the numbering of root parameters and then that binding uses it. The layout places
// constants first, then up to two tables for each set, then root descriptors; callers pass the
// index of a range, set or root descriptor, and the list turns it into a root parameter index.
TEST_F(D3D12ListTest, PushConstantsDescriptorTablesAndRootDescriptors) {
    RenderSamplerDesc s;
    auto sampler = device->createSampler(s);
    const RenderDescriptorRange viewsOnly[] = {{RenderDescriptorRangeType::TEXTURE, 2, 0, nullptr}};
    const RenderDescriptorRange both[] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                          {RenderDescriptorRangeType::SAMPLER, 1, 1, nullptr}};
    // The three sets cover the cases that differ: views without samplers, views with samplers, and
    // no descriptors at all.
    const RenderDescriptorSetDesc sets[] = {{viewsOnly, 1, false, 0}, {both, 2, false, 0}, {nullptr, 0, false, 0}};
    // 20 bytes are five 32-bit values, the unit in which the platform counts root constants.
    const RenderPushConstantRange constants[] = {{0, 0, 0, 20, RenderShaderStageFlag::VERTEX}};
    const RenderRootDescriptorDesc roots[] = {{3, 0, RenderRootDescriptorType::SHADER_RESOURCE}};
    RenderPipelineLayoutDesc desc;
    desc.pushConstantRanges = constants;
    desc.pushConstantRangesCount = 1;
    desc.descriptorSetDescs = sets;
    desc.descriptorSetDescsCount = 3;
    desc.rootDescriptorDescs = roots;
    desc.rootDescriptorDescsCount = 1;
    auto layout = device->createPipelineLayout(desc);
    const auto* d3dLayout = static_cast<const D3D12PipelineLayout*>(layout.get());
    // Root 0 the constants; set 0 its view table at 1; set 1 views at 2, samplers at 3; set 2
    // no table (both indices 4); the root descriptor at 4.
    EXPECT_EQ(d3dLayout->setViewRootIndices, (std::vector<uint32_t>{1, 2, 4}));
    // An index is stored even where no table exists. Set 0 has views at 1 and no samplers, so its
    // sampler entry is 2, which is really the view table of set 1. Code that binds a set has to
    // check that a table exists before it uses the index.
    EXPECT_EQ(d3dLayout->setSamplerRootIndices, (std::vector<uint32_t>{2, 3, 4}));
    // One parameter for the constants, one table for set 0, two for set 1, none for set 2 and one
    // root descriptor: 1 + 1 + 2 + 0 + 1 = 5.
    EXPECT_EQ(d3dLayout->rootCount, 5u);
    auto set0 = device->createDescriptorSet(sets[0]);
    auto set1 = device->createDescriptorSet(sets[1]);
    auto set2 = device->createDescriptorSet(sets[2]);
    auto buffer = device->createBuffer({256, RenderHeapType::UPLOAD, 0, false});
    const uint32_t data[5] = {};
    auto records = record([&](RenderCommandList& cl) {
        cl.setGraphicsPipelineLayout(layout.get());
        cl.setGraphicsPushConstants(0, data);       // the whole range: 5 values
        cl.setGraphicsPushConstants(0, data, 6, 4); // offset 6 bytes: value 2
        cl.setGraphicsDescriptorSet(set0.get(), 0);
        cl.setGraphicsDescriptorSet(set1.get(), 1);
        // Both root indices of this set are 4, the place of the root descriptor. Binding the empty
        // set must record nothing, or it would put a table where the shader resource view belongs.
        cl.setGraphicsDescriptorSet(set2.get(), 2);
        cl.setGraphicsRootDescriptor({buffer.get(), 16}, 0);
    });
    auto* s0 = static_cast<D3D12DescriptorSet*>(set0.get());
    auto* s1 = static_cast<D3D12DescriptorSet*>(set1.get());
    // Table addresses are built from the start of the shared heap plus the set's offset. Offsets
    // count descriptors, and a descriptor is 32 bytes on this platform, hence the factor in the
    // checks below.
    const uint64_t views = device->viewHeapAllocator->gpuDescriptorHeapStart.ptr;
    const uint64_t samplers = device->samplerHeapAllocator->gpuDescriptorHeapStart.ptr;
    ASSERT_EQ(names(records), (std::vector<std::string>{"SetGraphicsRootSignature", "SetGraphicsRoot32BitConstants",
                                                        "SetGraphicsRoot32BitConstants", "SetDescriptorHeaps",
                                                        "SetGraphicsRootDescriptorTable", "SetGraphicsRootDescriptorTable",
                                                        "SetGraphicsRootDescriptorTable",
                                                        "SetGraphicsRootShaderResourceView"}));
    // The values are the root parameter, the number of 32-bit values and the destination offset in
    // values. With no size given, the whole 20-byte range is sent as five values.
    EXPECT_EQ(records[1].values, (std::vector<uint64_t>{0, 5, 0}));
    // Size 4 is one value. Offset 6 is one and a half values and comes out as 2, so a byte offset
    // between two values is rounded up, not down.
    EXPECT_EQ(records[2].values, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(records[3].values.size(), 2u); // the heaps once, the view heap first
    EXPECT_EQ(records[3].values[0], reinterpret_cast<uint64_t>(device->viewHeapAllocator->heap));
    EXPECT_EQ(records[4].values, (std::vector<uint64_t>{1, views + 32ull * s0->viewAllocationOffset}));
    EXPECT_EQ(records[5].values, (std::vector<uint64_t>{2, views + 32ull * s1->viewAllocationOffset}));
    // The second table of set 1 uses root parameter 3 and an address in the sampler heap. Its
    // offset is separate from that of the views, because the set reserves room in each heap on its
    // own.
    EXPECT_EQ(records[6].values, (std::vector<uint64_t>{3, samplers + 32ull * s1->samplerAllocationOffset}));
    // Root descriptor 0 of the layout is root parameter 4. The address passed is that of the
    // buffer plus the 16-byte offset in the reference, with no descriptor heap involved.
    EXPECT_EQ(records[7].values, (std::vector<uint64_t>{4, buffer->getDeviceAddress() + 16}));
}

// Follows three pipeline states through four draws: unset, pipeline a and pipeline b. Topology and
// stencil reference should reach the platform when their value differs from what the list last
// set, and not with each pipeline or draw.
TEST_F(D3D12ListTest, TopologyAndStencilReferenceChangeOnlyWithThePipeline) {
    RenderPipelineLayoutDesc empty;
    auto layout = device->createPipelineLayout(empty);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    auto vs = device->createShader(bytes, 4, "VSMain", RenderShaderFormat::DXIL);
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vs.get();
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    // The two pipelines differ in this value alone. Reference 0 equals the value a fresh list
    // starts with, so pipeline a needs no OMSetStencilRef, while 7 in pipeline b does.
    desc.stencilReference = 0;
    auto a = device->createGraphicsPipeline(desc);
    desc.stencilReference = 7;
    auto b = device->createGraphicsPipeline(desc);
    ASSERT_TRUE(a->isValid() && b->isValid());
    auto target = texture(RenderTextureFlag::RENDER_TARGET);
    const RenderTexture* targets[] = {target.get()};
    RenderFramebufferDesc fb;
    fb.colorAttachments = targets;
    fb.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(fb);
    auto records = record([&](RenderCommandList& cl) {
        RenderTextureBarrier toColor{target.get(), RenderTextureLayout::COLOR_WRITE};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        cl.setFramebuffer(framebuffer.get());
        cl.setGraphicsPipelineLayout(layout.get());
        cl.setPipeline(a.get());
        cl.drawInstanced(3, 1, 0, 0);
        // A second draw with nothing changed in between must add no state commands. Draws do not
        // appear among the records; they are kept in the platform's work list, which is checked at
        // the end.
        cl.drawInstanced(3, 1, 0, 0);
        // Pipeline b has the same topology as a, so IASetPrimitiveTopology is expected once in the
        // whole list, whereas the stencil reference goes from 0 to 7 and is sent.
        cl.setPipeline(b.get());
        cl.drawInstanced(3, 1, 0, 0);
        // Taking the framebuffer away is a change of targets as well, which accounts for the
        // second OMSetRenderTargets at the end of the expected names.
        cl.setFramebuffer(nullptr);
        cl.drawInstanced(3, 1, 0, 0);
    });
    EXPECT_EQ(names(records), (std::vector<std::string>{"ResourceBarrier", "OMSetRenderTargets",
                                                        "SetGraphicsRootSignature", "SetPipelineState",
                                                        "IASetPrimitiveTopology", "SetPipelineState", "OMSetStencilRef",
                                                        "OMSetRenderTargets"}));
    // The work list is read in place instead of being taken as a copy, so the mutex is held until
    // the test body ends.
    std::lock_guard lock(platform().recordMutex);
    ASSERT_EQ(platform().work.size(), 4u);
    EXPECT_EQ(platform().work[0].topology, uint32_t(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST));
    // Entry 2 is the third draw, the first one after pipeline b was set; the two entries before it
    // belong to pipeline a.
    EXPECT_EQ(platform().work[2].stencilReference, 7u);
}

TEST_F(D3D12ListTest, TimestampsResolveIntoTheirSlotAndRegionResolvesTakeTheirMode) {
    auto queries = device->createQueryPool(8);
    auto source = texture(0, 4);
    auto destination = texture(0);
    auto records = record([&](RenderCommandList& cl) {
        cl.writeTimestamp(queries.get(), 5);
        // Direct3D 12 needs both textures in their resolve states before a region is resolved. The
        // two moves go in one call and give a single ResourceBarrier record.
        RenderTextureBarrier resolve[] = {{source.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                          {destination.get(), RenderTextureLayout::RESOLVE_DEST}};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, resolve, 2);
        // The mode here is the bare number 7, and the check below expects it to come out as the
        // average mode. A null source rectangle is passed, and 1 and 2 are the destination
        // position.
        cl.resolveTextureRegion(destination.get(), 1, 2, source.get(), nullptr, RenderResolveMode(7));
        cl.resolveTextureRegion(destination.get(), 0, 0, source.get(), nullptr, RenderResolveMode::MIN);
    });
    ASSERT_EQ(names(records), (std::vector<std::string>{"ResolveQueryData", "ResourceBarrier",
                                                        "ResolveSubresourceRegion", "ResolveSubresourceRegion"}));
    // Start slot 5, one query, destination byte 40: a timestamp is 64 bits wide, so slot 5 begins
    // at 5 * 8. Resolving just the slot written leaves the results of the other slots alone.
    EXPECT_EQ(records[0].values, (std::vector<uint64_t>{5, 1, 40})); // bytes 40 to 47
    EXPECT_EQ(records[2].values[3], uint64_t(D3D12_RESOLVE_MODE_AVERAGE));
    EXPECT_EQ(records[2].values[0], 1u);
    EXPECT_EQ(records[3].values[3], uint64_t(D3D12_RESOLVE_MODE_MIN));
}

// The two counters are kept differently. The fence holds the value for its next signal and moves
// on afterwards; the semaphore is raised first and holds the value last signalled. Code that
// compares either with the platform's completed value has to allow for this.
TEST_F(D3D12ListTest, FencesAndSemaphores) {
    auto fence = device->createCommandFence();
    auto semaphore = device->createCommandSemaphore();
    auto* f = static_cast<D3D12CommandFence*>(fence.get());
    auto* s = static_cast<D3D12CommandSemaphore*>(semaphore.get());
    EXPECT_EQ(f->fenceValue, 1u);
    EXPECT_EQ(s->semaphoreValue, 1u);
    // No lists: the waits, signals and the fence still happen; a new semaphore passes at once.
    RenderCommandSemaphore* semaphores[] = {semaphore.get()};
    queue->executeCommandLists(nullptr, 0, semaphores, 1, semaphores, 1, fence.get());
    // The wait comes before the completed value is read, since a queue signals in its own time and
    // the read could otherwise come too early.
    queue->waitForCommandFence(fence.get());
    EXPECT_EQ(f->fenceValue, 2u);
    EXPECT_EQ(s->semaphoreValue, 2u);
    // After one submission the platform's fence stands at 1 while fenceValue is already 2, the
    // value for the next signal.
    EXPECT_EQ(f->d3d->GetCompletedValue(), 1u);
    // For the semaphore both numbers are 2: it started at 1, passed the wait there, and was then
    // raised and signalled.
    EXPECT_EQ(s->d3d->GetCompletedValue(), 2u);
    // A queue of an unknown type has no queue.
    auto none = device->createCommandQueue(RenderCommandListType(9));
    // The call still returns an object, which is dereferenced here; only the platform queue inside
    // it is null. Callers cannot detect an unknown type by a null pointer.
    EXPECT_EQ(static_cast<D3D12CommandQueue*>(none.get())->d3d, nullptr);
}

TEST_F(D3D12ListTest, RootSignatureRules) {
    using T = RenderDescriptorRangeType;
    // No parameters and no static samplers: null arrays.
    auto empty = device->createPipelineLayout({});
    auto record0 = standin::Platform::rootSignatureOf(static_cast<D3D12PipelineLayout*>(empty.get())->rootSignature);
    EXPECT_TRUE(record0.nullParameters && record0.nullStaticSamplers);
    // Push constants round up to whole values; a boundless flag counts for the last range only.
    const RenderPushConstantRange constants[] = {{0, 0, 0, 1, 0}, {1, 0, 0, 4, 0}, {2, 0, 0, 5, 0}};
    // A set with samplers and no views shows that a table is left out when its kind has no
    // descriptors, instead of being added with no ranges.
    const RenderDescriptorRange samplersOnly[] = {{T::SAMPLER, 2, 0, nullptr}};
    const RenderDescriptorRange boundless[] = {{T::TEXTURE, 4, 0, nullptr}, {T::READ_WRITE_TEXTURE, 64, 4, nullptr}};
    // The second set is boundless with a size of 10. That size does not appear in the root
    // signature checked below.
    const RenderDescriptorSetDesc sets[] = {{samplersOnly, 1, false, 0}, {boundless, 2, true, 10}};
    RenderPipelineLayoutDesc desc;
    desc.pushConstantRanges = constants;
    desc.pushConstantRangesCount = 3;
    desc.descriptorSetDescs = sets;
    desc.descriptorSetDescsCount = 2;
    desc.allowInputLayout = true;
    auto layout = device->createPipelineLayout(desc);
    const auto* d3d = static_cast<D3D12PipelineLayout*>(layout.get());
    const auto r = standin::Platform::rootSignatureOf(d3d->rootSignature);
    // Three parameters for the constants, one sampler table for set 0 and one view table for set
    // 1.
    ASSERT_EQ(r.parameters.size(), 5u);
    EXPECT_EQ(r.parameters[0].constants.Num32BitValues, 1u);
    EXPECT_EQ(r.parameters[1].constants.Num32BitValues, 1u);
    // The sizes of 1, 4 and 5 bytes become 1, 1 and 2 values: a started value is counted whole, so
    // 5 bytes take two.
    EXPECT_EQ(r.parameters[2].constants.Num32BitValues, 2u);
    EXPECT_EQ(r.parameters[2].constants.ShaderRegister, 2u);
    // The sampler-only set: its view index equals its sampler index, and only a sampler table.
    EXPECT_EQ(d3d->setViewRootIndices[0], 3u);
    EXPECT_EQ(d3d->setSamplerRootIndices[0], 3u);
    ASSERT_EQ(r.parameters[3].ranges.size(), 1u);
    EXPECT_EQ(r.parameters[3].ranges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
    ASSERT_EQ(r.parameters[4].ranges.size(), 2u);
    EXPECT_EQ(r.parameters[4].ranges[0].NumDescriptors, 4u);
    // The last range of a boundless set gets the largest 32-bit number, which Direct3D 12 reads as
    // unbounded. Neither its declared count of 64 nor the set's size of 10 appears, while the
    // first range keeps its 4.
    EXPECT_EQ(r.parameters[4].ranges[1].NumDescriptors, 0xFFFFFFFFu);
    // The unbounded range starts after the four descriptors of the first. An unbounded range has
    // no end from which a further offset could be worked out, so it has to be the last one in its
    // table.
    EXPECT_EQ(r.parameters[4].ranges[1].OffsetInDescriptorsFromTableStart, 4u);
    // The boundless set is number 1 in the layout, and that number is its register space. Sets may
    // therefore reuse the same bindings without clashing.
    EXPECT_EQ(r.parameters[4].ranges[1].RegisterSpace, 1u);
    EXPECT_EQ(r.flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
}

// Fills a description with values whose translation could go wrong, then reads back the
// description that the platform received. The pipeline object and the platform's copy are both
// checked, because the topology is held partly in each.
TEST_F(D3D12ListTest, GraphicsPipelineTranslation) {
    auto layout = device->createPipelineLayout({});
    const uint8_t bytes[8] = {};
    auto vs = device->createShader(bytes, 8, "VSMain", RenderShaderFormat::DXIL);
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vs.get();
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_FAN;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT_S8_UINT;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = RenderFormat::B8G8R8A8_UNORM;
    desc.renderTargetBlend[0].srcBlend = RenderBlend::BLEND_FACTOR;
    desc.logicOp = RenderLogicOperation::NOOP;
    desc.frontFace = RenderFrontFace(0);
    auto fan = device->createGraphicsPipeline(desc);
    auto* d3d = static_cast<D3D12GraphicsPipeline*>(fan.get());
    ASSERT_NE(d3d->d3d, nullptr);
    EXPECT_EQ(d3d->topology, 0u); // no triangle fans
    const auto state = standin::Platform::graphicsDescOf(d3d->d3d);
    // Even without a usable topology for drawing, the pipeline state needs a topology class, and a
    // fan counts as triangles there.
    EXPECT_EQ(state.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
    EXPECT_EQ(state.DSVFormat, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
    EXPECT_EQ(state.RTVFormats[0], DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(state.BlendState.RenderTarget[0].SrcBlend, D3D12_BLEND_BLEND_FACTOR);
    EXPECT_EQ(state.BlendState.RenderTarget[0].LogicOp, D3D12_LOGIC_OP_NOOP);
    EXPECT_FALSE(state.RasterizerState.FrontCounterClockwise);
    EXPECT_EQ(state.SampleMask, 0xFFFFFFFFu);
    // An unknown cull mode makes no pipeline state and says nothing; such a pipeline is not valid.
    desc.cullMode = RenderCullMode::UNKNOWN;
    testing::internal::CaptureStderr();
    // Creation still returns an object, so isValid() is what tells a caller about the failure; a
    // null check would miss it.
    auto none = device->createGraphicsPipeline(desc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(none->isValid());
}

// Goes from a pipeline to the bytes of its shader binding table. The local layout fixes how many
// root arguments follow each shader identifier, the program map supplies the identifiers, and the
// descriptor sets supply the table addresses written after them.
TEST_F(D3D12ListTest, RaytracingProgramsAndShaderBindingTables) {
    // A local layout of a view table (set 0), a sampler table (set 1) and one root constant.
    const RenderDescriptorRange views[] = {{RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr}};
    const RenderDescriptorRange samplers[] = {{RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr}};
    const RenderDescriptorSetDesc sets[] = {{views, 1, false, 0}, {samplers, 1, false, 0}};
    const RenderPushConstantRange constant = {0, 0, 0, 4, RenderShaderStageFlag::RAYGEN};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &constant;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.descriptorSetDescs = sets;
    layoutDesc.descriptorSetDescsCount = 2;
    // Marks the root signature as local, so its arguments come from the shader binding table
    // records and not from commands in a list.
    layoutDesc.isLocal = true;
    auto layout = device->createPipelineLayout(layoutDesc);
    const uint8_t library[16] = {};
    auto shader = device->createShader(library, 16, "", RenderShaderFormat::DXIL);
    // The ray generation symbol has a separate export name and the other two do not, so both ways
    // of naming a program are covered.
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"RayGen", RenderRaytracingPipelineLibrarySymbolType::RAYGEN, "Generate", nullptr, 0},
        {"Miss", RenderRaytracingPipelineLibrarySymbolType::MISS, nullptr, nullptr, 0},
        {"Hit", RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT, nullptr, nullptr, 0}};
    const RenderRaytracingPipelineLibrary libraries[] = {{shader.get(), symbols, 3}};
    const RenderRaytracingPipelineHitGroup hitGroups[] = {{"HitGroup", "Hit", nullptr, nullptr}};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = libraries;
    desc.librariesCount = 1;
    desc.hitGroups = hitGroups;
    desc.hitGroupsCount = 1;
    desc.pipelineLayout = layout.get();
    desc.maxPayloadSize = 16;
    desc.maxAttributeSize = 8;
    desc.maxRecursionDepth = 1;
    auto pipeline = device->createRaytracingPipeline(desc, nullptr);
    auto* rt = static_cast<D3D12RaytracingPipeline*>(pipeline.get());
    ASSERT_TRUE(rt->isValid());
    // Exported under the export name; the closest-hit function has no program of its own.
    EXPECT_EQ(rt->nameProgramMap.size(), 3u);
    // The map holds Generate, Miss and HitGroup. The hit shader is reached through its group and
    // has no entry, and the name inside the library, RayGen, is not a key once an export name
    // replaces it.
    EXPECT_EQ(rt->nameProgramMap.count("Generate"), 1u);
    EXPECT_EQ(rt->nameProgramMap.count("RayGen"), 0u);
    EXPECT_EQ(rt->nameProgramMap.count("Hit"), 0u);
    const RenderPipelineProgram rayGen = pipeline->getProgram("Generate");
    const RenderPipelineProgram miss = pipeline->getProgram("Miss");
    const RenderPipelineProgram hit = pipeline->getProgram("HitGroup");
    EXPECT_NE(rayGen.programIndex, miss.programIndex);

    auto set0 = device->createDescriptorSet(sets[0]);
    auto set1 = device->createDescriptorSet(sets[1]);
    RenderDescriptorSet* boundSets[] = {set0.get(), set1.get()};
    // The same program twice gives the miss group two records. Its size then differs from its
    // stride, and the offset of the next group depends on the count.
    const RenderPipelineProgram missPrograms[] = {miss, miss};
    RenderShaderBindingGroups groups;
    groups.rayGen = {&rayGen, 1};
    groups.miss = {missPrograms, 2};
    groups.hitGroup = {&hit, 1};
    RenderShaderBindingTableInfo info;
    device->setShaderBindingTableInfo(info, groups, pipeline.get(), boundSets, 2);
    // Three root parameters: 32 + 24 bytes a record, 64 with alignment.
    EXPECT_EQ(info.groups.rayGen.offset, 0u);
    // 32 bytes of identifier and three arguments of 8 bytes make 56. Records must be aligned, and
    // the next fitting size is 64.
    EXPECT_EQ(info.groups.rayGen.stride, 64u);
    EXPECT_EQ(info.groups.miss.offset, 64u);
    EXPECT_EQ(info.groups.miss.size, 128u);
    // Groups follow one another: ray generation takes bytes 0 to 63, the two miss records 64 to
    // 191, and the hit group 192 to 255. With no callable programs the table ends there, at 256
    // bytes.
    EXPECT_EQ(info.groups.hitGroup.offset, 192u);
    EXPECT_EQ(info.groups.callable.size, 0u);
    EXPECT_EQ(info.groups.callable.stride, 0u);
    EXPECT_EQ(info.tableBufferData.size(), 256u);
    // Each record: the identifier, then root 0 (the constant, left 0), the view table, the sampler table.
    ID3D12StateObjectProperties* properties = rt->stateObjectProperties;
    const uint8_t* record = info.tableBufferData.data() + 64; // the first miss record
    EXPECT_EQ(std::memcmp(record, properties->GetShaderIdentifier(L"Miss"), 32), 0);
    uint64_t handles[3];
    std::memcpy(handles, record + 32, sizeof(handles));
    // The constant is 4 bytes but has an 8-byte place, at bytes 32 to 39 of the record, which
    // keeps the table addresses after it aligned at 40 and 48.
    EXPECT_EQ(handles[0], 0u);
    // A record holds the GPU address of the set's descriptors, not an index, so the set must keep
    // its place in the heap for as long as the binding table is in use.
    EXPECT_EQ(handles[1], device->viewHeapAllocator->getGPUHandleAt(static_cast<D3D12DescriptorSet*>(set0.get())->viewAllocationOffset).ptr);
    EXPECT_EQ(handles[2], device->samplerHeapAllocator->getGPUHandleAt(static_cast<D3D12DescriptorSet*>(set1.get())->samplerAllocationOffset).ptr);
}

// Adds a real window to the list fixture, as a swap chain needs one. If SDL has no video driver or
// cannot make a window, the test is skipped before the device exists, so the tear-down must cope
// with a set-up that stopped halfway.
class D3D12SwapChainTest : public D3D12ListTest {
protected:
    void SetUp() override {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
        window = SDL_CreateWindow("stand-in", 0, 0, 96, 64, SDL_WINDOW_RESIZABLE);
        if (window == nullptr) GTEST_SKIP() << SDL_GetError();
        D3D12ListTest::SetUp();
    }
    void TearDown() override {
        // A null device means that the set-up was skipped before the base part ran. When it did
        // run, the queue and device are released here, before the window they present to is
        // destroyed.
        if (device != nullptr) D3D12ListTest::TearDown();
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Starts as null so that the tear-down can tell whether a window was ever made.
    SDL_Window* window = nullptr;
};

// Acquire, clear and present through the back buffers, with the sync intervals of each choice.
TEST_F(D3D12SwapChainTest, PresentsWithTheSyncIntervalOfEachChoice) {
    // Present wait comes first: with it the interval is 0 and no tearing is asked for, even with
    // vsync on. Otherwise vsync gives interval 1. Tearing is allowed only with vsync off and
    // support on the platform, as DXGI accepts that flag with interval 0 alone.
    const struct {
        bool presentWait, vsync, tearing;
        UINT interval, flags;
    } table[] = {
        {true, true, true, 0, 0},
        {false, true, true, 1, 0},
        {false, false, false, 0, 0},
        {false, false, true, 0, DXGI_PRESENT_ALLOW_TEARING},
    };
    for (const auto& row : table) {
        standin::PlatformConfig config;
        config.tearing = row.tearing;
        // Both belong to the device that start() is about to replace, so they are let go first,
        // the list before its queue. The previous row's swap chain is already gone, as it was
        // local to the loop body.
        list.reset();
        queue.reset();
        start(config);
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        auto chain = queue->createSwapChain({window, RenderFormat::B8G8R8A8_UNORM, 2, row.presentWait, 1});
        ASSERT_FALSE(chain->isEmpty());
        EXPECT_FALSE(chain->needsResize());
        EXPECT_EQ(chain->getWidth(), 96u);
        EXPECT_EQ(chain->getRefreshRate(), 0u);
        chain->setVsyncEnabled(row.vsync);
        // Begins at a value that is no valid index, so the check for 0 proves that the call wrote
        // it.
        uint32_t index = ~0u;
        ASSERT_TRUE(chain->acquireTexture(nullptr, &index));
        EXPECT_EQ(index, 0u);
        RenderTexture* back = chain->getTexture(index);
        const RenderTexture* colors[] = {back};
        RenderFramebufferDesc fb;
        fb.colorAttachments = colors;
        fb.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(fb);
        record([&](RenderCommandList& cl) {
            RenderTextureBarrier toColor{back, RenderTextureLayout::COLOR_WRITE};
            cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
            cl.setFramebuffer(framebuffer.get());
            cl.clearColor(0, {1.0f, 0.5f, 0.0f, 1.0f});
            // Direct3D 12 requires a back buffer to be in the present state when it is presented,
            // so the list ends by moving it back from the colour target state.
            RenderTextureBarrier toPresent{back, RenderTextureLayout::PRESENT};
            cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        });
        EXPECT_TRUE(chain->present(index, nullptr, 0));
        chain->wait();
        ASSERT_TRUE(chain->acquireTexture(nullptr, &index));
        // With two back buffers and one present done, the next index is 1; a chain that failed to
        // advance would give 0 again.
        EXPECT_EQ(index, 1u);
        // The lock is the last local of the loop body and so the first to be released, before the
        // swap chain goes and before the next row starts a new platform.
        std::lock_guard lock(platform().recordMutex);
        ASSERT_EQ(platform().presents.size(), 1u);
        EXPECT_EQ(platform().presents[0].syncInterval, row.interval);
        EXPECT_EQ(platform().presents[0].flags, row.flags);
    }
}

TEST_F(D3D12SwapChainTest, ResizesAndMinimisedWindows) {
    auto chain = queue->createSwapChain({window, RenderFormat::B8G8R8A8_UNORM, 3, false, 1});
    EXPECT_EQ(chain->getTextureCount(), 3u);
    SDL_SetWindowSize(window, 120, 80);
    // Changing the window does not change the chain. The difference is only reported until
    // resize() is called, and the chain keeps its old buffers in the meantime.
    EXPECT_TRUE(chain->needsResize());
    ASSERT_TRUE(chain->resize()); // the stand-in refuses while a back buffer is referenced
    EXPECT_EQ(chain->getWidth(), 120u);
    // The last of the three buffers is checked, so a resize that rebuilt only some of the textures
    // would be caught.
    EXPECT_EQ(static_cast<D3D12Texture*>(chain->getTexture(2))->desc.height, 80u);
    // The textures are wrapped anew after a resize, and their tracked layout has to begin at
    // present, or the next barrier would name the wrong state before.
    EXPECT_EQ(static_cast<D3D12Texture*>(chain->getTexture(2))->layout, RenderTextureLayout::PRESENT);
    SDL_MinimizeWindow(window);
    // Some video drivers ignore the request to minimise. The resize checks above have already run
    // by then, and only the rest is skipped.
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) == 0) GTEST_SKIP() << "the video driver does not minimise";
    // A minimised window has no area to make buffers for, so resize() fails and the chain reports
    // itself empty. A render loop should check for this before it acquires a texture.
    EXPECT_FALSE(chain->resize());
    EXPECT_TRUE(chain->isEmpty());
}

} // namespace
} // namespace grael::test
