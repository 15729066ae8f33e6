// The Direct3D 12 back end on the stand-in of the platform: the adapter choice, the heaps,
// descriptor sets, resources, root signatures, pipelines and the command list's rules.
#include "d3d12_fixture.h"

#include "d3d12/d3d12_buffer.h"
#include "d3d12/d3d12_command_list.h"
#include "d3d12/d3d12_descriptor_heap.h"
#include "d3d12/d3d12_descriptor_set.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_framebuffer.h"
#include "d3d12/d3d12_interface.h"
#include "d3d12/d3d12_pipeline.h"
#include "d3d12/d3d12_pipeline_layout.h"
#include "d3d12/d3d12_pool.h"
#include "d3d12/d3d12_resource_allocator.h"
#include "d3d12/d3d12_swap_chain.h"
#include "d3d12/d3d12_texture.h"

#include <SDL.h>

namespace grael::test {
namespace {

using standin::AdapterConfig;
using standin::PlatformConfig;

// Takes the memory in GiB and stores bytes: shifting by 30 turns 8 into 8,589,934,592. The name is
// wide, as DXGI reports it, while the device description compared below uses narrow strings.
AdapterConfig adapter(const wchar_t* name, uint64_t gib, UINT flags = 0) {
    AdapterConfig a;
    a.name = name;
    a.dedicatedVideoMemory = gib << 30;
    a.flags = flags;
    return a;
}

// Each row gives the adapters in enumeration order, the name asked for, the expected device and
// how many devices were made to reach it. A matching name ends the search; without a match, the
// most dedicated memory wins and the earlier adapter wins a tie.
TEST_F(D3D12Test, AdapterChoiceByNameAndByDedicatedMemory) {
    const struct {
        std::vector<AdapterConfig> adapters;
        std::string preferred;
        std::string chosen;
        // Shows how far the search went. Both adapters are opened even when the larger comes
        // first, while the remote adapter is turned down without a device being made, so asking
        // for it by name does not help.
        int opened; // devices made on the way
    } table[] = {
        {{adapter(L"Four", 4), adapter(L"Eight", 8)}, "", "Eight", 2},
        {{adapter(L"Eight", 8), adapter(L"Four", 4)}, "", "Eight", 2},
        {{adapter(L"First", 4), adapter(L"Second", 4)}, "", "First", 2},          // ties: the first
        {{adapter(L"A", 2), adapter(L"B", 1), adapter(L"C", 16)}, "B", "B", 2},  // C is never opened
        {{adapter(L"A", 2), adapter(L"B", 1)}, "nothing", "A", 2},               // no match: by memory
        {{adapter(L"Remote", 32, DXGI_ADAPTER_FLAG_REMOTE), adapter(L"Local", 1)}, "Remote", "Local", 1},
    };
    for (const auto& row : table) {
        PlatformConfig config;
        config.adapters = row.adapters;
        // Each row has a platform of its own beside the fixture's. It is declared before the
        // interface and the device, so it is destroyed after them and is still there while they
        // release their objects.
        standin::Platform platform(config);
        const D3D12EntryPoints entryPoints = platform.entryPoints();
        auto iface = CreateD3D12Interface({}, &entryPoints);
        ASSERT_NE(iface, nullptr);
        auto dev = iface->createDevice(row.preferred);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->getDescription().name, row.chosen) << row.preferred;
        // The count would be 3 in the row that asks for B if the search went on after the name had
        // matched.
        EXPECT_EQ(platform.devicesOpened, row.opened) << row.chosen;
    }
}

// An adapter flagged as software is not offered at all. The interface itself is still made, so a
// program learns that there is no device from the empty name list or from the null result of
// createDevice().
TEST_F(D3D12Test, OnlyASoftwareAdapterMakesNoDevice) {
    PlatformConfig config;
    config.adapters = {adapter(L"Basic Render Driver", 0, DXGI_ADAPTER_FLAG_SOFTWARE)};
    standin::Platform platform(config);
    const D3D12EntryPoints entryPoints = platform.entryPoints();
    auto iface = CreateD3D12Interface({}, &entryPoints);
    ASSERT_NE(iface, nullptr);
    EXPECT_TRUE(iface->getDeviceNames().empty());
    testing::internal::CaptureStderr();
    EXPECT_EQ(iface->createDevice(""), nullptr);
    // The whole text is compared, so an extra message from the rejected adapter would fail the
    // test as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to create a D3D12 device with the required features.\n");
}

// The memory sizes make one result prove both rules. Broken has the most, 16, and would win if it
// were not skipped; Old runtime has 8 and would lose to Fine, with 2, if its answer counted as a
// failure.
TEST_F(D3D12Test, ShaderModelAnswersDecideWhetherAnAdapterIsUsable) {
    PlatformConfig config;
    config.adapters = {adapter(L"Old runtime", 8), adapter(L"Broken", 16), adapter(L"Fine", 2)};
    config.adapters[0].shaderModelResult = E_INVALIDARG; // accepted, as 6.0
    config.adapters[1].shaderModelResult = E_FAIL;       // skipped
    standin::Platform platform(config);
    const D3D12EntryPoints entryPoints = platform.entryPoints();
    auto iface = CreateD3D12Interface({}, &entryPoints);
    auto dev = iface->createDevice("");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->getDescription().name, "Old runtime");
    // A runtime that does not know the shader model it is asked about answers E_INVALIDARG, which
    // says nothing against the adapter. The device then records 6.0 as its shader model.
    EXPECT_EQ(static_cast<D3D12Device*>(dev.get())->shaderModel, uint32_t(D3D_SHADER_MODEL_6_0));
}

