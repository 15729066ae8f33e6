// Parts of the Vulkan back end that need no device: translations, clipping, queue-family
// choice, swap-chain counts, timestamp conversion and shader filtering.
#include "vulkan/vulkan_buffer.h"
#include "vulkan/vulkan_command_list.h"
#include "vulkan/vulkan_convert.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_pipeline.h"
#include "vulkan/vulkan_query_pool.h"
#include "vulkan/vulkan_shader.h"
#include "vulkan/vulkan_swap_chain.h"
#include "vulkan/vulkan_texture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace grael {
namespace {

// This overload has no error result: an unknown value comes back as VK_FORMAT_UNDEFINED, the same
// as UNKNOWN, and callers have to test for that.
TEST(RhiVulkanConvert, FormatsIncludingTypelessSiblingsAndOutOfRange) {
    // Vulkan has no typeless formats, so such a value has to become one concrete sibling: float
    // for the two 32-bit channels, UNORM for the four 8-bit ones.
    EXPECT_EQ(toVk(RenderFormat::R32G32_TYPELESS), VK_FORMAT_R32G32_SFLOAT);
    EXPECT_EQ(toVk(RenderFormat::R8G8B8A8_TYPELESS), VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(toVk(RenderFormat::B8G8R8A8_UNORM), VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(toVk(RenderFormat::D32_FLOAT_S8_UINT), VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_EQ(toVk(RenderFormat::R32_FLOAT), VK_FORMAT_R32_SFLOAT);
    EXPECT_EQ(toVk(RenderFormat::D16_UNORM), VK_FORMAT_D16_UNORM);
    EXPECT_EQ(toVk(RenderFormat::R16_SINT), VK_FORMAT_R16_SINT);
    EXPECT_EQ(toVk(RenderFormat::R8_SINT), VK_FORMAT_R8_SINT);
    // BC1 maps to the RGBA variant, the one that keeps the format's one-bit alpha.
    EXPECT_EQ(toVk(RenderFormat::BC1_UNORM_SRGB), VK_FORMAT_BC1_RGBA_SRGB_BLOCK);
    EXPECT_EQ(toVk(RenderFormat::BC6H_SF16), VK_FORMAT_BC6H_SFLOAT_BLOCK);
    EXPECT_EQ(toVk(RenderFormat::BC7_UNORM_SRGB), VK_FORMAT_BC7_SRGB_BLOCK);
    EXPECT_EQ(toVk(RenderFormat::UNKNOWN), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(toVk(static_cast<RenderFormat>(75)), VK_FORMAT_UNDEFINED);
}

// These overloads return whether the value could be translated and write the result through the
// pointer. The outputs start uninitialised, so they are compared only after a call that returned
// true.
TEST(RhiVulkanConvert, EnumerationsRefuseValuesOutsideTheirRange) {
    VkCompareOp op;
    EXPECT_TRUE(toVk(RenderComparisonFunction::NEVER, &op));
    EXPECT_EQ(op, VK_COMPARE_OP_NEVER);
    EXPECT_TRUE(toVk(RenderComparisonFunction::ALWAYS, &op));
    EXPECT_EQ(op, VK_COMPARE_OP_ALWAYS);
    // UNKNOWN is refused like a number outside the enumeration. It does not fall back to some
    // default comparison.
    EXPECT_FALSE(toVk(RenderComparisonFunction::UNKNOWN, &op));
    EXPECT_FALSE(toVk(static_cast<RenderComparisonFunction>(9), &op));
    VkBlendFactor f;
    EXPECT_TRUE(toVk(RenderBlend::INV_SRC1_ALPHA, &f));
    EXPECT_EQ(f, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
    EXPECT_TRUE(toVk(RenderBlend::BLEND_FACTOR, &f));
    // The constant colour factor reads the blend constants of the pipeline or command list, which
    // is what BLEND_FACTOR asks for.
    EXPECT_EQ(f, VK_BLEND_FACTOR_CONSTANT_COLOR);
    EXPECT_FALSE(toVk(static_cast<RenderBlend>(18), &f));
    VkLogicOp l;
    EXPECT_TRUE(toVk(RenderLogicOperation::NOOP, &l));
    EXPECT_EQ(l, VK_LOGIC_OP_NO_OP);
    EXPECT_TRUE(toVk(RenderLogicOperation::EQUIV, &l));
    EXPECT_EQ(l, VK_LOGIC_OP_EQUIVALENT);
    EXPECT_FALSE(toVk(static_cast<RenderLogicOperation>(17), &l));
    VkDescriptorType d;
    // A byte address buffer is an untyped storage buffer in Vulkan, while a formatted one needs a
    // texel buffer descriptor, because the format is applied on access.
    EXPECT_TRUE(toVk(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, &d));
    EXPECT_EQ(d, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_TRUE(toVk(RenderDescriptorRangeType::FORMATTED_BUFFER, &d));
    EXPECT_EQ(d, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER);
    EXPECT_FALSE(toVk(static_cast<RenderDescriptorRangeType>(12), &d));
    VkPrimitiveTopology t;
    EXPECT_TRUE(toVk(RenderPrimitiveTopology::TRIANGLE_FAN, &t));
    EXPECT_EQ(t, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN);
    EXPECT_FALSE(toVk(RenderPrimitiveTopology::UNKNOWN, &t));
    VkStencilOp s;
    EXPECT_TRUE(toVk(RenderStencilOp::DECREMENT_AND_WRAP, &s));
    EXPECT_EQ(s, VK_STENCIL_OP_DECREMENT_AND_WRAP);
    VkSamplerAddressMode a;
    EXPECT_TRUE(toVk(RenderTextureAddressMode::MIRROR_ONCE, &a));
    EXPECT_EQ(a, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
    EXPECT_FALSE(toVk(static_cast<RenderTextureAddressMode>(6), &a));
}

// Unlike the comparison or blend translations, these return the value itself, so an unknown input
// has to map to something: UNDEFINED for a layout, IDENTITY for a swizzle.
TEST(RhiVulkanConvert, LayoutsSwizzlesAndStages) {
    // Resolve layouts share the transfer layouts because Vulkan treats a resolve as a transfer.
    // Two different layouts on our side can therefore be the same one in Vulkan.
    EXPECT_EQ(toVk(RenderTextureLayout::RESOLVE_SOURCE), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(toVk(RenderTextureLayout::RESOLVE_DEST), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(toVk(RenderTextureLayout::PRESENT), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    EXPECT_EQ(toVk(static_cast<RenderTextureLayout>(11)), VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(toVk(RenderSwizzle::IDENTITY), VK_COMPONENT_SWIZZLE_IDENTITY);
    // Identity leaves the channel where it is, so an unknown swizzle doesn't change what a shader
    // reads.
    EXPECT_EQ(toVk(static_cast<RenderSwizzle>(7)), VK_COMPONENT_SWIZZLE_IDENTITY);
    EXPECT_EQ(toVk(RenderSwizzle::R), VK_COMPONENT_SWIZZLE_R);
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL),
              VkShaderStageFlags(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::RAYGEN | RenderShaderStageFlag::MISS |
                               RenderShaderStageFlag::INTERSECTION),
              VkShaderStageFlags(VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR |
                                 VK_SHADER_STAGE_INTERSECTION_BIT_KHR));
}

// The usage bits come from three inputs: the buffer's flags, its heap type and whether the device
// offers buffer addresses. Where a test uses EXPECT_EQ, extra bits fail as well as missing ones.
TEST(RhiVulkanBufferUsage, FlagsAndHeapTypes) {
    // Only flags, heap and address support vary; the size of 16 bytes and the last field stay the
    // same for all the cases.
    auto usage = [](uint32_t flags, RenderHeapType heap, bool addresses) {
        return bufferUsage({16, heap, flags, false}, addresses);
    };
    EXPECT_EQ(usage(RenderBufferFlag::FORMATTED, RenderHeapType::UNKNOWN, false),
              VkBufferUsageFlags(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT));
    // STORAGE on a formatted buffer adds two bits, the writable texel buffer and the plain storage
    // buffer, on top of the uniform texel buffer.
    EXPECT_EQ(usage(RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE, RenderHeapType::UNKNOWN, false),
              VkBufferUsageFlags(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
                                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT));
    // Vulkan allows the address bit only if the matching device feature is on, so it must be
    // absent when addresses is false.
    EXPECT_FALSE(usage(RenderBufferFlag::CONSTANT, RenderHeapType::UNKNOWN, false) &
                 VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    EXPECT_TRUE(usage(RenderBufferFlag::CONSTANT, RenderHeapType::UNKNOWN, true) &
                VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    // Heap types are named from the CPU's side: the GPU copies into a readback buffer and out of
    // an upload buffer.
    EXPECT_EQ(usage(0, RenderHeapType::READBACK, false), VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_DST_BIT));
    EXPECT_EQ(usage(0, RenderHeapType::UPLOAD, false), VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    // Copy flags add to what the heap gives: an upload buffer may also be a copy destination.
    EXPECT_EQ(usage(RenderBufferFlag::COPY_DEST, RenderHeapType::UPLOAD, false),
              VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT));
    EXPECT_EQ(usage(RenderBufferFlag::COPY_SOURCE, RenderHeapType::READBACK, false),
              VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT));
    EXPECT_EQ(usage(RenderBufferFlag::COPY_SOURCE | RenderBufferFlag::VERTEX, RenderHeapType::UNKNOWN, false),
              VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
    // No flags and no heap: still a valid (non-zero) usage.
    EXPECT_EQ(usage(0, RenderHeapType::UNKNOWN, false),
              VkBufferUsageFlags(VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT));

    GpuAllocationRequest request;
    // Asserted, not merely expected, because request is read next and is not initialised by this
    // test.
    ASSERT_TRUE(allocationRequestFor(RenderHeapType::READBACK, true, &request));
    // Random host access asks for memory that the CPU can read in any order, which a readback
    // needs and write-only streaming does not.
    EXPECT_EQ(request.hostAccess, GpuHostAccess::RANDOM);
    EXPECT_TRUE(request.dedicated);
    ASSERT_TRUE(allocationRequestFor(RenderHeapType::GPU_UPLOAD, false, &request));
    // Both properties are required of the same memory type: the CPU writes straight into memory
    // local to the GPU.
    EXPECT_EQ(request.requiredFlags,
              VkMemoryPropertyFlags(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT));
    EXPECT_FALSE(allocationRequestFor(static_cast<RenderHeapType>(5), false, &request));
}

// The aspect follows from the flags and the format together. Only a depth target can have depth or
// stencil aspects, and stencil is added only when the format has it.
TEST(RhiVulkanTextureRules, AspectsAndViewTypes) {
    RenderTextureDesc d;
    d.flags = RenderTextureFlag::DEPTH_TARGET;
    d.format = RenderFormat::D32_FLOAT_S8_UINT;
    EXPECT_EQ(textureAspect(d), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
    d.format = RenderFormat::D32_FLOAT;
    EXPECT_EQ(textureAspect(d), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    // The format is still D32_FLOAT here, but without the depth target flag the texture counts as
    // colour. The same d is used for the last footprint check below.
    d.flags = 0;
    EXPECT_EQ(textureAspect(d), VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
    // Buffer copies take one aspect: stencil for 8-bit footprints of depth with stencil.
    RenderTextureDesc ds;
    ds.flags = RenderTextureFlag::DEPTH_TARGET;
    ds.format = RenderFormat::D32_FLOAT_S8_UINT;
    EXPECT_EQ(footprintAspect(ds, RenderFormat::R32_FLOAT), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(footprintAspect(ds, RenderFormat::D32_FLOAT), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(footprintAspect(ds, RenderFormat::R8_UINT), VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT));
    ds.format = RenderFormat::D16_UNORM;
    // D16 has no stencil to select, so even an 8-bit footprint falls back to depth.
    EXPECT_EQ(footprintAspect(ds, RenderFormat::R8_UINT), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(footprintAspect(d, RenderFormat::R8_UINT), VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
    struct Case {
        RenderTextureViewDimension dim;
        uint32_t layers;
        VkImageViewType type;
    };
    // More than one layer turns a 1D or 2D view into an array. A cube takes six layers for itself,
    // so 6 is a single cube and 12 is an array of two.
    const Case cases[] = {{RenderTextureViewDimension::TEXTURE_2D, 1, VK_IMAGE_VIEW_TYPE_2D},
                          {RenderTextureViewDimension::TEXTURE_2D, 2, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
                          {RenderTextureViewDimension::TEXTURE_1D, 3, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
                          {RenderTextureViewDimension::TEXTURE_CUBE, 6, VK_IMAGE_VIEW_TYPE_CUBE},
                          {RenderTextureViewDimension::TEXTURE_CUBE, 12, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY},
                          {RenderTextureViewDimension::TEXTURE_3D, 1, VK_IMAGE_VIEW_TYPE_3D}};
    for (const auto& c : cases) {
        VkImageViewType type;
        ASSERT_TRUE(viewTypeFor(c.dim, c.layers, &type));
        EXPECT_EQ(type, c.type) << uint32_t(c.dim) << " " << c.layers;
    }
    VkImageViewType type;
    EXPECT_FALSE(viewTypeFor(RenderTextureViewDimension::UNKNOWN, 1, &type));
}

// The two helpers treat an empty rectangle differently. A scissor is kept with a zero extent, so
// that it rejects the draw's pixels; a clear rectangle is reported as nothing to do, since Vulkan
// doesn't accept a clear of zero width or height.
TEST(RhiVulkanCommandRules, ScissorsAndClearRectangles) {
    // The left edge moves from -10 to 0, because Vulkan forbids negative scissor offsets, and the
    // width is then 100 - 0. The bottom 3 lies above the top 5, so the height has to become 0 and
    // must not wrap to a huge unsigned number.
    const VkRect2D s = toVkScissor({-10, 5, 100, 3});
    EXPECT_EQ(s.offset.x, 0);
    EXPECT_EQ(s.offset.y, 5);
    EXPECT_EQ(s.extent.width, 100u);
    EXPECT_EQ(s.extent.height, 0u);
    VkRect2D r;
    // The first starts at column 70 of a target 64 wide, and the second ends left of where it
    // starts. Only the return value counts in these two cases.
    EXPECT_FALSE(clipClearRect({70, 0, 90, 10}, 64, 64, &r));
    EXPECT_FALSE(clipClearRect({10, 10, 5, 20}, 64, 64, &r));
    // Cut on two sides: columns -5 to 10 become 0 to 10, and rows 60 to 80 become 60 to 64, which
    // leaves a height of 4.
    ASSERT_TRUE(clipClearRect({-5, 60, 10, 80}, 64, 64, &r));
    EXPECT_EQ(r.offset.x, 0);
    EXPECT_EQ(r.offset.y, 60);
    EXPECT_EQ(r.extent.width, 10u);
    EXPECT_EQ(r.extent.height, 4u);
}

// The three results are the families for graphics, compute and copy work, in that order. They are
// indices into the given list, and the same family may serve more than one of them.
TEST(RhiVulkanQueueFamilies, ChoiceRules) {
    auto fam = [](VkQueueFlags flags, uint32_t count) {
        VkQueueFamilyProperties p = {};
        p.queueFlags = flags;
        p.queueCount = count;
        return p;
    };
    constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT;
    uint32_t out[3];
    // A single family that can do everything is the answer for all three.
    chooseQueueFamilies({fam(G | C | T, 1)}, out);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0u);
    // A typical discrete layout: dedicated compute and transfer families win their passes.
    chooseQueueFamilies({fam(G | C | T, 16), fam(C | T, 8), fam(T, 2)}, out);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 1u);
    EXPECT_EQ(out[2], 2u);
    // Equal bits: more queues win; at equal queues, a family no earlier pass chose wins.
    chooseQueueFamilies({fam(G | C | T, 1), fam(G | C | T, 1)}, out);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 1u);
    chooseQueueFamilies({fam(G, 1)}, out); // nothing qualifies: family 0
    EXPECT_EQ(out[0], 0u);
}

// The rules apply in a fixed order. A device below Vulkan 1.2 is out, even when named; then a
// matching name wins; then the better type; then the earlier place in the list. The result is an
// index, or -1 when nothing is acceptable.
TEST(RhiVulkanDeviceChoice, BestTypeFirstNamedWinsAndOldDevicesNever) {
    auto dev = [](const char* name, VkPhysicalDeviceType type, uint32_t api = VK_API_VERSION_1_3) {
        VkPhysicalDeviceProperties p = {};
        // snprintf cuts a long name to the size of the fixed array and always terminates it.
        std::snprintf(p.deviceName, sizeof(p.deviceName), "%s", name);
        p.deviceType = type;
        p.apiVersion = api;
        return p;
    };
    constexpr auto CPU = VK_PHYSICAL_DEVICE_TYPE_CPU, IGPU = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
                   DGPU = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, OTHER = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    struct Case {
        const char* what;
        std::vector<VkPhysicalDeviceProperties> devices;
        const char* preferred;
        int expected;
    };
    // Most cases put the expected device where a simpler rule would miss it: the discrete GPU
    // stands last in the first case, so taking the first entry would fail, and the named CPU has
    // to beat a discrete GPU that comes before it.
    const Case cases[] = {
        {"best type", {dev("cpu", CPU), dev("igpu", IGPU), dev("dgpu", DGPU)}, "", 2},
        {"first of the best type", {dev("a", DGPU), dev("b", DGPU)}, "", 0},
        {"a name wins over the type", {dev("dgpu", DGPU), dev("cpu", CPU)}, "cpu", 1},
        {"an unknown name is no preference", {dev("cpu", CPU), dev("igpu", IGPU)}, "none", 1},
        {"other only when named", {dev("other", OTHER)}, "", -1},
        {"other when named", {dev("other", OTHER)}, "other", 0},
        {"below Vulkan 1.2 never", {dev("old", DGPU, VK_API_VERSION_1_1), dev("igpu", IGPU)}, "", 1},
        {"below Vulkan 1.2 not even named", {dev("old", DGPU, VK_API_VERSION_1_1)}, "old", -1},
        {"no devices", {}, "", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(choosePhysicalDevice(c.devices, c.preferred), c.expected) << c.what;
}

// Fake memory records that tell the rule apart: a CPU device whose memory is all local and
// visible is not unified memory; an integrated one is; a discrete one with a visible window is not.
TEST(RhiVulkanDeviceChoice, UnifiedMemoryOnlyForIntegratedDevicesWithVisibleLocalMemory) {
    // Builds the record by appending to the counted arrays. The count is the next free index, and
    // the memory types all refer to heap 0, so the cases differ by their flags and heaps alone.
    auto memory = [](std::initializer_list<VkMemoryPropertyFlags> types, std::initializer_list<VkMemoryHeap> heaps) {
        VkPhysicalDeviceMemoryProperties m = {};
        for (VkMemoryPropertyFlags t : types) m.memoryTypes[m.memoryTypeCount++] = {t, 0};
        for (const VkMemoryHeap& h : heaps) m.memoryHeaps[m.memoryHeapCount++] = h;
        return m;
    };
    constexpr VkMemoryPropertyFlags L = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, V = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    constexpr VkMemoryHeapFlags LH = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
    // Sixty-four bits wide because the larger heaps don't fit in 32: 8192 MiB is already 2^33
    // bytes.
    constexpr uint64_t MiB = 1ull << 20;
    struct Case {
        const char* what;
        VkPhysicalDeviceType type;
        VkPhysicalDeviceMemoryProperties memory;
        bool uma;
        uint64_t videoMemory;
        bool hdr;
    };
    // Video memory comes from the device-local heaps. The discrete case expects 8192 MiB, not 8448
    // with the small second local heap added, and not the 16384 MiB of the heap that isn't local.
    // HDR is preferred only above 512 MiB, so exactly 512 gives false.
    const Case cases[] = {
        {"cpu", VK_PHYSICAL_DEVICE_TYPE_CPU, memory({L | V}, {{2048 * MiB, LH}}), false, 2048 * MiB, true},
        {"integrated", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, memory({L, L | V}, {{1024 * MiB, LH}}), true, 1024 * MiB,
         true},
        {"integrated without visible local memory", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
         memory({L, V}, {{512 * MiB, LH}, {8192 * MiB, 0}}), false, 512 * MiB, false},
        {"discrete with a visible window", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
         memory({L, V, L | V}, {{8192 * MiB, LH}, {16384 * MiB, 0}, {256 * MiB, LH}}), false, 8192 * MiB, true},
        {"512 MiB is not more than 512 MiB", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, memory({L}, {{512 * MiB, LH}}),
         false, 512 * MiB, false},
    };
    for (const Case& c : cases) {
        RenderDeviceCapabilities caps;
        RenderDeviceDescription desc;
        fillMemoryCapabilities(c.type, c.memory, caps, desc);
        EXPECT_EQ(caps.uma, c.uma) << c.what;
        // The upload heap is expected exactly where memory is unified, so the discrete device with
        // a visible window doesn't get it either.
        EXPECT_EQ(caps.gpuUploadHeap, c.uma) << c.what;
        EXPECT_EQ(desc.dedicatedVideoMemory, c.videoMemory) << c.what;
        EXPECT_EQ(caps.preferHDR, c.hdr) << c.what;
    }
}

// Vulkan rejects a barrier that names stages its queue family can't run, so the requested stages
// are cut down to the family's abilities. The last two arguments say whether geometry shaders and
// ray tracing are available.
TEST(RhiVulkanQueueFamilies, BarrierStagesFitTheRecordingFamily) {
    constexpr uint32_t all = RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY;
    constexpr VkPipelineStageFlags copy = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT;
    // A transfer-only family keeps nothing but transfer and host, although both optional features
    // are on. The host bit belongs to the copy stage so that a barrier can also cover CPU access
    // to a buffer.
    EXPECT_EQ(barrierStagesFor(all, T, true, true), copy);
    EXPECT_EQ(barrierStagesFor(all, C | T, true, false), copy | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    // Graphics on a compute family leaves an empty mask, so callers must be ready for 0.
    EXPECT_EQ(barrierStagesFor(RenderBarrierStage::GRAPHICS, C | T, true, false), 0u);
    const VkPipelineStageFlags direct = barrierStagesFor(all, G | C | T, false, false);
    EXPECT_TRUE(direct & VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    EXPECT_TRUE(direct & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    EXPECT_FALSE(direct & VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT); // only with geometry shaders
    EXPECT_FALSE(direct & VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR);
    // Acceleration structure builds count as compute work, and appear only when ray tracing is on.
    EXPECT_TRUE(barrierStagesFor(RenderBarrierStage::COMPUTE, G | C | T, false, true) &
                VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR);
}

// A semaphore wait needs a stricter mask than a barrier: Vulkan allows neither the host stage nor
// an empty mask there. So host is left out for copies, and where no stage remains the wait covers
// all commands.
TEST(RhiVulkanQueueFamilies, SemaphoreWaitStagesFitTheWaitingFamily) {
    constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT;
    constexpr VkPipelineStageFlags all = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    struct Case {
        const char* what;
        uint32_t stages;
        VkQueueFlags family;
        VkPipelineStageFlags expected;
    };
    const Case cases[] = {
        {"a copy waits at transfer, never at host", RenderBarrierStage::COPY, T, VK_PIPELINE_STAGE_TRANSFER_BIT},
        {"a copy on the direct queue", RenderBarrierStage::COPY, G | C | T, VK_PIPELINE_STAGE_TRANSFER_BIT},
        {"a dispatch", RenderBarrierStage::COMPUTE, G | C | T, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT},
        {"copy and dispatch on a compute family", RenderBarrierStage::COPY | RenderBarrierStage::COMPUTE, C | T,
         VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT},
        {"graphics on a transfer-only family waits at all", RenderBarrierStage::GRAPHICS, T, all},
        {"no stage named waits at all", RenderBarrierStage::NONE, G | C | T, all},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(semaphoreWaitStagesFor(c.stages, c.family, false, false), c.expected) << c.what;
    }
    // A draw touches many stages, so only some are tested: it must wait before fetching vertices
    // and before writing colour, yet leave compute and transfer work free to start.
    const VkPipelineStageFlags draw = semaphoreWaitStagesFor(RenderBarrierStage::GRAPHICS, G | C | T, false, false);
    EXPECT_TRUE(draw & VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    EXPECT_TRUE(draw & VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
    EXPECT_FALSE(draw & (VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT));
}

// The list serves concurrent sharing, for which Vulkan wants at least two different families. With
// a single family the result is empty, which means exclusive ownership. Otherwise it is sorted and
// free of duplicates, so {0, 0, 3} becomes {0, 3}.
TEST(RhiVulkanQueueFamilies, ResourcesAreSharedBetweenDistinctFamiliesOnly) {
    const uint32_t one[3] = {0, 0, 0};
    EXPECT_TRUE(sharingFamiliesOf(one).empty()); // exclusive: nothing to share with
    const uint32_t three[3] = {2, 0, 1};
    EXPECT_EQ(sharingFamiliesOf(three), (std::vector<uint32_t>{0, 1, 2}));
    const uint32_t copyApart[3] = {0, 0, 3};
    EXPECT_EQ(sharingFamiliesOf(copyApart), (std::vector<uint32_t>{0, 3}));
}

// The result is what the swap chain would like to have, reduced to what the surface offers.
// Storage and transfer source are left out even when offered.
TEST(RhiVulkanSwapChainRules, ImageUsageFollowsTheSurface) {
    constexpr VkImageUsageFlags C = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, S = VK_IMAGE_USAGE_SAMPLED_BIT,
                                D = VK_IMAGE_USAGE_TRANSFER_DST_BIT, R = VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                ST = VK_IMAGE_USAGE_STORAGE_BIT;
    EXPECT_EQ(swapChainImageUsage(C | S | D | R | ST), C | S | D);
    EXPECT_EQ(swapChainImageUsage(C), C); // sampling and copies only where the surface has them
    EXPECT_EQ(swapChainImageUsage(C | D), C | D);
    // Rendering needs the colour attachment bit, so without it the other bits are dropped too and
    // 0 tells the caller that the surface can't be used.
    EXPECT_EQ(swapChainImageUsage(S | D), 0u); // no colour attachment: nothing to render into
}

// The arguments of the count are the wanted number, the surface's minimum and its maximum. The
// wanted number is brought into that range: 8 becomes 4, and 1 becomes 2.
TEST(RhiVulkanSwapChainRules, ImageCountAndPresentWaits) {
    EXPECT_EQ(swapChainImageCount(3, 2, 0), 3u); // a maximum of 0 is no maximum
    EXPECT_EQ(swapChainImageCount(8, 2, 4), 4u);
    EXPECT_EQ(swapChainImageCount(1, 2, 4), 2u);
    EXPECT_EQ(swapChainImageCount(0, 3, 0), 3u);
    // The id to wait for is the first argument minus the second plus one, so 3 and 2 give 2. It is
    // 0, meaning no wait, while fewer presents than that have been made or when the second
    // argument is 0.
    EXPECT_EQ(presentIdToWaitFor(0, 2), 0u);
    EXPECT_EQ(presentIdToWaitFor(1, 2), 0u);
    EXPECT_EQ(presentIdToWaitFor(3, 2), 2u);
    EXPECT_EQ(presentIdToWaitFor(3, 1), 3u);
    EXPECT_EQ(presentIdToWaitFor(5, 0), 0u);
}

// The values are converted in place. With a period of 1.0 they must come back exactly, including
// one of 56 bits, which a double with its 53 bits of precision could not hold.
TEST(RhiVulkanQueryPool, TicksBecomeNanoseconds) {
    uint64_t v[] = {0, 1000, 123456789, ~0ull >> 8};
    ticksToNanoseconds(1.0f, v, 4);
    EXPECT_EQ(v[1], 1000u);
    EXPECT_EQ(v[2], 123456789u);
    EXPECT_EQ(v[3], ~0ull >> 8); // no overflow in the product
    uint64_t w[] = {1000000};
    ticksToNanoseconds(52.08f, w, 1);
    // The tolerance allows the period to be rounded to 1/65536 of a nanosecond: over a million
    // ticks that adds up to about 15 ns, and 1 more is granted for the final rounding.
    EXPECT_NEAR(double(w[0]), 52080000.0, 1000000 / 65536.0 + 1);
}

// Locations run from -8 to 7 in sixteenths of a pixel, so the coordinate is (location + 8) / 16:
// -8 gives 0, 0 gives 0.5 and 7 gives 0.9375. The other two arguments are the range the device
// supports.
TEST(RhiVulkanPipelineRules, SampleLocationCoordinates) {
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(-8, 0.0f, 0.9375f), 0.0f);
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(7, 0.0f, 0.9375f), 0.9375f);
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(0, 0.0f, 0.9375f), 0.5f);
}

// A SPIR-V module is a header of five words followed by instructions. The first word of an
// instruction holds its length in words in the upper half and its opcode in the lower half:
// 0x00030047 is three words long with opcode 0x47. The filter uses the length to step from one
// instruction to the next.
TEST(RhiVulkanShaderFilter, DropsNonUniformOnly) {
    const uint32_t header[] = {0x07230203, 0x00010300, 0, 10, 0};
    std::vector<uint32_t> words(header, header + 5);
    const std::vector<uint32_t> capShader = {0x00020011, 1};            // Capability Shader: kept
    const std::vector<uint32_t> capNonUniform = {0x00020011, 5301};     // dropped
    const std::vector<uint32_t> capArray = {0x00020011, 5307};          // dropped
    const std::vector<uint32_t> decorate = {0x00030047, 7, 5300};       // Decorate %7 NonUniform: dropped
    // Same opcode as the dropped decoration above but a different decoration number, so the filter
    // must look at the operand and not only at the opcode.
    const std::vector<uint32_t> decorateOther = {0x00040047, 7, 33, 1}; // Decorate %7 Binding 1: kept
    const std::vector<uint32_t> member = {0x00040048, 8, 0, 5300};      // MemberDecorate: dropped
    // Kept and dropped instructions alternate, so the test also catches a filter that loses its
    // place after removing one. The kept ones must stay in their order.
    for (const auto* i : {&capShader, &capNonUniform, &capArray, &decorate, &decorateOther, &member}) {
        words.insert(words.end(), i->begin(), i->end());
    }
    std::vector<uint32_t> out;
    ASSERT_TRUE(stripNonUniform(words.data(), words.size(), out));
    std::vector<uint32_t> expected(header, header + 5);
    expected.insert(expected.end(), capShader.begin(), capShader.end());
    expected.insert(expected.end(), decorateOther.begin(), decorateOther.end());
    EXPECT_EQ(out, expected);

    // Nothing to drop: the caller's words are used unchanged.
    EXPECT_FALSE(stripNonUniform(expected.data(), expected.size(), out));
    EXPECT_TRUE(out.empty());
    // A malformed instruction ends the walk and the rest is kept as it is.
    std::vector<uint32_t> broken(header, header + 5);
    // The third added word has a length of 0, from which no next instruction can be found. The
    // capability before it is dropped, while the last two words are kept without a look at their
    // content: 5 header words + 2 = 7.
    broken.insert(broken.end(), {0x00020011, 5301, 0x00000000, 5301});
    ASSERT_TRUE(stripNonUniform(broken.data(), broken.size(), out));
    EXPECT_EQ(out.size(), 7u);
}

} // namespace
} // namespace grael
