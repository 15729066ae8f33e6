/*
 * Chooses a physical device, creates the logical device with the supported extensions and
 * features, and then makes the other objects of the back end. The constructor runs in a fixed
 * order, because each step feeds the next: device choice, extensions, features, queue families,
 * device creation, function loading, then queues, memory allocator, capabilities and pipeline
 * cache. If it can't get as far as a device, it logs the reason and returns with the handle null.
 * The choosing functions work on plain property records and touch no Vulkan object. Command queues
 * share the device's queues through attachQueue() and detachQueue(), which guard the records with
 * one mutex.
 */
#include "vulkan/vulkan_device.h"

#include "platform/log.h"
#include "vulkan/vulkan_acceleration_structure.h"
#include "vulkan/vulkan_buffer.h"
#include "vulkan/vulkan_descriptor_set.h"
#include "vulkan/vulkan_framebuffer.h"
#include "vulkan/vulkan_interface.h"
#include "vulkan/vulkan_pipeline.h"
#include "vulkan/vulkan_pipeline_layout.h"
#include "vulkan/vulkan_pool.h"
#include "vulkan/vulkan_query_pool.h"
#include "vulkan/vulkan_queue.h"
#include "vulkan/vulkan_sampler.h"
#include "vulkan/vulkan_shader.h"
#include "vulkan/vulkan_texture.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace grael {

namespace {

// VK_KHR_portability_subset is provisional: its declarations need the beta headers, which
// the loader table is not built with. Its feature record is only passed through, so a
// record of the same layout (fifteen feature flags) serves.
constexpr const char* kPortabilitySubsetExtension = "VK_KHR_portability_subset";
constexpr VkStructureType kPortabilitySubsetFeaturesType = VkStructureType(1000163000);
// The driver fills and reads this record by position, so neither the order nor the number of the
// flags may change.
struct PortabilitySubsetFeatures {
    VkStructureType sType = kPortabilitySubsetFeaturesType;
    void* pNext = nullptr;
    VkBool32 constantAlphaColorBlendFactors, events, imageViewFormatReinterpretation, imageViewFormatSwizzle,
        imageView2DOn3DImage, multisampleArrayImage, mutableComparisonSamplers, pointPolygons, samplerMipLodBias,
        separateStencilMaskRef, shaderSampleRateInterpolationFunctions, tessellationIsolines, tessellationPointMode,
        triangleFans, vertexAttributeAccessBeyondStride;
};

// A device that lacks one of these names is given up by the constructor. The set is built on first
// use and shared from then on.
const std::set<std::string>& requiredDeviceExtensions() {
    static const std::set<std::string> names = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    return names;
}

// A name listed here is enabled whenever the device has it, apart from those the constructor takes
// out again when their feature is missing. Deferred host operations are in the list because the
// acceleration structure extension depends on them.
const std::set<std::string>& optionalDeviceExtensions() {
    static const std::set<std::string> names = {
        VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME,
        VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME,
        VK_EXT_ROBUSTNESS_2_EXTENSION_NAME,
        VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME,
        VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME,
        VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
        VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME,
        VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME,
        VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
        VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME,
        VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME,
        VK_KHR_PRESENT_ID_EXTENSION_NAME,
        VK_KHR_PRESENT_WAIT_EXTENSION_NAME,
        VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME,
        // A device that has it must have it enabled; its feature record goes in as queried.
        kPortabilitySubsetExtension,
        // 8-bit indices need their extension and feature.
        VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME,
    };
    return names;
}

// Ranks types for choosePhysicalDevice(). A type that scores 0 can't beat the starting score of 0,
// so such a device is used only when it is asked for by name.
int typeScore(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
    }
}

RenderDeviceType toRender(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return RenderDeviceType::INTEGRATED;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return RenderDeviceType::DISCRETE;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return RenderDeviceType::VIRTUAL;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return RenderDeviceType::CPU;
    default: return RenderDeviceType::UNKNOWN;
    }
}