// Covers the steps before any adapter is looked at: a factory that cannot be made, tearing support
// with both answers, and a table of entry points with nothing in it.
TEST_F(D3D12Test, InterfaceFailuresAndTearing) {
    {
        PlatformConfig config;
        config.factoryFails = true;
        standin::Platform platform(config);
        const D3D12EntryPoints entryPoints = platform.entryPoints();
        testing::internal::CaptureStderr();
        EXPECT_EQ(CreateD3D12Interface({}, &entryPoints), nullptr);
        // The number is E_FAIL in hexadecimal. Failure is reported by a null interface together
        // with one line on the error stream.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "CreateDXGIFactory2 failed with error code 0x80004005.\n");
    }
    for (bool tearing : {false, true}) {
        PlatformConfig config;
        config.tearing = tearing;
        standin::Platform platform(config);
        const D3D12EntryPoints entryPoints = platform.entryPoints();
        auto iface = CreateD3D12Interface({}, &entryPoints);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(static_cast<D3D12Interface*>(iface.get())->tearingSupported, tearing);
        EXPECT_EQ(iface->getCapabilities().shaderFormat, RenderShaderFormat::DXIL);
        // The empty options leave the debug layer off here. The fixture's own platform has it on,
        // which the test of the device description checks.
        EXPECT_FALSE(platform.debugLayerEnabled); // not asked for
    }
    // A table without an entry makes no interface.
    D3D12EntryPoints none;
    // Missing functions are noticed before one is called, so the result is a null interface and
    // not a crash.
    EXPECT_EQ(CreateD3D12Interface({}, &none), nullptr);
}

TEST_F(D3D12Test, DeviceDescriptionAndConstantCapabilities) {
    ASSERT_NE(device, nullptr);
    const auto& desc = device->getDescription();
    EXPECT_EQ(desc.name, "Stand-in Adapter");
    EXPECT_EQ(desc.vendorId, 0x10DEu);
    EXPECT_EQ(desc.driverVersion, 0x1E0000000E1D5Bu);
    EXPECT_EQ(desc.dedicatedVideoMemory, 2ull << 30);
    EXPECT_EQ(desc.type, RenderDeviceType::UNKNOWN);
    const auto& caps = device->getCapabilities();
    EXPECT_TRUE(caps.geometryShader && caps.descriptorIndexing && caps.scalarBlockLayout && caps.bufferDeviceAddress);
    EXPECT_TRUE(caps.samplerMirrorClampToEdge && caps.presentWait);
    EXPECT_FALSE(caps.displayTiming || caps.triangleFan || caps.dynamicDepthBias);
    EXPECT_EQ(caps.maxTextureSize, 16384u);
    // These depend on what the adapter answers, unlike the constants above. An adapter without the
    // fifth set of options, for example, loses raytracing, as the next test shows.
    EXPECT_TRUE(caps.raytracing && caps.raytracingStateUpdate && caps.sampleLocations && caps.preferHDR);
    EXPECT_EQ(device->timestampFrequency, 10000000u);
    EXPECT_TRUE(platform().debugLayerEnabled);
    // The stand-in takes 1, 2, 4 and 8 samples.
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM), 15u);
    // Raytracing devices make the two empty layouts of raytracing pipelines.
    ASSERT_NE(device->emptyLocalPipelineLayout, nullptr);
    const auto local = standin::Platform::rootSignatureOf(device->emptyLocalPipelineLayout->rootSignature);
    // Compared as a whole and not as a bit test, so the empty local layout must carry the local
    // flag and nothing else.
    EXPECT_EQ(local.flags, D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
    EXPECT_TRUE(local.parameters.empty() && local.nullParameters && local.nullStaticSamplers);
}

