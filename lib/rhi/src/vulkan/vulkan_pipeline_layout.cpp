/*
 * Builds descriptor set layouts and pipeline layouts from the renderer's descriptions. A pipeline
 * layout creates and owns one set layout per set description, then passes their handles to Vulkan;
 * if one of them has no handle, its own stays null as well. A set layout turns each range into one
 * binding and fills two tables that lead from a flat descriptor index back to its binding. Handles
 * and flags that Vulkan needs only during a create call are gathered in scratch vectors.
 */
#include "vulkan/vulkan_pipeline_layout.h"

#include "platform/log.h"
#include "vulkan/vulkan_convert.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_sampler.h"

namespace grael {

namespace {
// These tags are never defined; they serve only as the second template argument of scratch, to
// tell one use from another.
struct SamplerScratch;
struct FlagScratch;
struct SetLayoutScratch;

// Whether the device may update descriptors of this type after their set is bound.
bool updateAfterBindSupported(const VkPhysicalDeviceDescriptorIndexingFeatures& f, VkDescriptorType type) {
    switch (type) {
    // Vulkan has no separate feature for samplers: the sampled-image one covers all three of these
    // types.
    case VK_DESCRIPTOR_TYPE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE: return f.descriptorBindingSampledImageUpdateAfterBind;
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: return f.descriptorBindingStorageImageUpdateAfterBind;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER: return f.descriptorBindingUniformBufferUpdateAfterBind;
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: return f.descriptorBindingStorageBufferUpdateAfterBind;
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER: return f.descriptorBindingUniformTexelBufferUpdateAfterBind;
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: return f.descriptorBindingStorageTexelBufferUpdateAfterBind;
    // Types without a flag in this feature struct, such as acceleration structures, count as
    // unsupported, so a boundless range of them simply goes without the update-after-bind flag.
    default: return false;
    }
}

} // namespace

VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* dev, const RenderDescriptorSetDesc& desc)
    : device(dev), lastRangeIsBoundless(desc.lastRangeIsBoundless) {
    auto& samplers = scratch<VkSampler, SamplerScratch>();
    // All sampler handles are gathered before the first binding is built, because bindings point
    // into this vector and a later push_back could move its storage.
    for (uint32_t r = 0; r < desc.descriptorRangesCount; r++) {
        const auto& range = desc.descriptorRanges[r];
        if (range.immutableSampler == nullptr) continue;
        for (uint32_t i = 0; i < range.count; i++) {
            const auto* s = static_cast<const VulkanSampler*>(range.immutableSampler[i]);
            // A null sampler still takes a slot, so each range with samplers fills exactly
            // range.count entries and samplerCursor stays in step.
            samplers.push_back(s != nullptr ? s->vk : VK_NULL_HANDLE);
        }
    }
    size_t samplerCursor = 0;
    uint32_t descriptorCount = 0;
    for (uint32_t r = 0; r < desc.descriptorRangesCount; r++) {
        const auto& range = desc.descriptorRanges[r];
        VkDescriptorSetLayoutBinding binding = {};
        binding.binding = range.binding;
        // An unknown type ends construction with vk still null, which VulkanPipelineLayout takes
        // as a failed set.
        if (!toVk(range.type, &binding.descriptorType)) {
            reportInvalidValue("RenderDescriptorRange::type", static_cast<uint32_t>(range.type));
            setBindings.clear();
            return;
        }
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        // The cursor moves only for ranges that added samplers in the first loop. With counts 2, 4
        // and 3, where the middle range has none, the third range starts at samplers[2].
        if (range.immutableSampler != nullptr) {
            binding.pImmutableSamplers = samplers.data() + samplerCursor;
            samplerCursor += range.count;
        }
        setBindings.push_back(binding);
        // One entry per descriptor: ranges of 2 and 3 give the bases 0,0,2,2,2 and the binding
        // indices 0,0,1,1,1. Flat index 3 is therefore element 3 - 2 = 1 of the second binding.
        // The binding index is a position in setBindings, not the binding number the shader uses.
        for (uint32_t i = 0; i < range.count; i++) {
            descriptorIndexBases.push_back(descriptorCount);
            descriptorBindingIndices.push_back(r);
        }
        descriptorCount += range.count;
    }

    VkDescriptorSetLayoutCreateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = static_cast<uint32_t>(setBindings.size());
    info.pBindings = setBindings.data();
    VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo = {
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    auto& flags = scratch<VkDescriptorBindingFlags, FlagScratch>();
    // A boundless last range takes each of its flags only where the device has the feature;
    // without variable counts the set holds the whole declared range.
    const VkPhysicalDeviceDescriptorIndexingFeatures& features = device->descriptorIndexingFeatures;
    if (desc.lastRangeIsBoundless && !setBindings.empty()) {
        VkDescriptorBindingFlags last = 0;
        if (updateAfterBindSupported(features, setBindings.back().descriptorType)) {
            last |= VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT;
            updateAfterBind = true;
        }
        if (features.descriptorBindingPartiallyBound) last |= VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
        if (features.descriptorBindingVariableDescriptorCount) {
            // Vulkan allows a variable count only on the binding with the highest number, so the
            // boundless range must have that number as well as come last.
            last |= VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
            variableCount = true;
        }
        if (last != 0) {
            // Vulkan expects one flag entry for every binding once any are given, so the earlier
            // bindings get zero.
            flags.resize(setBindings.size(), 0);
            flags.back() = last;
            flagsInfo.bindingCount = static_cast<uint32_t>(flags.size());
            flagsInfo.pBindingFlags = flags.data();
            info.pNext = &flagsInfo;
        }
        // Vulkan requires this flag on the layout as soon as one binding has the update-after-bind
        // bit. Sets of such a layout must then come from a descriptor pool created with the
        // matching flag.
        if (updateAfterBind) info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    }
    const VkResult res = vkCreateDescriptorSetLayout(device->device, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateDescriptorSetLayout", res);
        // Null is the mark of failure that the destructor and VulkanPipelineLayout test for.
        vk = VK_NULL_HANDLE;
    }
    // The Vulkan layout copied the sampler handles; the bindings must not point into scratch.
    for (auto& b : setBindings) b.pImmutableSamplers = nullptr;
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device->device, vk, nullptr);
}

VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* dev, const RenderPipelineLayoutDesc& desc) : device(dev) {
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const auto& r = desc.pushConstantRanges[i];
        pushConstantRanges.push_back({toVkShaderStages(r.stageFlags), r.offset, r.size});
    }
    auto& setLayouts = scratch<VkDescriptorSetLayout, SetLayoutScratch>();
    bool setsValid = true;
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
        // The loop runs on after a failure, so descriptorSetLayouts has one entry per set
        // description either way.
        setsValid &= descriptorSetLayouts.back()->vk != VK_NULL_HANDLE;
        setLayouts.push_back(descriptorSetLayouts.back()->vk);
    }
    // Stops before vkCreatePipelineLayout, which would otherwise be given null set layouts.
    if (!setsValid) {
        platform::log_error("RenderPipelineLayoutDesc: a descriptor set layout could not be made.");
        return;
    }
    VkPipelineLayoutCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = static_cast<uint32_t>(setLayouts.size());
    info.pSetLayouts = setLayouts.data();
    info.pushConstantRangeCount = static_cast<uint32_t>(pushConstantRanges.size());
    info.pPushConstantRanges = pushConstantRanges.data();
    const VkResult res = vkCreatePipelineLayout(device->device, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreatePipelineLayout", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanPipelineLayout::~VulkanPipelineLayout() {
    // The pipeline layout goes first and the set layouts it was built from follow. Their
    // destructors still use the device, which must outlive this object.
    if (vk != VK_NULL_HANDLE) vkDestroyPipelineLayout(device->device, vk, nullptr);
    descriptorSetLayouts.clear();
}

} // namespace grael