// Links the given records into one pNext chain after head.
void chain(void* head, std::initializer_list<void*> records) {
    // Vulkan's extensible structures all begin with sType and pNext, so any of them can be linked
    // through this base type.
    auto* prev = static_cast<VkBaseOutStructure*>(head);
    for (void* r : records) {
        // Null entries are skipped, which lets callers write a condition for each record in the
        // list.
        if (r == nullptr) continue;
        auto* rec = static_cast<VkBaseOutStructure*>(r);
        prev->pNext = rec;
        prev = rec;
    }
    // Ends the chain explicitly. The constructor links the same records twice, and the last one
    // could otherwise still point at a record from the first chain that was left out of the
    // second.
    prev->pNext = nullptr;
}

} // namespace

// Picks a family for graphics, compute and copy work, in that order. Each pass takes the family
// with the fewest capabilities that still has the ones needed, which finds dedicated compute and
// copy hardware. If family 0 does everything, 1 does compute and transfer, and 2 only transfer,
// the result is {0, 1, 2}; with a single family that does everything it is {0, 0, 0}.
void chooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families, uint32_t result[3]) {
    const VkQueueFlags masks[3] = {VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
                                   VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, VK_QUEUE_TRANSFER_BIT};
    std::vector<bool> chosen(families.size(), false);
    for (int pass = 0; pass < 3; pass++) {
        int best = -1;
        for (uint32_t i = 0; i < families.size(); i++) {
            const VkQueueFlags flags = families[i].queueFlags;
            if ((flags & masks[pass]) != masks[pass]) continue;
            if (best < 0) {
                best = int(i);
                continue;
            }
            // On equal bit counts more queues win; failing that, a family not yet taken replaces a
            // taken one, even with fewer queues. Say families 1 and 2 both do compute and
            // transfer, with 8 and 2 queues: compute takes 1, and the copy pass then moves on to
            // 2.
            const auto& b = families[best];
            const int bits = std::popcount(flags), bestBits = std::popcount(b.queueFlags);
            if (bits < bestBits) {
                best = int(i);
            } else if (bits == bestBits) {
                if (families[i].queueCount > b.queueCount) {
                    best = int(i);
                } else if (!chosen[i] && chosen[best]) {
                    best = int(i);
                }
            }
        }
        // With no match the result falls back to family 0, which isn't marked as taken.
        result[pass] = best < 0 ? 0 : uint32_t(best);
        if (best >= 0) chosen[best] = true;
    }
}

