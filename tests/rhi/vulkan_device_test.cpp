#include "vulkan_fixture.h"

#include "vulkan/vulkan_descriptor_set.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_pipeline_layout.h"
#include "vulkan/vulkan_queue.h"
#include "vulkan/vulkan_buffer.h"
#include "vulkan/vulkan_sampler.h"
#include "vulkan/vulkan_texture.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <thread>

namespace grael::test::vulkan_device_tests {
namespace {

TEST_F(RhiVulkanTest, DeviceReportsWhatItIs) {
    const auto& names = renderInterface->getDeviceNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    const auto& desc = device->getDescription();
    const auto& caps = device->getCapabilities();
    EXPECT_NE(desc.name, "Unknown");
    EXPECT_NE(desc.type, RenderDeviceType::UNKNOWN);
    EXPECT_GE(caps.maxTextureSize, 4096u);
    EXPECT_TRUE(caps.resolveModes);
    EXPECT_TRUE(caps.triangleFan);
    EXPECT_TRUE(caps.dynamicDepthBias);
    EXPECT_FALSE(caps.raytracingStateUpdate);
    // The description against the driver's own record of the chosen device.
    auto* vkDevice = static_cast<VulkanDevice*>(device);
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(vkDevice->physicalDevice, &props);
    EXPECT_EQ(desc.name, props.deviceName);
    EXPECT_EQ(desc.vendorId, props.vendorID);
    EXPECT_EQ(desc.driverVersion, props.driverVersion);
    EXPECT_GE(props.apiVersion, uint32_t(VK_API_VERSION_1_2));
    // Only integrated devices report unified memory (the software device is a CPU one).
    if (desc.type != RenderDeviceType::INTEGRATED) {
        EXPECT_FALSE(caps.uma);
        EXPECT_FALSE(caps.gpuUploadHeap);
    }
    // Capabilities that hang on an extension are off where the driver does not list it.
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(vkDevice->physicalDevice, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateDeviceExtensionProperties(vkDevice->physicalDevice, nullptr, &count, extensions.data());
    auto listed = [&](const char* name) {
        for (const auto& e : extensions) {
            if (std::strcmp(e.extensionName, name) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(listed(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME) || !caps.sampleLocations);
    EXPECT_TRUE(listed(VK_KHR_PRESENT_WAIT_EXTENSION_NAME) || !caps.presentWait);
    EXPECT_TRUE(listed(VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME) || !caps.displayTiming);
    EXPECT_TRUE(listed(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME) || !caps.raytracing);
    // Every device takes one sample; depth formats answer from the depth limits.
    EXPECT_TRUE(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & 1u);
    EXPECT_TRUE(device->getSampleCountsSupported(RenderFormat::D32_FLOAT) & 1u);
    std::printf("device \"%s\" type %u: raytracing %d, descriptor indexing %d, scalar layout %d, addresses %d, "
                "sample locations %d, present wait %d, mirror once %d, uma %d, %llu MiB local; samples colour 0x%X "
                "depth 0x%X\n",
                desc.name.c_str(), unsigned(desc.type), caps.raytracing, caps.descriptorIndexing,
                caps.scalarBlockLayout, caps.bufferDeviceAddress, caps.sampleLocations, caps.presentWait,
                caps.samplerMirrorClampToEdge, caps.uma, (unsigned long long)(desc.dedicatedVideoMemory >> 20),
                device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM),
                device->getSampleCountsSupported(RenderFormat::D32_FLOAT));
}

TEST_F(RhiVulkanTest, PreferredNameTakesThatDeviceAndUnknownNamesAreIgnored) {
    const std::string first = renderInterface->getDeviceNames().front();
    auto named = renderInterface->createDevice(first);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getDescription().name, first);
    auto other = renderInterface->createDevice("no such adapter");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getDescription().name, device->getDescription().name);
}

// The fixture's checks include hazards: two copies through one buffer without a barrier
// between them must be reported (and are taken here so that the test passes).
TEST_F(RhiVulkanTest, MissingBarriersAreReportedAsHazards) {
    auto a = makeBuffer(256, RenderHeapType::DEFAULT);
    auto b = makeBuffer(256, RenderHeapType::DEFAULT);
    auto c = makeBuffer(256, RenderHeapType::DEFAULT);
    run([&](RenderCommandList& cl) {
        cl.copyBuffer(b.get(), a.get());
        cl.copyBuffer(c.get(), b.get());
    });
    const auto messages = RhiSharedDevice::get().takeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("SYNC-HAZARD-READ-AFTER-WRITE"), std::string::npos) << messages[0];
}

// The copy flags reach usages the heap alone does not give: an upload buffer written by a
// copy, and a readback buffer read by one.
TEST_F(RhiVulkanTest, CopyFlagsLetEveryHeapBeACopyEnd) {
    auto source = makeBuffer(64, RenderHeapType::UPLOAD);
    auto uploadDest = makeBuffer(64, RenderHeapType::UPLOAD, RenderBufferFlag::COPY_DEST);
    auto readbackSource = makeBuffer(64, RenderHeapType::READBACK, RenderBufferFlag::COPY_SOURCE);
    auto result = makeBuffer(64, RenderHeapType::READBACK);
    std::memset(source->map(), 0x3C, 64);
    source->unmap();
    run([&](RenderCommandList& cl) {
        cl.copyBuffer(uploadDest.get(), source.get());
        RenderBufferBarrier a{uploadDest.get(), RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::COPY, &a, 1, nullptr, 0);
        cl.copyBuffer(readbackSource.get(), uploadDest.get());
        RenderBufferBarrier b{readbackSource.get(), RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::COPY, &b, 1, nullptr, 0);
        cl.copyBuffer(result.get(), readbackSource.get());
        RenderBufferBarrier c{result.get(), RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::COPY, &c, 1, nullptr, 0);
    });
    const auto* out = static_cast<const uint8_t*>(result->map());
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 64; i++) ASSERT_EQ(out[i], 0x3C) << i;
    result->unmap();
}

TEST_F(RhiVulkanTest, ViewsClampToWhatTheTextureHas) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = desc.height = 16;
    desc.depth = 1;
    desc.mipLevels = 5;
    desc.arraySize = 12;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    desc.flags = RenderTextureFlag::CUBE;
    auto texture = device->createTexture(desc);
    RenderTextureViewDesc view;
    view.format = RenderFormat::R8G8B8A8_UNORM;
    view.dimension = RenderTextureViewDimension::TEXTURE_2D;
    view.mipSlice = 2; // levels 2 to 4; all layers
    auto levels = texture->createTextureView(view);
    view.mipSlice = 0;
    view.mipLevels = 100; // more than the texture has: clamped
    view.arrayIndex = 11; // a single layer: a plain 2D view
    auto lastLayer = texture->createTextureView(view);
    view.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    view.arrayIndex = 0;
    view.arraySize = 6;
    auto cube = texture->createTextureView(view);
    view.arraySize = 12;
    auto cubes = texture->createTextureView(view);
    // The validation layer checks every range and view type against the texture; a view the
    // driver refused would have no handle.
    for (const auto* v : {levels.get(), lastLayer.get(), cube.get(), cubes.get()}) {
        EXPECT_NE(static_cast<const VulkanTextureView*>(v)->vk, VK_NULL_HANDLE);
    }
}

