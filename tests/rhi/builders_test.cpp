/*
 * Tests the descriptor set and pipeline layout builders, and two ready-made descriptor sets,
 * without a GPU. A test adds ranges between begin and end, then reads the description that end
 * completes, or passes a RecordingDevice to create and looks at what arrived there. Three rules
 * recur: descriptor indices count descriptors and not bindings, the builders keep their own copies
 * of ranges and sampler arrays, and the pointers in a finished description stay valid however many
 * ranges were added.
 */
#include <grael/render_builders.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "null_render_device.h"

namespace grael {
namespace {

// Samplers are only compared by address here.
struct FakeSampler : RenderSampler {};

// A device that records the descriptions it is asked for; every other operation is unused.
class RecordingDevice : public test::NullRenderDevice {
public:
    // Copied range by range, because a description only points at storage its builder owns and may
    // reuse after the next begin. The copy is shallow: immutableSampler still points into the
    // builder or ready-made set, which must be alive when a test follows it.
    std::vector<std::vector<RenderDescriptorRange>> setRanges;
    std::vector<RenderDescriptorSetDesc> setDescs;
    int layoutCount = 0;

    // Ignores all writes; only its destruction is observed, to show when a builder lets go of a
    // set.
    struct Set : RenderDescriptorSet {
        void setBuffer(uint32_t, const RenderBuffer*, uint64_t, const RenderBufferStructuredView*,
                       const RenderBufferFormattedView*) override {}
        void setTexture(uint32_t, const RenderTexture*, RenderTextureLayout, const RenderTextureView*) override {}
        void setSampler(uint32_t, const RenderSampler*) override {}
        void setAccelerationStructure(uint32_t, const RenderAccelerationStructure*) override {}
        ~Set() override { (*destroyed)++; }
        // Must be set before the set dies, as the destructor writes through it unchecked. It
        // points into the device, so tests declare the device first and it is destroyed last.
        int* destroyed = nullptr;
    };
    int destroyedSets = 0;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override {
        setDescs.push_back(desc);
        setRanges.emplace_back(desc.descriptorRanges, desc.descriptorRanges + desc.descriptorRangesCount);
        auto set = std::make_unique<Set>();
        set->destroyed = &destroyedSets;
        return set;
    }
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc&) override {
        layoutCount++;
        return std::make_unique<RenderPipelineLayout>();
    }
};

// A range takes as many indices as it has descriptors: the texture gets 0, the three samplers 1 to
// 3, the two constant buffers 4 and 5, and the last texture 6. The bindings 0 to 3 play no part in
// this.
TEST(RhiDescriptorSetBuilder, IndicesAreConsecutiveOverRanges) {
    FakeSampler s0, s1, s2;
    const RenderSampler* samplers[] = {&s0, &s1, &s2};
    DescriptorSetBuilder builder;
    builder.begin();
    EXPECT_EQ(builder.addRange({RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr}), 0u);
    EXPECT_EQ(builder.addImmutableSampler(1, samplers, 3), 1u);
    EXPECT_EQ(builder.addRange({RenderDescriptorRangeType::CONSTANT_BUFFER, 2, 2, nullptr}), 4u);
    EXPECT_EQ(builder.addRange({RenderDescriptorRangeType::TEXTURE, 1, 3, nullptr}), 6u);
    // The boundless flag and the size of 100 belong to the last range added, the texture at
    // binding 3.
    builder.end(true, 100);

    const auto& desc = builder.descriptorSetDesc;
    ASSERT_EQ(desc.descriptorRangesCount, 4u);
    // The description borrows the builder's vector, so it is usable only while the builder lives.
    EXPECT_EQ(desc.descriptorRanges, builder.descriptorRanges.data());
    EXPECT_TRUE(desc.lastRangeIsBoundless);
    EXPECT_EQ(desc.boundlessRangeSize, 100u);
    const auto& samplerRange = desc.descriptorRanges[1];
    EXPECT_EQ(samplerRange.type, RenderDescriptorRangeType::SAMPLER);
    EXPECT_EQ(samplerRange.binding, 1u);
    ASSERT_NE(samplerRange.immutableSampler, nullptr);
    EXPECT_NE(samplerRange.immutableSampler, samplers); // a copy, not the caller's array
    EXPECT_THAT(std::vector(samplerRange.immutableSampler, samplerRange.immutableSampler + 3),
                ::testing::ElementsAre(&s0, &s1, &s2));
}

TEST(RhiDescriptorSetBuilder, SamplerCopiesSurviveRangeGrowth) {
    FakeSampler s;
    const RenderSampler* one[] = {&s};
    DescriptorSetBuilder builder;
    builder.begin();
    builder.addImmutableSampler(0, one);
    // With the sampler this makes 100 ranges, enough to make a growing vector move its elements;
    // the sampler array must stay reachable from the moved range.
    for (uint32_t i = 1; i < 100; i++) builder.addRange({RenderDescriptorRangeType::TEXTURE, 1, i, nullptr});
    builder.end();
    EXPECT_EQ(builder.descriptorSetDesc.descriptorRanges[0].immutableSampler[0], &s);
}

TEST(RhiDescriptorSetBuilder, BeginResetsAndCreateReplacesTheSet) {
    RecordingDevice device;
    DescriptorSetBuilder builder;
    builder.begin();
    // Five descriptors, so an index counter that begin failed to reset would return 5 instead of 0
    // below.
    builder.addRange({RenderDescriptorRangeType::TEXTURE, 5, 0, nullptr});
    builder.end();
    builder.create(&device);
    ASSERT_NE(builder.descriptorSet, nullptr);

    builder.begin();
    EXPECT_EQ(builder.addRange({RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr}), 0u);
    builder.end();
    builder.create(&device);
    // Only the first set is gone; the builder still holds the second.
    EXPECT_EQ(device.destroyedSets, 1);
    ASSERT_EQ(device.setRanges.size(), 2u);
    EXPECT_EQ(device.setRanges[1].size(), 1u);
    EXPECT_EQ(device.setRanges[1][0].type, RenderDescriptorRangeType::SAMPLER);
}

// The constructor does the whole begin, add, end and create sequence. Indices start at 0 but
// bindings at 1, so the two differ by one.
TEST(RhiReadyMadeSets, TwoBindingIndicesAndRanges) {
    RecordingDevice device;
    TwoBindingDescriptorSet set(&device);
    EXPECT_EQ(set.textureIndex, 0u);
    EXPECT_EQ(set.readWriteTextureIndex, 1u);
    ASSERT_EQ(device.setRanges.size(), 1u);
    const auto& r = device.setRanges[0];
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].type, RenderDescriptorRangeType::TEXTURE);
    EXPECT_EQ(r[0].binding, 1u);
    EXPECT_EQ(r[1].type, RenderDescriptorRangeType::READ_WRITE_TEXTURE);
    EXPECT_EQ(r[1].binding, 2u);
    EXPECT_NE(set.descriptorSet, nullptr);
}