// Returns an index into devices, or -1 if none qualifies. Given an integrated and two discrete
// devices, index 1 wins, since a later device must score strictly higher; naming the integrated
// one returns 0 instead.
int choosePhysicalDevice(const std::vector<VkPhysicalDeviceProperties>& devices, const std::string& preferredName) {
    int chosen = -1;
    int bestScore = 0;
    for (size_t i = 0; i < devices.size(); i++) {
        const VkPhysicalDeviceProperties& props = devices[i];
        // Type numbers above CPU, the last one known here, are skipped before the name is looked
        // at, as are devices below Vulkan 1.2. A preferred name can't bring either back.
        if (props.deviceType > VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
        if (props.apiVersion < VK_API_VERSION_1_2) continue;
        const int score = typeScore(props.deviceType);
        const bool named = !preferredName.empty() && preferredName == props.deviceName;
        if (named || score > bestScore) {
            chosen = int(i);
            bestScore = score;
            // A name match ends the search at once, so a later device with a better score can't
            // replace it.
            if (named) break;
        }
    }
    return chosen;
}

// The type decides about unified memory, the heaps about the reported video memory and the HDR
// preference.
void fillMemoryCapabilities(VkPhysicalDeviceType type, const VkPhysicalDeviceMemoryProperties& memory,
                            RenderDeviceCapabilities& capabilities, RenderDeviceDescription& description) {
    uint64_t largestLocalHeap = 0;
    for (uint32_t i = 0; i < memory.memoryHeapCount; i++) {
        if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            // The largest heap is taken and not the sum, so a device with local heaps of 8 GiB and
            // 256 MiB reports 8 GiB.
            largestLocalHeap = std::max<uint64_t>(largestLocalHeap, memory.memoryHeaps[i].size);
        }
    }
    bool localVisible = false;
    for (uint32_t i = 0; i < memory.memoryTypeCount; i++) {
        const auto flags = memory.memoryTypes[i].propertyFlags;
        // Both properties must belong to the same memory type; one local type and another visible
        // type don't count.
        localVisible |= (flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) && (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    }
    description.dedicatedVideoMemory = largestLocalHeap;
    // The limit is 512 MiB and the comparison is strict, so a heap of exactly that size doesn't
    // qualify.
    capabilities.preferHDR = largestLocalHeap > 0x20000000ull;
    // A CPU device's "device-local" memory is host memory too, but the renderer's unified-memory
    // paths are tuned for integrated GPUs, as the other back end reports them.
    const bool integrated = type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    capabilities.uma = integrated && localVisible;
    // Because of the type test this is false for a discrete card, even one whose local memory the
    // host can map.
    capabilities.gpuUploadHeap = integrated && localVisible;
}

// Lists the families for resources shared between queues. Vulkan's concurrent sharing needs at
// least two different families, so {0, 0, 0} gives an empty list, while {0, 1, 1} gives {0, 1}.
std::vector<uint32_t> sharingFamiliesOf(const uint32_t chosen[3]) {
    const std::set<uint32_t> distinct(chosen, chosen + 3);
    if (distinct.size() < 2) return {};
    return {distinct.begin(), distinct.end()};
}

// The result is returned and not logged here, so the caller decides what a failure means.
VkResult VulkanMemoryBackend::allocate(uint32_t memoryType, uint64_t size, bool deviceAddress, VkDeviceMemory* memory) {
    VkMemoryAllocateFlagsInfo flags = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = size;
    info.memoryTypeIndex = memoryType;
    // Memory behind a buffer whose address is taken must be allocated with this flag. Without the
    // request the record stays unlinked and has no effect.
    if (deviceAddress) info.pNext = &flags;
    return vkAllocateMemory(device, &info, nullptr, memory);
}

void VulkanMemoryBackend::free(VkDeviceMemory memory) { vkFreeMemory(device, memory, nullptr); }

// The whole allocation is mapped, because Vulkan allows only one mapping of a memory object at a
// time and several resources may lie in it.
VkResult VulkanMemoryBackend::map(VkDeviceMemory memory, void** data) {
    return vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, data);
}

void VulkanMemoryBackend::unmap(VkDeviceMemory memory) { vkUnmapMemory(device, memory); }

// Makes host writes to non-coherent memory visible to the device. Vulkan wants offset and size in
// multiples of nonCoherentAtomSize, or a range that reaches the end of the memory; they are passed
// on unchanged, so the caller rounds them.
VkResult VulkanMemoryBackend::flush(VkDeviceMemory memory, uint64_t offset, uint64_t size) {
    const VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, memory, offset, size};
    return vkFlushMappedMemoryRanges(device, 1, &range);
}

// The counterpart for reading: it is needed before the host looks at non-coherent memory that the
// device wrote, with the same rounding rule.
VkResult VulkanMemoryBackend::invalidate(VkDeviceMemory memory, uint64_t offset, uint64_t size) {
    const VkMappedMemoryRange range = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, memory, offset, size};
    return vkInvalidateMappedMemoryRanges(device, 1, &range);
}

// The offset must meet the alignment the buffer asks for, and a binding can't be changed
// afterwards.
VkResult VulkanMemoryBackend::bindBuffer(VkBuffer buffer, VkDeviceMemory memory, uint64_t offset) {
    return vkBindBufferMemory(device, buffer, memory, offset);
}

VkResult VulkanMemoryBackend::bindImage(VkImage image, VkDeviceMemory memory, uint64_t offset) {
    return vkBindImageMemory(device, image, memory, offset);
}