TEST_F(RhiVulkanTest, UnsupportedCopyLocationPairsAreRefused) {
    auto a = makeBuffer(64, RenderHeapType::DEFAULT);
    auto b = makeBuffer(64, RenderHeapType::DEFAULT);
    testing::internal::CaptureStderr();
    run([&](RenderCommandList& cl) {
        cl.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(a.get(), RenderFormat::R8_UNORM, 8, 8, 1, 8),
                             RenderTextureCopyLocation::PlacedFootprint(b.get(), RenderFormat::R8_UNORM, 8, 8, 1, 8));
        cl.copyTextureRegion(RenderTextureCopyLocation::Subresource(nullptr), RenderTextureCopyLocation{});
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unsupported pair of copy locations"), std::string::npos) << err;
}

TEST_F(RhiVulkanTest, SamplersAndFormattedViews) {
    RenderSamplerDesc s;
    s.minFilter = s.magFilter = RenderFilter::LINEAR;
    s.mipmapMode = RenderMipmapMode::NEAREST;
    s.addressU = s.addressV = s.addressW = RenderTextureAddressMode::CLAMP;
    s.maxLOD = 16.0f;
    auto sampler = device->createSampler(s);
    EXPECT_NE(static_cast<VulkanSampler*>(sampler.get())->vk, VK_NULL_HANDLE);
    auto buffer = makeBuffer(1024, RenderHeapType::DEFAULT, RenderBufferFlag::FORMATTED);
    auto view = buffer->createBufferFormattedView(RenderFormat::R32_UINT);
    EXPECT_NE(static_cast<VulkanBufferFormattedView*>(view.get())->vk, VK_NULL_HANDLE);
    // The formatted flag is what gave the buffer the texel-buffer usage its view needs.
    EXPECT_EQ(static_cast<VulkanBuffer*>(buffer.get())->usage & VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT,
              VkBufferUsageFlags(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT));
}

// Values outside an enumeration are refused with a report instead of reaching the driver
// (the validation layer would flag them otherwise).
TEST_F(RhiVulkanTest, OutOfRangeEnumerationsAreRefused) {
    RenderSamplerDesc s;
    s.minFilter = s.magFilter = RenderFilter::LINEAR;
    s.mipmapMode = RenderMipmapMode::LINEAR;
    s.addressU = s.addressV = RenderTextureAddressMode::WRAP;
    s.addressW = static_cast<RenderTextureAddressMode>(9);
    testing::internal::CaptureStderr();
    auto sampler = device->createSampler(s);
    auto buffer = device->createBuffer({64, static_cast<RenderHeapType>(7), 0, false});
    RenderTextureDesc t;
    t.dimension = static_cast<RenderTextureDimension>(5);
    t.width = t.height = t.depth = t.mipLevels = t.arraySize = 1;
    t.format = RenderFormat::R8_UNORM;
    auto texture = device->createTexture(t);
    RenderDescriptorRange range{static_cast<RenderDescriptorRangeType>(12), 1, 0, nullptr};
    auto set = device->createDescriptorSet({&range, 1, false, 0});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<VulkanSampler*>(sampler.get())->vk, VK_NULL_HANDLE); // refused, not made
    EXPECT_EQ(buffer->map(), nullptr);                                         // no memory behind it
    EXPECT_NE(err.find("out of range"), std::string::npos) << err;
    EXPECT_NE(err.find("RenderBufferDesc::heapType: value 7"), std::string::npos) << err;
    EXPECT_NE(err.find("RenderTextureDesc::dimension: value 5"), std::string::npos) << err;
    EXPECT_NE(err.find("RenderDescriptorRange::type: value 12"), std::string::npos) << err;
}

