/*
 * Collects descriptor ranges and turns them into a descriptor set. The order is begin, the add
 * calls, end, then create; the open flag asserts it. The finished description points into the
 * builder's own arrays, so these must stay unchanged until create has run. The two derived sets do
 * all of this in their constructors and keep the returned indices.
 */
#include <grael/render_builders.h>

#include "platform/log.h"

namespace grael {

void DescriptorSetBuilder::begin() {
    descriptorRanges.clear();
    samplerPointerLists.clear();
    descriptorSetDesc = {};
    descriptorIndexCount = 0;
    open = true;
}

// Returns the index of the range's first descriptor, counting descriptors and not ranges: after
// ranges of 1 and 4, the next one starts at 5.
uint32_t DescriptorSetBuilder::addRange(const RenderDescriptorRange& range) {
    KVN_ASSERT(open);
    const uint32_t first = descriptorIndexCount;
    descriptorRanges.push_back(range);
    descriptorIndexCount += range.count;
    return first;
}

uint32_t DescriptorSetBuilder::addImmutableSampler(uint32_t binding, const RenderSampler* const* samplers,
                                                   uint32_t count) {
    // The range keeps a pointer to this copy, because the caller's array may be gone by create;
    // TwoSamplerDescriptorSet passes the address of its own parameter.
    auto& copy = samplerPointerLists.emplace_back(samplers, samplers + count);
    return addRange({RenderDescriptorRangeType::SAMPLER, count, binding, copy.data()});
}

void DescriptorSetBuilder::end(bool lastRangeIsBoundless, uint32_t boundlessRangeSize) {
    KVN_ASSERT(open);
    // The pointer is taken only now, since adding a range can move the array.
    descriptorSetDesc.descriptorRanges = descriptorRanges.data();
    descriptorSetDesc.descriptorRangesCount = static_cast<uint32_t>(descriptorRanges.size());
    descriptorSetDesc.lastRangeIsBoundless = lastRangeIsBoundless;
    descriptorSetDesc.boundlessRangeSize = boundlessRangeSize;
    open = false;
}

void DescriptorSetBuilder::create(RenderDevice* device) {
    KVN_ASSERT(!open);
    // The old set is destroyed before its successor is made, so the two never coexist here.
    descriptorSet.reset();
    descriptorSet = device->createDescriptorSet(descriptorSetDesc);
}

TwoBindingDescriptorSet::TwoBindingDescriptorSet(RenderDevice* device) {
    begin();
    textureIndex = addRange({RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr});
    readWriteTextureIndex = addRange({RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 2, nullptr});
    end();
    // With a null device the description is complete, and create can be called later.
    if (device != nullptr) create(device);
}

TwoSamplerDescriptorSet::TwoSamplerDescriptorSet(const RenderSampler* firstSampler, const RenderSampler* secondSampler,
                                                 RenderDevice* device) {
    begin();
    firstTextureIndex = addRange({RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr});
    firstSamplerIndex = addImmutableSampler(2, &firstSampler);
    secondTextureIndex = addRange({RenderDescriptorRangeType::TEXTURE, 1, 3, nullptr});
    thirdTextureIndex = addRange({RenderDescriptorRangeType::TEXTURE, 1, 4, nullptr});
    secondSamplerIndex = addImmutableSampler(5, &secondSampler);
    end();
    if (device != nullptr) create(device);
}

} // namespace grael