// No exception reports a failed start: the device handle stays null, and the creator has to test
// it before calling any factory method.
VulkanDevice::VulkanDevice(VulkanInterface* iface, const std::string& preferredDeviceName) : renderInterface(iface) {
    VkInstance instance = iface->instance;
    uint32_t count = 0;
    // The first call gets the number, the second fills the array. Since count starts at 0, a
    // failing first call ends in the empty list handled below.
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    if (devices.empty()) {
        platform::log_error("Unable to find devices that support Vulkan.");
        return;
    }

    std::vector<VkPhysicalDeviceProperties> candidates(devices.size());
    for (size_t i = 0; i < devices.size(); i++) {
        vkGetPhysicalDeviceProperties(devices[i], &candidates[i]);
        // This only reports the device; choosePhysicalDevice() is what skips it.
        if (candidates[i].apiVersion < VK_API_VERSION_1_2) {
            platform::log_error("Vulkan device \"%s\" supports Vulkan %u.%u only; 1.2 is needed.",
                                candidates[i].deviceName, VK_API_VERSION_MAJOR(candidates[i].apiVersion),
                                VK_API_VERSION_MINOR(candidates[i].apiVersion));
        }
    }
    const int chosen = choosePhysicalDevice(candidates, preferredDeviceName);
    if (chosen >= 0) {
        const VkPhysicalDeviceProperties& props = candidates[chosen];
        physicalDevice = devices[chosen];
        description.name = props.deviceName;
        description.type = toRender(props.deviceType);
        description.vendorId = props.vendorID;
        description.driverVersion = props.driverVersion;
    }
    if (physicalDevice == VK_NULL_HANDLE) {
        platform::log_error("Unable to find a device with the required features.");
        return;
    }

    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, available.data());
    // Starts with all required names and strikes out each one the device has, so whatever remains
    // is missing.
    std::set<std::string> missing = requiredDeviceExtensions();
    std::set<std::string> present;
    for (const auto& ext : available) {
        missing.erase(ext.extensionName);
        if (optionalDeviceExtensions().count(ext.extensionName)) present.insert(ext.extensionName);
    }
    if (!missing.empty()) {
        for (const auto& name : missing) platform::log_error("Missing required extension: %s.", name.c_str());
        platform::log_error("Unable to create device. Required extensions are missing.");
        return;
    }
    auto has = [&](const char* name) { return present.count(name) != 0; };
    // Ray tracing is considered only with both extensions, since its pipelines trace against
    // acceleration structures.
    const bool rtExtensions =
        has(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME) && has(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
    const bool presentExtensions = has(VK_KHR_PRESENT_ID_EXTENSION_NAME) && has(VK_KHR_PRESENT_WAIT_EXTENSION_NAME);

    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);

    // The feature records start zeroed. One whose extension is absent is never linked into the
    // query and keeps all its flags false, so the tests further down need no second look at the
    // extension list.
    VkPhysicalDeviceDescriptorIndexingFeatures indexing = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
    VkPhysicalDeviceScalarBlockLayoutFeatures scalar = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES};
    VkPhysicalDevicePresentIdFeaturesKHR presentId = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
    VkPhysicalDevicePresentWaitFeaturesKHR presentWait = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
    VkPhysicalDeviceRobustness2FeaturesEXT robustness = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    VkPhysicalDeviceBufferDeviceAddressFeatures address = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES};
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipeline = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accel = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
    VkPhysicalDeviceIndexTypeUint8FeaturesEXT uint8Index = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT};
    PortabilitySubsetFeatures portability = {};
    const bool portabilitySubset = has(kPortabilitySubsetExtension);
    VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    chain(&features,
          {has(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME) ? &indexing : nullptr,
           has(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME) ? &scalar : nullptr, presentExtensions ? &presentId : nullptr,
           presentExtensions ? &presentWait : nullptr, has(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME) ? &robustness : nullptr,
           has(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME) ? &address : nullptr, rtExtensions ? &rtPipeline : nullptr,
           rtExtensions ? &accel : nullptr, has(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME) ? &uint8Index : nullptr,
           portabilitySubset ? &portability : nullptr});
    // Fills the core features and each linked record in one call.
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features);

    if (rtExtensions) {
        rtPipelineProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
        // The member record hangs behind a local head, so the driver writes the properties
        // straight into it.
        VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &rtPipelineProperties};
        vkGetPhysicalDeviceProperties2(physicalDevice, &props);
        rtPipelineProperties.pNext = nullptr;
    }
    if (has(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME)) {
        sampleLocationProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT;
        VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &sampleLocationProperties};
        vkGetPhysicalDeviceProperties2(physicalDevice, &props);
        sampleLocationProperties.pNext = nullptr;
    }

    // The extensions alone aren't enough; the driver must report both features too.
    const bool raytracing = rtPipeline.rayTracingPipeline && accel.accelerationStructure;
    // Boundless texture sets are updated after binding, so that feature is part of it.
    const bool descriptorIndexing =
        indexing.descriptorBindingPartiallyBound && indexing.descriptorBindingVariableDescriptorCount &&
        indexing.runtimeDescriptorArray && indexing.descriptorBindingSampledImageUpdateAfterBind;
    // Kept apart from descriptorIndexing: a device may support boundless arrays but not an index
    // that differs between the invocations of one draw.
    nonUniformIndexingSupported = descriptorIndexing && indexing.shaderSampledImageArrayNonUniformIndexing;
    std::fprintf(stderr,
                 "Vulkan descriptor indexing: partially bound %d, variable count %d, runtime array %d, non-uniform "
                 "sampled images %d%s.\n",
                 indexing.descriptorBindingPartiallyBound, indexing.descriptorBindingVariableDescriptorCount,
                 indexing.runtimeDescriptorArray, indexing.shaderSampledImageArrayNonUniformIndexing,
                 nonUniformIndexingSupported ? "" : " (shaders made uniform)");
    const VkPhysicalDeviceLimits& limits = physicalDeviceProperties.limits;
    std::fprintf(
        stderr, "Vulkan limits: sampled images %u per stage, %u per set; resources %u per stage; %u descriptor sets.\n",
        limits.maxPerStageDescriptorSampledImages, limits.maxDescriptorSetSampledImages, limits.maxPerStageResources,
        limits.maxBoundDescriptorSets);

    if (descriptorIndexing) {
        descriptorIndexingFeatures = indexing;
        // The copy outlives this constructor, while its link would point at local records.
        descriptorIndexingFeatures.pNext = nullptr;
    }
    nullDescriptorSupported = robustness.nullDescriptor;
    indexTypeUint8Supported = uint8Index.indexTypeUint8;
    const bool presentWaitSupported = presentId.presentId && presentWait.presentWait;
    // Starts from the queried core features, so every core feature the device supports is switched
    // on.
    VkPhysicalDeviceFeatures2 enabled = features;
    // Relinks the records, this time only those to be enabled. A record goes in whole, with its
    // other supported flags, and a feature whose record is left out stays disabled.
    chain(&enabled, {raytracing ? &rtPipeline : nullptr, raytracing ? &accel : nullptr,
                     descriptorIndexing ? &indexing : nullptr, scalar.scalarBlockLayout ? &scalar : nullptr,
                     presentWaitSupported ? &presentId : nullptr, presentWaitSupported ? &presentWait : nullptr,
                     nullDescriptorSupported ? &robustness : nullptr, address.bufferDeviceAddress ? &address : nullptr,
                     indexTypeUint8Supported ? &uint8Index : nullptr, portabilitySubset ? &portability : nullptr});
    // Capture and replay of addresses serves debugging tools only.
    address.bufferDeviceAddressCaptureReplay = VK_FALSE;
    // Clearing flags after linking still works, because the chain holds pointers to these records
    // and is read only by vkCreateDevice.
    accel.accelerationStructureCaptureReplay = VK_FALSE;
    rtPipeline.rayTracingPipelineShaderGroupHandleCaptureReplay = VK_FALSE;
    rtPipeline.rayTracingPipelineShaderGroupHandleCaptureReplayMixed = VK_FALSE;

    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, families.data());
    chooseQueueFamilies(families, queueFamilyIndices);
    // Vulkan wants each family named once in the creation info, so duplicates such as {0, 0, 2}
    // are reduced to {0, 2}.
    std::set<uint32_t> chosenFamilies(std::begin(queueFamilyIndices), std::end(queueFamilyIndices));
    sharingFamilies = sharingFamiliesOf(queueFamilyIndices);
    static const float priorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    for (uint32_t family : chosenFamilies) {
        VkDeviceQueueCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        info.queueFamilyIndex = family;
        // At most four queues per family, which is also the length of the priorities array: 16
        // available give 4, and 1 gives 1. A higher cap needs a longer array.
        info.queueCount = std::min(families[family].queueCount, 4u);
        info.pQueuePriorities = priorities;
        queueInfos.push_back(info);
    }

    enabledExtensions = requiredDeviceExtensions();
    enabledExtensions.insert(present.begin(), present.end());
    // The present extensions go in together or not at all; 8-bit indices only with their feature.
    if (!presentWaitSupported) {
        enabledExtensions.erase(VK_KHR_PRESENT_ID_EXTENSION_NAME);
        enabledExtensions.erase(VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
    }
    if (!indexTypeUint8Supported) enabledExtensions.erase(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME);
    std::vector<const char*> extensionNames;
    // These pointers refer to strings inside enabledExtensions, so the set must not change before
    // vkCreateDevice has run.
    for (const auto& name : enabledExtensions) extensionNames.push_back(name.c_str());

    // The features are passed through pNext, so pEnabledFeatures has to remain null.
    VkDeviceCreateInfo createInfo = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &enabled};
    createInfo.queueCreateInfoCount = static_cast<uint32_t>(queueInfos.size());
    createInfo.pQueueCreateInfos = queueInfos.data();
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    VkResult res = vkCreateDevice(physicalDevice, &createInfo, nullptr, &device);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateDevice", res);
        device = VK_NULL_HANDLE;
        return;
    }
    // From here on the loader's global functions are those of this device, without the loader's
    // dispatch in between. The device calls below depend on it, and a second device would need a
    // table of its own.
    volkLoadDevice(device);

    // Indexed by Vulkan's family number. Families that weren't chosen keep an empty list, and
    // attachQueue() must not be called for them.
    queueFamilies.resize(families.size());
    for (const auto& family : families) queueFamilyFlags.push_back(family.queueFlags);
    for (const auto& info : queueInfos) {
        auto& records = queueFamilies[info.queueFamilyIndex];
        records.resize(info.queueCount);
        for (uint32_t i = 0; i < info.queueCount; i++)
            vkGetDeviceQueue(device, info.queueFamilyIndex, i, &records[i].queue);
    }

    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    GpuMemoryLayout layout;
    // Types are added in Vulkan's order, so a position in the list is the memoryTypeIndex that
    // VulkanMemoryBackend::allocate() passes to the driver.
    for (uint32_t i = 0; i < memory.memoryTypeCount; i++) {
        layout.types.push_back({memory.memoryTypes[i].propertyFlags, memory.memoryTypes[i].heapIndex});
    }
    for (uint32_t i = 0; i < memory.memoryHeapCount; i++) layout.heapSizes.push_back(memory.memoryHeaps[i].size);
    layout.bufferImageGranularity = limits.bufferImageGranularity;
    layout.nonCoherentAtomSize = limits.nonCoherentAtomSize;
    // The backend comes first because the allocator is built on it, and both need a valid device.
    memoryBackend = std::make_unique<VulkanMemoryBackend>(device);
    allocator = std::make_unique<GpuAllocator>(*memoryBackend, std::move(layout), address.bufferDeviceAddress);

    capabilities.geometryShader = features.features.geometryShader;
    capabilities.raytracing = raytracing;
    capabilities.raytracingStateUpdate = false;
    // The extension may be present while no sample count supports custom locations, so both are
    // tested.
    capabilities.sampleLocations = enabledExtensions.count(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME) != 0 &&
                                   sampleLocationProperties.sampleLocationSampleCounts != 0;
    // Region resolves of colour by averaging always work (a copy for one sample); the
    // minimum and maximum modes, which vkCmdResolveImage lacks, are refused per call.
    capabilities.resolveModes = true;
    capabilities.descriptorIndexing = descriptorIndexing;
    capabilities.scalarBlockLayout = scalar.scalarBlockLayout;
    capabilities.bufferDeviceAddress = address.bufferDeviceAddress;
    capabilities.samplerMirrorClampToEdge = enabledExtensions.count(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    capabilities.presentWait = presentWaitSupported;
    capabilities.displayTiming = enabledExtensions.count(VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME);
    capabilities.maxTextureSize = limits.maxImageDimension2D;
    fillMemoryCapabilities(physicalDeviceProperties.deviceType, memory, capabilities, description);
    // Fans belong to core Vulkan and can be missing only on a device with the portability subset,
    // where its flag decides.
    capabilities.triangleFan = !portabilitySubset || portability.triangleFans;
    capabilities.dynamicDepthBias = true;
    loadStoreOpNoneSupported = enabledExtensions.count(VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME);

    VkPipelineCacheCreateInfo cacheInfo = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    res = vkCreatePipelineCache(device, &cacheInfo, nullptr, &pipelineCache);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreatePipelineCache", res); // pipelines are then built without one
        pipelineCache = VK_NULL_HANDLE;
    }

    // Without null descriptors Vulkan doesn't accept a null handle as a vertex buffer, so a small
    // real buffer is kept for that. It is created last, when the device and the allocator are
    // ready.
    if (!nullDescriptorSupported) {
        nullBuffer = createBuffer({16, RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX, false});
    }
}