// A boundless range holds what the set allocated, not what its layout declares: writes past
// the allocation and sizes past the declaration are refused, not handed to the driver.
TEST_F(RhiVulkanTest, BoundlessSetsRefuseIndicesAndSizesBeyondTheirBounds) {
    if (!device->getCapabilities().descriptorIndexing) GTEST_SKIP() << "the device has no descriptor indexing";
    auto texture = makeTexture2D(4, 4, RenderFormat::R8G8B8A8_UNORM);
    DescriptorSetBuilder builder;
    builder.begin();
    builder.addRange({RenderDescriptorRangeType::SAMPLER, 2, 0, nullptr});
    const uint32_t first = builder.addRange({RenderDescriptorRangeType::TEXTURE, 256, 1, nullptr});
    builder.end(true, 30);
    builder.create(device);
    ASSERT_NE(static_cast<VulkanDescriptorSet*>(builder.descriptorSet.get())->descriptorSet, VK_NULL_HANDLE);
    struct Case {
        uint32_t index;
        bool written;
    };
    const Case cases[] = {{first + 29, true},   {first + 30, false},  {first + 100, false},
                          {first + 255, false}, {first + 256, false}, {~0u, false}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        builder.descriptorSet->setTexture(c.index, texture.get(), RenderTextureLayout::SHADER_READ);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("outside the descriptor set") == std::string::npos, c.written) << c.index << ": " << err;
    }

    // One more than the range declares makes no set; every write to it is refused.
    builder.begin();
    builder.addRange({RenderDescriptorRangeType::TEXTURE, 16, 0, nullptr});
    builder.end(true, 17);
    testing::internal::CaptureStderr();
    builder.create(device);
    builder.descriptorSet->setTexture(0, texture.get(), RenderTextureLayout::SHADER_READ);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<VulkanDescriptorSet*>(builder.descriptorSet.get())->descriptorSet, VK_NULL_HANDLE);
    EXPECT_NE(err.find("Boundless range size 17 is above the 16"), std::string::npos) << err;
    EXPECT_NE(err.find("outside the descriptor set"), std::string::npos) << err;

    // Exactly the declared count is fine.
    builder.begin();
    builder.addRange({RenderDescriptorRangeType::TEXTURE, 16, 0, nullptr});
    builder.end(true, 16);
    builder.create(device);
    ASSERT_NE(static_cast<VulkanDescriptorSet*>(builder.descriptorSet.get())->descriptorSet, VK_NULL_HANDLE);
    builder.descriptorSet->setTexture(15, texture.get(), RenderTextureLayout::SHADER_READ);
}