// Three answers go wrong at once, and none may cost the device. The driver version becomes 0, the
// timestamp frequency becomes 1 with a warning, and missing raytracing support also leaves out the
// empty layouts that raytracing pipelines use.
TEST_F(D3D12Test, DriverVersionAndTimestampFailuresLeaveTheDeviceUsable) {
    PlatformConfig config;
    config.adapters[0].driverVersionFails = true;
    config.adapters[0].timestampFrequencyResult = E_FAIL;
    config.adapters[0].options5 = false;
    // Capturing has to begin before start(), because the warning is written while the device is
    // being made.
    testing::internal::CaptureStderr();
    start(config);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GetTimestampFrequency failed with error code 0x80004005. Timestamps will be inaccurate.\n");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getDescription().driverVersion, 0u);
    // Falling back to 1 instead of 0 keeps a division by the frequency defined, though the
    // resulting times mean little.
    EXPECT_EQ(device->timestampFrequency, 1u);
    EXPECT_FALSE(device->getCapabilities().raytracing);
    EXPECT_EQ(device->emptyGlobalPipelineLayout, nullptr);
}

// Shaders read views and samplers through GPU addresses, so those two heaps are visible to them.
// Colour and depth target descriptors are used through CPU handles only, and their heaps have a
// GPU start of 0.
TEST_F(D3D12Test, FourHeapsOfFixedSizes) {
    const struct {
        // Plain pointers borrowed from the device, which owns the allocators and outlives the
        // table.
        D3D12DescriptorHeapAllocator* allocator;
        uint32_t size;
        D3D12_DESCRIPTOR_HEAP_TYPE type;
        bool shaderVisible;
    } table[] = {
        {device->viewHeapAllocator.get(), 65536, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, true},
        {device->samplerHeapAllocator.get(), 1024, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, true},
        {device->colorTargetHeapAllocator.get(), 16384, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, false},
        {device->depthTargetHeapAllocator.get(), 16384, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, false},
    };
    for (const auto& row : table) {
        ASSERT_NE(row.allocator->heap, nullptr);
        const D3D12_DESCRIPTOR_HEAP_DESC desc = row.allocator->heap->GetDesc();
        EXPECT_EQ(desc.NumDescriptors, row.size);
        EXPECT_EQ(desc.Type, row.type);
        EXPECT_EQ((desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) != 0, row.shaderVisible);
        EXPECT_EQ(row.allocator->gpuDescriptorHeapStart.ptr != 0, row.shaderVisible);
        EXPECT_EQ(row.allocator->size, row.size);
        // Descriptor 3 lies 96 bytes from the start: an index is multiplied by the size of one
        // descriptor, 32 bytes here.
        EXPECT_EQ(row.allocator->getCPUHandleAt(3).ptr, row.allocator->cpuDescriptorHeapStart.ptr + 3 * 32);
    }
}