// Also runs after a failed construction, hence the tests for null handles. Objects created from
// this device have to be gone by now.
VulkanDevice::~VulkanDevice() {
    // Destroying a device with work still queued is invalid; let it drain first.
    if (device != VK_NULL_HANDLE) vkDeviceWaitIdle(device);
    nullBuffer.reset();
    if (pipelineCache != VK_NULL_HANDLE) vkDestroyPipelineCache(device, pipelineCache, nullptr);
    // The allocator goes before the device because VulkanMemoryBackend frees memory through the
    // device handle, and after the null buffer, which was created while it existed.
    allocator.reset();
    if (device != VK_NULL_HANDLE) vkDestroyDevice(device, nullptr);
}

// The indices follow the passes of chooseQueueFamilies(): 0 graphics, 1 compute, 2 copy. Any other
// type gets the graphics family, which can do all three kinds of work.
uint32_t VulkanDevice::familyOf(RenderCommandListType type) const {
    switch (type) {
    case RenderCommandListType::COMPUTE: return queueFamilyIndices[1];
    case RenderCommandListType::COPY: return queueFamilyIndices[2];
    default: return queueFamilyIndices[0];
    }
}

// Spreads command queues over the Vulkan queues of a family by picking the one with the fewest
// users. With 2, 1 and 1 attached it returns 1, the first of the lowest. The family must have at
// least one queue, and the caller keeps the index for detachQueue().
uint32_t VulkanDevice::attachQueue(VulkanCommandQueue* queue, uint32_t familyIndex) {
    std::lock_guard lock(queueMutex);
    auto& records = queueFamilies[familyIndex];
    uint32_t best = 0;
    for (uint32_t i = 1; i < records.size(); i++) {
        if (records[i].attached.size() < records[best].attached.size()) best = i;
    }
    auto& record = records[best];
    // Several command queues can end up on one Vulkan queue, and Vulkan requires submissions to it
    // to be serialised, so they share this mutex. It is made on first use and stays for later
    // users; the pointer lets the record be moved, which a mutex itself can't be.
    if (!record.mutex) record.mutex = std::make_unique<std::mutex>();
    record.attached.insert(queue);
    return best;
}