// A range of no descriptors takes no pool space (a pool size of 0 is invalid).
TEST_F(RhiVulkanTest, EmptyRangesNeedNoPoolSpace) {
    auto texture = makeTexture2D(4, 4, RenderFormat::R8G8B8A8_UNORM);
    DescriptorSetBuilder builder;
    builder.begin();
    builder.addRange({RenderDescriptorRangeType::CONSTANT_BUFFER, 0, 0, nullptr});
    const uint32_t textures = builder.addRange({RenderDescriptorRangeType::TEXTURE, 2, 1, nullptr});
    builder.end();
    builder.create(device);
    ASSERT_NE(static_cast<VulkanDescriptorSet*>(builder.descriptorSet.get())->descriptorSet, VK_NULL_HANDLE);
    EXPECT_EQ(textures, 0u);
    builder.descriptorSet->setTexture(textures + 1, texture.get(), RenderTextureLayout::SHADER_READ);
}

TEST_F(RhiVulkanTest, CommandQueuesShareHardwareQueuesEvenly) {
    auto* vkDevice = static_cast<VulkanDevice*>(device);
    const uint32_t family = vkDevice->queueFamilyIndices[0];
    const size_t hardware = vkDevice->queueFamilies[family].size();
    ASSERT_GE(hardware, 1u);
    std::vector<std::unique_ptr<RenderCommandQueue>> queues;
    for (size_t i = 0; i < hardware + 1; i++)
        queues.push_back(device->createCommandQueue(RenderCommandListType::DIRECT));
    auto index = [](const std::unique_ptr<RenderCommandQueue>& q) {
        return static_cast<const VulkanCommandQueue*>(q.get())->queueIndex;
    };
    // The fixture's queue took record 0 first, so the first new queue goes to record 1
    // when there is one; the last one wraps around to the least used record.
    std::vector<size_t> use(hardware, 0);
    use[0]++;
    for (const auto& q : queues) use[index(q)]++;
    const auto [lo, hi] = std::minmax_element(use.begin(), use.end());
    EXPECT_LE(*hi - *lo, 1u);
    const uint32_t freed = index(queues.front());
    queues.erase(queues.begin());
    auto next = device->createCommandQueue(RenderCommandListType::DIRECT);
    EXPECT_EQ(static_cast<const VulkanCommandQueue*>(next.get())->queueIndex, hardware == 1 ? 0u : freed);
}

} // namespace
} // namespace grael::test::vulkan_device_tests