// Each of the five ranges takes one index, so index, position in the list and binding minus one
// all agree.
TEST(RhiReadyMadeSets, TwoSamplerIndicesZeroToFourForBindingsOneToFive) {
    RecordingDevice device;
    FakeSampler a, b;
    TwoSamplerDescriptorSet set(&a, &b, &device);
    EXPECT_EQ(set.firstTextureIndex, 0u);
    EXPECT_EQ(set.firstSamplerIndex, 1u);
    EXPECT_EQ(set.secondTextureIndex, 2u);
    EXPECT_EQ(set.thirdTextureIndex, 3u);
    EXPECT_EQ(set.secondSamplerIndex, 4u);
    // at throws if no set was created, which fails the test instead of reading past the end.
    const auto& r = device.setRanges.at(0);
    ASSERT_EQ(r.size(), 5u);
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(r[i].binding, i + 1);
    EXPECT_EQ(r[1].immutableSampler[0], &a);
    EXPECT_EQ(r[4].immutableSampler[0], &b);
    EXPECT_EQ(r[2].type, RenderDescriptorRangeType::TEXTURE);
}

// A null device skips only the creation; the description is still complete, with all its ranges.
TEST(RhiReadyMadeSets, WithoutDeviceNoSetIsCreated) {
    TwoBindingDescriptorSet set(nullptr);
    EXPECT_EQ(set.descriptorSet, nullptr);
    EXPECT_EQ(set.descriptorSetDesc.descriptorRangesCount, 2u);
    FakeSampler a, b;
    TwoSamplerDescriptorSet samplers(&a, &b); // the device comes last and may be left out
    EXPECT_EQ(samplers.descriptorSet, nullptr);
    EXPECT_EQ(samplers.descriptorSetDesc.descriptorRangesCount, 5u);
}

