/*
 * Gathers push constants, descriptor sets and root descriptors into one pipeline layout
 * description. The order is begin, the add calls, end, then create, asserted through the open
 * flag. Ranges of all sets lie in one flat array, and end links each set to its part of it. The
 * description points into the builder's arrays, which must stay unchanged until create returns.
 */
#include <grael/render_builders.h>

#include "platform/log.h"

namespace grael {

void PipelineLayoutBuilder::begin(bool local, bool inputLayout) {
    pushConstantRanges.clear();
    samplerPointerLists.clear();
    descriptorRanges.clear();
    descriptorSetDescs.clear();
    descriptorRangeStarts.clear();
    rootDescriptorDescs.clear();
    layoutDesc = {};
    setCount = 0;
    isLocal = local;
    allowInputLayout = inputLayout;
    open = true;
}

void PipelineLayoutBuilder::addPushConstant(const RenderPushConstantRange& range) {
    KVN_ASSERT(open);
    pushConstantRanges.push_back(range);
}

uint32_t PipelineLayoutBuilder::add_descriptor_set(const RenderDescriptorSetDesc& desc) {
    KVN_ASSERT(open);
    // Only an index is stored, because the flat array may still move as ranges are added. Sets of
    // 2, 0 and 3 ranges start at 0, 2 and 2.
    descriptorRangeStarts.push_back(static_cast<uint32_t>(descriptorRanges.size()));
    descriptorSetDescs.push_back(desc);
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        RenderDescriptorRange range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            // The sampler list is copied so that the caller may drop its own; the local range is
            // redirected before it is stored.
            auto& copy = samplerPointerLists.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
            range.immutableSampler = copy.data();
        }
        descriptorRanges.push_back(range);
    }
    // The result is the set's position in the layout, counted from 0 in order of addition.
    return setCount++;
}

void PipelineLayoutBuilder::addRootDescriptor(uint32_t shaderRegister, uint32_t registerSpace,
                                              RenderRootDescriptorType type) {
    KVN_ASSERT(open);
    rootDescriptorDescs.push_back({shaderRegister, registerSpace, type});
}

void PipelineLayoutBuilder::end() {
    KVN_ASSERT(open);
    layoutDesc = {};
    if (!pushConstantRanges.empty()) {
        layoutDesc.pushConstantRanges = pushConstantRanges.data();
        layoutDesc.pushConstantRangesCount = static_cast<uint32_t>(pushConstantRanges.size());
    }
    // Until this loop the stored sets still carry the caller's range pointers. Now that the array
    // has stopped growing, they are replaced by pointers into it.
    for (size_t k = 0; k < descriptorSetDescs.size(); k++) {
        descriptorSetDescs[k].descriptorRanges = descriptorRanges.data() + descriptorRangeStarts[k];
    }
    layoutDesc.descriptorSetDescs = descriptorSetDescs.data();
    layoutDesc.descriptorSetDescsCount = static_cast<uint32_t>(descriptorSetDescs.size());
    if (!rootDescriptorDescs.empty()) {
        layoutDesc.rootDescriptorDescs = rootDescriptorDescs.data();
        layoutDesc.rootDescriptorDescsCount = static_cast<uint32_t>(rootDescriptorDescs.size());
    }
    layoutDesc.isLocal = isLocal;
    layoutDesc.allowInputLayout = allowInputLayout;
    open = false;
}

std::unique_ptr<RenderPipelineLayout> PipelineLayoutBuilder::create(RenderDevice* device) const {
    KVN_ASSERT(!open);
    return device->createPipelineLayout(layoutDesc);
}

} // namespace grael