// Takes the family and index that attachQueue() worked with; a different index would leave the old
// entry in place and distort later choices.
void VulkanDevice::detachQueue(VulkanCommandQueue* queue, uint32_t familyIndex, uint32_t queueIndex) {
    std::lock_guard lock(queueMutex);
    queueFamilies[familyIndex][queueIndex].attached.erase(queue);
}

// Returns a mask in which each bit equals its sample count, so 5 means 1 and 4 samples. The format
// only selects between the depth and the colour limits; the answer isn't specific to that one
// format.
uint32_t VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    const auto& limits = physicalDeviceProperties.limits;
    return RenderFormatIsDepth(format) ? limits.framebufferDepthSampleCounts : limits.framebufferColorSampleCounts;
}

// Like the other factory methods, this returns an object even when its Vulkan calls failed. Here
// descriptorSet is null in that case.
std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<VulkanDescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                         RenderShaderFormat format) {
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<VulkanSampler>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<VulkanComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

// The previous pipeline is ignored and a complete new one is built, in line with the
// raytracingStateUpdate capability being false.
std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline*) {
    return std::make_unique<VulkanRaytracingPipeline>(this, desc);
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(this, nullptr, desc);
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

std::unique_ptr<RenderAccelerationStructure>
VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<VulkanPool>(this, desc);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<VulkanPipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    return std::make_unique<VulkanCommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    return std::make_unique<VulkanCommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<VulkanFramebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
    return std::make_unique<VulkanQueryPool>(this, queryCount);
}

} // namespace grael