TEST(RhiPipelineLayoutBuilder, SetsPointAtTheirOwnRangesAfterGrowth) {
    FakeSampler s;
    const RenderSampler* samplers[] = {&s, &s};
    std::vector<RenderDescriptorRange> first(40, {RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr});
    // Distinct bindings show which range a pointer really reaches: 39 ends the first set, while 7
    // and 8 belong to the second.
    for (uint32_t i = 0; i < first.size(); i++) first[i].binding = i;
    std::vector<RenderDescriptorRange> second = {{RenderDescriptorRangeType::SAMPLER, 2, 7, samplers},
                                                 {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 8, nullptr}};

    PipelineLayoutBuilder builder;
    // The first argument sets isLocal, the second allowInputLayout.
    builder.begin(false, true);
    builder.addPushConstant({0, 0, 0, 72, RenderShaderStageFlag::VERTEX});
    EXPECT_EQ(builder.add_descriptor_set({first.data(), uint32_t(first.size()), false, 0}), 0u);
    EXPECT_EQ(builder.add_descriptor_set({second.data(), uint32_t(second.size()), true, 10}), 1u);
    samplers[0] = nullptr; // the builder holds its own copy
    builder.end();

    const auto& desc = builder.layoutDesc;
    ASSERT_EQ(desc.descriptorSetDescsCount, 2u);
    EXPECT_EQ(desc.pushConstantRangesCount, 1u);
    EXPECT_EQ(desc.pushConstantRanges[0].size, 72u);
    // No root descriptor was added, so the pointer is null.
    EXPECT_EQ(desc.rootDescriptorDescs, nullptr);
    EXPECT_TRUE(desc.allowInputLayout);
    const auto& set0 = desc.descriptorSetDescs[0];
    const auto& set1 = desc.descriptorSetDescs[1];
    ASSERT_EQ(set0.descriptorRangesCount, 40u);
    EXPECT_EQ(set0.descriptorRanges[39].binding, 39u);
    ASSERT_EQ(set1.descriptorRangesCount, 2u);
    EXPECT_EQ(set1.descriptorRanges[0].binding, 7u);
    EXPECT_EQ(set1.descriptorRanges[1].binding, 8u);
    EXPECT_TRUE(set1.lastRangeIsBoundless);
    EXPECT_EQ(set1.descriptorRanges[0].immutableSampler[0], &s);
    EXPECT_NE(set1.descriptorRanges, second.data());

    RecordingDevice device;
    // Unlike the set builder, which keeps its descriptorSet, this create hands the new layout to
    // the caller.
    EXPECT_NE(builder.create(&device), nullptr);
    EXPECT_EQ(device.layoutCount, 1);
}

// An empty std::vector may return a non-null data(), so the null pointer has to be asked for
// explicitly. The second round reuses the builder and shows that root descriptors do not count as
// sets.
TEST(RhiPipelineLayoutBuilder, EmptyListsGiveNullPointers) {
    PipelineLayoutBuilder builder;
    builder.begin();
    builder.end();
    EXPECT_EQ(builder.layoutDesc.pushConstantRanges, nullptr);
    EXPECT_EQ(builder.layoutDesc.pushConstantRangesCount, 0u);
    EXPECT_EQ(builder.layoutDesc.descriptorSetDescsCount, 0u);

    builder.begin(true, false);
    builder.addRootDescriptor(3, 1, RenderRootDescriptorType::SHADER_RESOURCE);
    builder.end();
    ASSERT_EQ(builder.layoutDesc.rootDescriptorDescsCount, 1u);
    EXPECT_EQ(builder.layoutDesc.rootDescriptorDescs[0].shaderRegister, 3u);
    EXPECT_TRUE(builder.layoutDesc.isLocal);
    EXPECT_EQ(builder.setCount, 0u);
}

} // namespace
} // namespace grael
