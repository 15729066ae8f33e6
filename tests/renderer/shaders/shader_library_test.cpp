// The shader library on the Vulkan device with the validation layer on: every fixed
// pipeline at one and at four samples, what a change of sample count replaces, the
// descriptor-set layouts and the multisampling record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shaders/descriptor_sets.h"
#include "shaders/multisampling.h"
#include "shaders/shader_library.h"
#include "prismo/shader_blobs.h"
#include "vulkan_fixture.h"

namespace Prismo {
namespace {

using grael::test::RhiVulkanTest;

// The pointer to member lets one table serve any ShaderLibrary instance: a test writes
// library.*n.member to reach that pipeline in the library it is checking.
struct Named {
    const char* name;
    FixedPipeline ShaderLibrary::*member;
};

// The member's spelling is turned into the name, so failure messages and the keys of pipelinesOf
// match the library's own identifiers. The macro lives only as long as the three tables.
#define P(x) Named{#x, &ShaderLibrary::x}
// These are valid after setupCommonShaders alone, and must be the same objects after later changes
// of sample count. Each name belongs in one table only, because the failure test adds up the three
// sizes.
const std::vector<Named> kCommon = {
    P(bicubicScaling), P(bloom), P(boxFilter), P(compose), P(idle), P(fbChangesClear), P(fbReadAnyChanges),
    P(fbReadAnyFull), P(fbReinterpret), P(fbWriteColor), P(fbWriteDepth), P(fbWriteDepthMS),
    P(gaussianFilterRGB3x3), P(histogramAverage), P(histogramClear), P(histogramSet), P(luminanceHistogram),
    P(rspModify), P(rspProcess), P(rspSmoothNormal), P(rspWorld), P(textureCopy), P(textureDecode),
    P(videoInterfaceNearest), P(videoInterfaceLinear), P(videoInterfacePixel), P(videoInterfaceNearestPlain),
    P(videoInterfaceLinearPlain), P(videoInterfacePixelPlain)};
// Replaced at every sample count.
const std::vector<Named> kEveryCount = {P(fbChangesDrawColor), P(fbChangesDrawDepth), P(rtCopyDepthToColor),
                                        P(rtCopyColorToDepth), P(postProcess),        P(debug),
                                        P(rspVertexTestZ),     P(rspVertexTestZMS)};
// Built only for 2, 4 or 8 samples.
const std::vector<Named> kMultisampledOnly = {P(rtCopyDepthToColorMS), P(rtCopyColorToDepthMS), P(textureResolve)};
#undef P

// Takes a snapshot of addresses by name. The pointers own nothing and the library may free their
// targets at its next setup call, so they are for comparing, not for following. A pipeline that
// was not built appears as a null entry, which still compares equal to another null.
std::map<std::string, const grael::RenderPipeline*> pipelinesOf(const ShaderLibrary& library,
                                                                const std::vector<Named>& names) {
    std::map<std::string, const grael::RenderPipeline*> out;
    for (const Named& n : names) out[n.name] = (library.*n.member).pipeline.get();
    return out;
}

class ShaderLibraryTest : public RhiVulkanTest {
protected:
    // The count is asked for the 8-bit colour format in every test, including the pass that builds
    // the library with HDR targets.
    grael::RenderMultisampling samples(u32 count) {
        return multisamplingFor(*device, count, grael::RenderFormat::R8G8B8A8_UNORM);
    }
};

TEST_F(ShaderLibraryTest, TheSoftwareDeviceHonoursFourSamplesAtStandardLocations) {
    const grael::RenderMultisampling four = samples(4);
    // Four samples are expected either way; only the use of sample locations depends on the
    // device, so the test asks the capability first and passes on both kinds.
    if (device->getCapabilities().sampleLocations) {
        EXPECT_TRUE(four.sampleLocationsEnabled);
    } else {
        EXPECT_FALSE(four.sampleLocationsEnabled);
    }
    EXPECT_EQ(four.sampleCount, 4u);
    EXPECT_EQ(samples(1).sampleCount, 1u);
    EXPECT_EQ(samples(3).sampleCount, 1u) << "not a sample count";
    EXPECT_EQ(samples(0).sampleCount, 1u);
    // A count the device cannot draw falls back to one sample.
    const u32 supported = device->getSampleCountsSupported(grael::RenderFormat::R8G8B8A8_UNORM);
    // The mask uses each count's own value as its bit, so 64 samples is bit value 64. The fallback
    // is checked only on a device that has neither that bit nor sample locations; elsewhere
    // nothing is claimed about 64.
    if (!device->getCapabilities().sampleLocations && (supported & 64) == 0) {
        EXPECT_EQ(samples(64).sampleCount, 1u);
    }
}

TEST_F(ShaderLibraryTest, EveryPipelineIsCreatedAtOneAndFourSamples) {
    for (bool hdr : {false, true}) {
        SCOPED_TRACE(hdr ? "HDR targets" : "8-bit targets");
        // A new library for each target kind keeps the failure count and the pipelines of the two
        // passes apart.
        ShaderLibrary library(hdr, true);
        library.setupCommonShaders(renderInterface, device);
        for (const Named& n : kCommon) EXPECT_TRUE((library.*n.member).isValid()) << n.name;
        // The sampler sets can be walked by index as well as by name, as with clampClamp in the
        // next test.
        for (int i = 0; i < 10; i++) {
            EXPECT_NE(library.linearSamplers[i], nullptr);
            EXPECT_NE(library.nearestSamplers[i], nullptr);
        }
        // The same library goes from one sample to four, so the second call also replaces existing
        // pipelines. The multisampled-only table is checked at four, since one sample does not
        // build it.
        for (u32 count : {1u, 4u}) {
            SCOPED_TRACE(count);
            library.setupMultisamplingShaders(renderInterface, device, samples(count));
            for (const Named& n : kEveryCount) EXPECT_TRUE((library.*n.member).isValid()) << n.name;
            if (count == 4) {
                for (const Named& n : kMultisampledOnly) EXPECT_TRUE((library.*n.member).isValid()) << n.name;
            }
        }
        // Checked last, so that it covers the common setup and both multisampling setups together.
        EXPECT_EQ(library.failedPipelineCount, 0u);
    }
}

TEST_F(ShaderLibraryTest, ChangingTheSampleCountReplacesExactlyTheMultisamplingPipelines) {
    ShaderLibrary library(false, true);
    library.setupCommonShaders(renderInterface, device);
    // The sampler and the common pipelines are recorded before any multisampling setup, as the
    // reference for the checks at the end.
    const grael::RenderSampler* sampler = library.linearSamplers.clampClamp.get();
    const auto common = pipelinesOf(library, kCommon);

    library.setupMultisamplingShaders(renderInterface, device, samples(1));
    // At one sample the multisampled variants are not built.
    for (const Named& n : kMultisampledOnly) EXPECT_EQ((library.*n.member).pipeline, nullptr) << n.name;
    // Recorded before the next setup call replaces them; afterwards the library no longer holds
    // these pointers.
    const auto at1 = pipelinesOf(library, kEveryCount);

    library.setupMultisamplingShaders(renderInterface, device, samples(4));
    const auto at4 = pipelinesOf(library, kEveryCount);
    const auto ms4 = pipelinesOf(library, kMultisampledOnly);
    // Different addresses for the same name show that the pipeline was made anew and not kept from
    // the one-sample setup.
    for (const Named& n : kEveryCount) EXPECT_NE(at4.at(n.name), at1.at(n.name)) << n.name;
    for (const Named& n : kMultisampledOnly) EXPECT_NE(ms4.at(n.name), nullptr) << n.name;

    library.setupMultisamplingShaders(renderInterface, device, samples(1));
    // Compared with the four-sample set, the last one in use, because the return to one sample
    // must build again and not keep what was there.
    for (const Named& n : kEveryCount) EXPECT_NE((library.*n.member).pipeline.get(), at4.at(n.name)) << n.name;
    // Back at one sample the four-sample variants stay: nothing would replace them.
    EXPECT_EQ(pipelinesOf(library, kMultisampledOnly), ms4);
    // Map equality compares names and addresses, so a single rebuilt common pipeline fails here.
    EXPECT_EQ(pipelinesOf(library, kCommon), common);
    EXPECT_EQ(library.linearSamplers.clampClamp.get(), sampler);
    EXPECT_EQ(library.multisamplingSampleCount, 1u);
}

// An interface that reports another shader format, around the real one.
class OtherFormatInterface : public grael::RenderInterface {
public:
    // Only the shader format is set; the other capabilities keep their defaults. In real(real) the
    // first name is the member and the second the parameter.
    OtherFormatInterface(grael::RenderInterface& real, grael::RenderShaderFormat format) : real(real) {
        capabilities.shaderFormat = format;
    }
    std::unique_ptr<grael::RenderDevice> createDevice(const std::string& name) override {
        return real.createDevice(name);
    }
    const std::vector<std::string>& getDeviceNames() const override { return real.getDeviceNames(); }
    const grael::RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

private:
    // Held by reference, so the wrapped interface must outlive this object. Devices and their
    // names come from it, while the capabilities are answered from the member below.
    grael::RenderInterface& real;
    grael::RenderInterfaceCapabilities capabilities;
};

TEST_F(ShaderLibraryTest, WithoutBlobsForTheDevicesFormatEveryPipelineFailsAndTheLibraryStaysUsable) {
    // No DXIL is built here, so a DXIL device gets no blob; an unknown format neither.
    for (auto format : {grael::RenderShaderFormat::DXIL, grael::RenderShaderFormat::UNKNOWN}) {
        // The library takes the shader format from this wrapper but creates its objects on the
        // real Vulkan device. That is why blobs are missing while layouts and samplers can still
        // be made.
        OtherFormatInterface other(*renderInterface, format);
        ShaderLibrary library(false, true);
        testing::internal::CaptureStderr();
        library.setupCommonShaders(&other, device);
        // Four samples are needed so that the multisampled-only pipelines are attempted, and fail,
        // as well.
        library.setupMultisamplingShaders(&other, device, samples(4));
        const std::string printed = testing::internal::GetCapturedStderr();
        // Each pipeline counts once, over both setup calls: 29 common, 8 for every count and 3
        // multisampled-only make 40.
        EXPECT_EQ(library.failedPipelineCount, kCommon.size() + kEveryCount.size() + kMultisampledOnly.size());
        // One message is looked for from each setup call: rspProcess is a common pipeline,
        // textureResolve a multisampled one.
        EXPECT_NE(printed.find("[Prismo] The rspProcess pipeline failed to compile.\n"), std::string::npos);
        EXPECT_NE(printed.find("[Prismo] The textureResolve pipeline failed to compile.\n"), std::string::npos);
        // The fallback is for SPIR-V devices only.
        EXPECT_EQ(printed.find("without a storage format"), std::string::npos);
        for (const Named& n : kCommon) EXPECT_FALSE((library.*n.member).isValid()) << n.name;
        // Layouts and samplers still exist, so sets can be built against the library.
        EXPECT_NE(library.rspProcess.pipelineLayout, nullptr);
        EXPECT_NE(library.linearSamplers.borderBorder, nullptr);
    }
}

TEST_F(ShaderLibraryTest, StorageFormatFallbackRebuildsAMissingPipeline) {
    ShaderLibrary library(false, true);
    library.setupCommonShaders(renderInterface, device);
    const ShaderBlob* blob = findShaderBlob("fbWriteColorCS");
    ASSERT_NE(blob, nullptr);
    // A reference to the library's own member, so the reset and the rebuild below act on the
    // pipeline the library holds.
    FixedPipeline& p = library.fbWriteColor;
    const grael::RenderPipeline* before = p.pipeline.get();
    // A valid pipeline is left as it is.
    recreateWithoutStorageFormat(device, grael::RenderShaderFormat::SPIRV, "fbWriteColor", p, blob->spirv,
                                 blob->spirvSize);
    EXPECT_EQ(p.pipeline.get(), before);
    // An empty pipeline puts the entry in the state a failed compile leaves, in which the fallback
    // acts. The rest of the entry stays in place for the rebuild.
    p.pipeline.reset();
    testing::internal::CaptureStderr();
    recreateWithoutStorageFormat(device, grael::RenderShaderFormat::SPIRV, "fbWriteColor", p, blob->spirv,
                                 blob->spirvSize);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Prismo] The fbWriteColor pipeline compiled without a storage format.\n");
    EXPECT_TRUE(p.isValid());
}

} // namespace
} // namespace Prismo