// A device whose heaps could not be made still exists, but its allocators have nothing to give.
// Callers see kNoDescriptor, and a descriptor set made from such an allocator is an object with no
// descriptors reserved.
TEST_F(D3D12Test, FailedHeapsAllocateNothing) {
    PlatformConfig config;
    config.descriptorHeapResult = E_OUTOFMEMORY;
    testing::internal::CaptureStderr();
    start(config);
    const std::string err = testing::internal::GetCapturedStderr();
    // Searches for the line instead of comparing the whole output, since more than one heap is
    // made and each may report its failure.
    EXPECT_NE(err.find("CreateDescriptorHeap failed with error code 0x8007000E.\n"), std::string::npos) << err;
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->viewHeapAllocator->allocate(1), kNoDescriptor);
    testing::internal::CaptureStderr();
    const RenderDescriptorRange range{RenderDescriptorRangeType::TEXTURE, 2, 0, nullptr};
    auto set = device->createDescriptorSet({&range, 1, false, 0});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Allocator was unable to find free space for the set.");
    // Two descriptors were asked for, yet the count stays 0. The set must not claim a reservation
    // it never got, or releasing it would give back descriptors that belong to nobody.
    EXPECT_EQ(static_cast<D3D12DescriptorSet*>(set.get())->viewAllocationCount, 0u);
}

