#pragma once
// Builders of descriptor-set and pipeline-layout descriptions. Ranges are added one
// by one; pointers into the range arrays are taken only in end(), because those arrays
// may reallocate while ranges are added. Copied immutable-sampler arrays live in lists,
// whose elements never move, so ranges may point into them at once.

#include <grael/render_interface.h>

#include <list>
#include <memory>
#include <vector>

namespace grael {

class DescriptorSetBuilder {
public:
    DescriptorSetBuilder() = default;
    virtual ~DescriptorSetBuilder() = default;
    DescriptorSetBuilder(const DescriptorSetBuilder&) = delete;
    DescriptorSetBuilder& operator=(const DescriptorSetBuilder&) = delete;

    void begin();
    // Returns the first descriptor index of the range.
    uint32_t addRange(const RenderDescriptorRange& range);
    uint32_t addImmutableSampler(uint32_t binding, const RenderSampler* const* samplers, uint32_t count = 1);
    void end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);
    // Creates the set from the closed description, replacing a set created before.
    void create(RenderDevice* device);

    std::list<std::vector<const RenderSampler*>> samplerPointerLists;
    std::vector<RenderDescriptorRange> descriptorRanges;
    RenderDescriptorSetDesc descriptorSetDesc;
    bool open = false;
    uint32_t descriptorIndexCount = 0;
    std::unique_ptr<RenderDescriptorSet> descriptorSet;
};

// A compute pass that reads one texture and writes another.
class TwoBindingDescriptorSet : public DescriptorSetBuilder {
public:
    explicit TwoBindingDescriptorSet(RenderDevice* device);

    uint32_t textureIndex = 0;
    uint32_t readWriteTextureIndex = 0;
};

// Output passes: three textures and two immutable samplers. With a device it also creates the set.
class TwoSamplerDescriptorSet : public DescriptorSetBuilder {
public:
    TwoSamplerDescriptorSet(const RenderSampler* firstSampler, const RenderSampler* secondSampler,
                            RenderDevice* device = nullptr);

    uint32_t firstTextureIndex = 0;
    uint32_t firstSamplerIndex = 0;
    uint32_t secondTextureIndex = 0;
    uint32_t thirdTextureIndex = 0;
    uint32_t secondSamplerIndex = 0;
};

class PipelineLayoutBuilder {
public:
    void begin(bool isLocal = false, bool allowInputLayout = false);
    void addPushConstant(const RenderPushConstantRange& range);
    // Returns the set index.
    uint32_t add_descriptor_set(const RenderDescriptorSetDesc& desc);
    void addRootDescriptor(uint32_t shaderRegister, uint32_t registerSpace, RenderRootDescriptorType type);
    void end();
    std::unique_ptr<RenderPipelineLayout> create(RenderDevice* device) const;

    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::list<std::vector<const RenderSampler*>> samplerPointerLists;
    std::vector<RenderDescriptorRange> descriptorRanges;
    std::vector<RenderDescriptorSetDesc> descriptorSetDescs;
    std::vector<uint32_t> descriptorRangeStarts;
    std::vector<RenderRootDescriptorDesc> rootDescriptorDescs;
    RenderPipelineLayoutDesc layoutDesc;
    bool isLocal = false;
    bool allowInputLayout = false;
    bool open = false;
    uint32_t setCount = 0;
};

} // namespace grael