// Best fit, ties to the older block, merging on release.
TEST_F(D3D12Test, DescriptorHeapAllocatorKeepsFreeBlocksMerged) {
    D3D12DescriptorHeapAllocator heap(device, 300, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    // A request for the whole heap fits exactly and leaves no free block behind, so the next
    // request, even for one, has to fail.
    EXPECT_EQ(heap.allocate(300), 0u);
    EXPECT_EQ(heap.allocate(1), kNoDescriptor);
    heap.free(0, 300);
    EXPECT_EQ(heap.allocate(300), 0u);
    heap.free(0, 300);
    // Free blocks of 8 at 100 and 4 at 200: 3 come from the shorter one.
    EXPECT_EQ(heap.allocate(100), 0u);
    // The five requests fill the heap without gaps: 0 to 99, 100 to 107, 108 to 199, 200 to 203
    // and 204 to 299. Offsets are taken from the front of the free block, which makes them
    // predictable.
    EXPECT_EQ(heap.allocate(8), 100u);
    EXPECT_EQ(heap.allocate(92), 108u);
    EXPECT_EQ(heap.allocate(4), 200u);
    EXPECT_EQ(heap.allocate(96), 204u);
    heap.free(100, 8);
    heap.free(200, 4);
    // Both free blocks could hold 3. The block of 4 at 200 is the tighter fit, and what it does
    // not use stays free as a block of 1 at 203.
    EXPECT_EQ(heap.allocate(3), 200u);
    EXPECT_EQ(heap.freeBlocks(), (std::map<uint32_t, uint32_t>{{100, 8}, {203, 1}}));
    // More than the free count fails at once.
    EXPECT_EQ(heap.freeCount, 9u);
    // Nine descriptors are free in two blocks, so 10 can be refused from the count alone, without
    // looking for a block. A count that is large enough would still not promise that one block
    // fits.
    EXPECT_EQ(heap.allocate(10), kNoDescriptor);
    // Freeing between two free neighbours leaves one block over all three.
    heap.free(108, 92);
    // The freed range 108 to 199 joins the block at 100 and makes 100 descriptors. It does not
    // reach 203, because 200 to 202 are still in use.
    EXPECT_EQ(heap.freeBlocks(), (std::map<uint32_t, uint32_t>{{100, 100}, {203, 1}}));
    // This release closes the gap: 100 to 199, 200 to 202 and 203 become one block of 100 + 3 + 1
    // = 104. What lies from 204 on is still allocated and ends it.
    heap.free(200, 3);
    EXPECT_EQ(heap.freeBlocks(), (std::map<uint32_t, uint32_t>{{100, 104}}));
}

// When several blocks fit equally well, the one freed earliest is used first. The block at 40 was
// freed before the one at 8 and so comes back first, although 8 is the lower offset.
TEST_F(D3D12Test, EqualBlocksGoInTheOrderTheyBecameFree) {
    D3D12DescriptorHeapAllocator heap(device, 64, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    // Eight blocks of 8 fill the heap of 64 completely, so the two blocks freed next are the only
    // ones available and cannot merge, as they do not touch.
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(heap.allocate(8), i * 8);
    heap.free(40, 8); // free first
    heap.free(8, 8);
    EXPECT_EQ(heap.allocate(8), 40u);
    EXPECT_EQ(heap.allocate(8), 8u);
}

// Checks how many descriptors of each heap a set reserves for its ranges, and that destroying the
// set returns them. Views and samplers are counted apart because they live in different heaps.
TEST_F(D3D12Test, DescriptorSetReservations) {
    using T = RenderDescriptorRangeType;
    RenderSamplerDesc s;
    auto sampler = device->createSampler(s);
    // The rows that pass this array reserve nothing in the sampler heap. Three textures and two
    // immutable samplers come to 5 views and 0 samplers, so room for the immutable ones is taken
    // among the views.
    const RenderSampler* immutable[] = {sampler.get()};
    const struct {
        std::vector<RenderDescriptorRange> ranges;
        bool boundless;
        // Replaces the count of the last range when the set is boundless. One constant buffer and
        // a size of 1000 reserve 1001 views, and the 4096 declared for the range is ignored. A
        // size of 0 still reserves one descriptor.
        uint32_t boundlessSize;
        uint32_t views, samplers;
    } table[] = {
        {{{T::SAMPLER, 3, 0, nullptr}}, false, 0, 0, 3},
        {{{T::TEXTURE, 2, 0, nullptr}, {T::CONSTANT_BUFFER, 1, 1, nullptr}}, false, 0, 3, 0},
        {{}, false, 0, 0, 0},
        {{{T::TEXTURE, 1, 1, nullptr}, {T::SAMPLER, 1, 2, immutable}, {T::TEXTURE, 1, 3, nullptr},
          {T::TEXTURE, 1, 4, nullptr}, {T::SAMPLER, 1, 5, immutable}}, false, 0, 5, 0},
        {{{T::CONSTANT_BUFFER, 1, 0, nullptr}, {T::TEXTURE, 4096, 1, nullptr}}, true, 1000, 1001, 0},
        {{{T::TEXTURE, 16, 1, nullptr}}, true, 0, 1, 0},
        {{{T::SAMPLER, 2, 0, nullptr}, {T::TEXTURE, 16, 1, nullptr}}, true, 7, 7, 2},
    };
    for (const auto& row : table) {
        const uint32_t before = device->viewHeapAllocator->freeCount;
        auto set = device->createDescriptorSet(
            {row.ranges.data(), uint32_t(row.ranges.size()), row.boundless, row.boundlessSize});
        auto* d3d = static_cast<D3D12DescriptorSet*>(set.get());
        EXPECT_EQ(d3d->viewAllocationCount, row.views);
        EXPECT_EQ(d3d->samplerAllocationCount, row.samplers);
        EXPECT_EQ(device->viewHeapAllocator->freeCount, before - row.views);
        set.reset();
        // Destroying the set is what returns its descriptors; there is no separate call. Without
        // it the heap, whose size is fixed, would run out as sets come and go.
        EXPECT_EQ(device->viewHeapAllocator->freeCount, before); // given back
    }
}

TEST_F(D3D12Test, DescriptorWrites) {
    using T = RenderDescriptorRangeType;
    using K = standin::DescriptorRecord;
    // Set indices count descriptors, not ranges. The constant buffer is 0, the two textures 1 and
    // 2, the writable texture 3, and the formatted, structured and raw buffers 4, 5 and 6, so from
    // the second texture on the index differs from the binding.
    const RenderDescriptorRange ranges[] = {{T::CONSTANT_BUFFER, 1, 0, nullptr}, {T::TEXTURE, 2, 1, nullptr},
                                            {T::READ_WRITE_TEXTURE, 1, 2, nullptr}, {T::FORMATTED_BUFFER, 1, 3, nullptr},
                                            {T::STRUCTURED_BUFFER, 1, 4, nullptr}, {T::BYTE_ADDRESS_BUFFER, 1, 5, nullptr}};
    auto set = device->createDescriptorSet({ranges, 6, false, 0});
    auto* d3d = static_cast<D3D12DescriptorSet*>(set.get());
    // Follows the path of a write: the index in the set leads to a place in the view heap, its CPU
    // handle leads to the platform's record, and that record shows the view as it was created.
    auto at = [&](uint32_t index) {
        return platform().descriptorAt(device->viewHeapAllocator->getCPUHandleAt(d3d->slotOf(index).heapIndex).ptr);
    };
    auto constants = device->createBuffer({1, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false});
    // Direct3D 12 wants the size of a constant buffer view to be a multiple of 256 bytes, so the
    // size of 1 is rounded up.
    set->setBuffer(0, constants.get(), 1);
    EXPECT_EQ(at(0).kind, K::CBV);
    EXPECT_EQ(at(0).cbv.SizeInBytes, 256u); // size 1 is a 256-byte view
    EXPECT_EQ(at(0).cbv.BufferLocation, constants->getDeviceAddress());

    set->setTexture(1, nullptr, RenderTextureLayout::SHADER_READ); // a null descriptor
    EXPECT_EQ(at(1).kind, K::SRV);
    EXPECT_EQ(at(1).resource, nullptr);
    // A null view still needs a format and a dimension, since there is no resource to take them
    // from. A shader that reads it gets zeros.
    EXPECT_EQ(at(1).srv.Format, DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(at(1).srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
    // The same null texture in a writable slot creates no view, so the record still says that
    // nothing was written there.
    set->setTexture(3, nullptr, RenderTextureLayout::GENERAL); // nothing
    EXPECT_EQ(at(3).kind, K::NONE);

    RenderTextureDesc cubeDesc;
    cubeDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    cubeDesc.width = cubeDesc.height = 8;
    cubeDesc.depth = 1;
    cubeDesc.mipLevels = 5;
    // Twelve layers are two cubes of six faces, which lets the same texture be seen both as an
    // array of cubes and as a single cube.
    cubeDesc.arraySize = 12;
    cubeDesc.format = RenderFormat::R8G8B8A8_UNORM;
    cubeDesc.flags = RenderTextureFlag::CUBE;
    auto cubes = device->createTexture(cubeDesc);
    RenderTextureViewDesc view;
    view.format = RenderFormat::R8G8B8A8_UNORM;
    view.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    auto twelve = cubes->createTextureView(view);
    set->setTexture(2, cubes.get(), RenderTextureLayout::SHADER_READ, twelve.get());
    EXPECT_EQ(at(2).srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURECUBEARRAY);
    EXPECT_EQ(at(2).srv.TextureCubeArray.NumCubes, 2u);
    EXPECT_EQ(at(2).srv.TextureCubeArray.MipLevels, 5u);
    // Six layers are exactly one cube, and the view becomes a plain cube instead of an array with
    // one element. Shaders declare the two differently, so the dimension has to match.
    view.arraySize = 6;
    auto six = cubes->createTextureView(view);
    set->setTexture(2, cubes.get(), RenderTextureLayout::SHADER_READ, six.get());
    EXPECT_EQ(at(2).srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURECUBE);
    // Views clamp their counts: levels 2 to 4, layers 1 to 11.
    view.dimension = RenderTextureViewDimension::TEXTURE_2D;
    view.mipSlice = 2;
    view.arrayIndex = 1;
    // The largest number asks for all that remains and is cut to fit: 5 levels less the first 2
    // leave 3, and 12 layers less the first 1 leave 11.
    view.arraySize = 0xFFFFFFFFu;
    auto clamped = cubes->createTextureView(view);
    EXPECT_EQ(static_cast<D3D12TextureView*>(clamped.get())->mipLevels, 3u);
    EXPECT_EQ(static_cast<D3D12TextureView*>(clamped.get())->arraySize, 11u);
    set->setTexture(2, cubes.get(), RenderTextureLayout::SHADER_READ, clamped.get());
    // More than one layer makes this an array view, although the description asked for a plain 2D
    // dimension.
    EXPECT_EQ(at(2).srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2DARRAY);
    EXPECT_EQ(at(2).srv.Texture2DArray.FirstArraySlice, 1u);

    auto formatted = device->createBuffer({1000, RenderHeapType::DEFAULT, RenderBufferFlag::FORMATTED, false});
    auto r16 = formatted->createBufferFormattedView(RenderFormat::R16_UINT);
    // A size of 0 stands for the whole buffer: 1000 bytes of 2-byte elements give the 500 checked
    // below.
    set->setBuffer(4, formatted.get(), 0, nullptr, r16.get());
    EXPECT_EQ(at(4).srv.Format, DXGI_FORMAT_R16_UINT);
    EXPECT_EQ(at(4).srv.Buffer.NumElements, 500u);
    const RenderBufferStructuredView structured{12, 3};
    set->setBuffer(5, formatted.get(), 0, &structured);
    EXPECT_EQ(at(5).srv.Buffer.StructureByteStride, 12u);
    EXPECT_EQ(at(5).srv.Buffer.FirstElement, 3u);
    EXPECT_EQ(at(5).srv.Buffer.NumElements, 83u); // 1000 / 12
    set->setBuffer(6, formatted.get(), 64);
    EXPECT_EQ(at(6).srv.Format, DXGI_FORMAT_R32_TYPELESS);
    // Raw views are counted in 32-bit words, so 64 bytes are 16 elements. The typeless format and
    // the raw flag go together in Direct3D 12.
    EXPECT_EQ(at(6).srv.Buffer.NumElements, 16u);
    EXPECT_EQ(at(6).srv.Buffer.Flags, D3D12_BUFFER_SRV_FLAG_RAW);
}

// Direct3D 12 fixes the state of upload and readback resources for their whole life, so the first
// two rows are not a free choice. Acceleration structures likewise have to be created in their own
// state; the other buffers begin in common.
TEST_F(D3D12Test, BuffersAndTexturesStartInTheirStates) {
    const struct {
        RenderHeapType heap;
        uint32_t flags;
        D3D12_RESOURCE_STATES state;
    } table[] = {
        {RenderHeapType::UPLOAD, 0, D3D12_RESOURCE_STATE_GENERIC_READ},
        {RenderHeapType::READBACK, 0, D3D12_RESOURCE_STATE_COPY_DEST},
        {RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE},
        {RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX, D3D12_RESOURCE_STATE_COMMON},
        {RenderHeapType::UNKNOWN, 0, D3D12_RESOURCE_STATE_COMMON},
    };
    for (const auto& row : table) {
        auto buffer = device->createBuffer({100, row.heap, row.flags, false});
        auto* d3d = static_cast<D3D12Buffer*>(buffer.get());
        ASSERT_NE(d3d->d3d, nullptr);
        EXPECT_EQ(d3d->resourceStates, row.state);
        // The state is compared on both sides, in the buffer object and on the platform, because
        // barriers worked out from a wrong tracked state would be rejected.
        EXPECT_EQ(standin::Platform::stateOf(d3d->d3d), row.state);
    }
    // A constant buffer of 100 bytes is a resource of 256 bytes; its description keeps 100.
    auto constants = device->createBuffer({100, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false});
    EXPECT_EQ(static_cast<D3D12Buffer*>(constants.get())->d3d->GetDesc().Width, 256u);
    // The rounding to 256 is a need of the platform's resource and stays out of the description,
    // so code that reads the size back gets what it asked for.
    EXPECT_EQ(static_cast<D3D12Buffer*>(constants.get())->desc.size, 100u);
    // Storage alone gives no unordered access.
    RenderTextureDesc t;
    t.dimension = RenderTextureDimension::TEXTURE_2D;
    t.width = t.height = t.depth = t.mipLevels = t.arraySize = 1;
    t.format = RenderFormat::R8G8B8A8_UNORM;
    t.flags = RenderTextureFlag::STORAGE;
    auto storage = device->createTexture(t);
    EXPECT_FALSE(static_cast<D3D12Texture*>(storage.get())->d3d->GetDesc().Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    t.flags |= RenderTextureFlag::UNORDERED_ACCESS;
    auto writable = device->createTexture(t);
    EXPECT_TRUE(static_cast<D3D12Texture*>(writable.get())->d3d->GetDesc().Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
}

// Placed resources in heaps of one kind each; committed ones where asked, or multisampled.
TEST_F(D3D12Test, MemoryComesFromHeapsOrIsCommitted) {
    auto placed = device->createBuffer({4096, RenderHeapType::DEFAULT, 0, false});
    // The last field asks for a committed resource, one with memory of its own. The two buffers
    // are otherwise alike, so the flag alone explains why just the first is placed in a heap.
    auto committed = device->createBuffer({4096, RenderHeapType::DEFAULT, 0, true});
    ID3D12Resource* p = static_cast<D3D12Buffer*>(placed.get())->d3d;
    EXPECT_TRUE(standin::Platform::isPlaced(p));
    // The allow-only constants are made of several deny bits. Masking and comparing with the full
    // constant makes sure that all of them are set, where a test for non-zero would be content
    // with one.
    EXPECT_EQ(standin::Platform::heapFlagsOf(p) & D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS);
    EXPECT_TRUE(standin::Platform::heapFlagsOf(p) & D3D12_HEAP_FLAG_CREATE_NOT_ZEROED);
    EXPECT_FALSE(standin::Platform::isPlaced(static_cast<D3D12Buffer*>(committed.get())->d3d));
    RenderTextureDesc t;
    t.dimension = RenderTextureDimension::TEXTURE_2D;
    t.width = t.height = 16;
    t.depth = t.mipLevels = t.arraySize = 1;
    t.format = RenderFormat::R8G8B8A8_UNORM;
    t.flags = RenderTextureFlag::RENDER_TARGET;
    auto target = device->createTexture(t);
    EXPECT_EQ(standin::Platform::heapFlagsOf(static_cast<D3D12Texture*>(target.get())->d3d) &
                  D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES,
              D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES);
    t.multisampling.sampleCount = 4;
    auto msaa = device->createTexture(t);
    EXPECT_FALSE(standin::Platform::isPlaced(static_cast<D3D12Texture*>(msaa.get())->d3d));
    // Two buffers share one heap and do not overlap.
    auto second = device->createBuffer({4096, RenderHeapType::DEFAULT, 0, false});
    // The buffers hold 4096 bytes each but lie at least 65,536 apart, as placed resources start on
    // 64 KiB boundaries. Many small buffers therefore cost far more memory than their sizes
    // suggest.
    EXPECT_GE(second->getDeviceAddress(), placed->getDeviceAddress() + 65536);
    // A pool of buffers only refuses textures.
    RenderPoolDesc onlyBuffers;
    onlyBuffers.heapType = RenderHeapType::DEFAULT;
    onlyBuffers.allowOnlyBuffers = true;
    auto pool = device->createPool(onlyBuffers);
    // The description still asks for 4 samples from the case above. A multisampled texture may
    // take the committed path, so this is reset to make the pool's heap the thing that refuses.
    t.multisampling = {};
    t.flags = 0;
    testing::internal::CaptureStderr();
    auto refused = pool->createTexture(t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CreateResource failed with error code 0x80070057.\n");
    // The refused texture is an object without a resource, not a null pointer, so code that
    // creates from a pool has to look inside it.
    EXPECT_EQ(static_cast<D3D12Texture*>(refused.get())->d3d, nullptr);
    EXPECT_EQ(platform().takeReports().size(), 1u); // the stand-in saw the texture in a buffer heap
}

// Runs the same request with and without unified memory. The custom pool exists for the unified
// case; otherwise the buffer has no pool. In both cases the CPU must be able to map the buffer,
// which is the point of this heap type.
TEST_F(D3D12Test, GpuUploadBuffersUseTheCustomPoolOnUnifiedMemory) {
    for (bool uma : {false, true}) {
        PlatformConfig config;
        config.adapters[0].uma = uma;
        // Replaces the fixture's device, so the buffer is made inside the loop and released before
        // the next start.
        start(config);
        EXPECT_EQ(device->customUploadPoolEnabled, uma);
        auto buffer = device->createBuffer({256, RenderHeapType::GPU_UPLOAD, 0, false});
        ID3D12Resource* r = static_cast<D3D12Buffer*>(buffer.get())->d3d;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(static_cast<D3D12Buffer*>(buffer.get())->pool, uma ? device->customUploadPool.get() : nullptr);
        EXPECT_NE(buffer->map(), nullptr);
        buffer->unmap();
    }
}

TEST_F(D3D12Test, MapFailuresAreReportedOnce) {
    // Memory of the default heap cannot be mapped by the CPU, which makes map() fail each time it
    // is called.
    auto local = device->createBuffer({256, RenderHeapType::DEFAULT, 0, false});
    testing::internal::CaptureStderr();
    EXPECT_EQ(local->map(), nullptr);
    EXPECT_EQ(local->map(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // The process-wide flag may have been set by an earlier case; never more than one line.
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
    // The platform saw both attempts, although at most one line was logged. The limit applies to
    // the message alone: the second call still tries to map and again returns null.
    EXPECT_EQ(platform().takeReports().size(), 2u);
}

} // namespace
} // namespace grael::test
