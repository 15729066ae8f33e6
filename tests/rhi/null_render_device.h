// A render device that makes nothing: every create returns null. Tests derive from it
// and override only what they look at.
#pragma once

#include <grael/render_interface.h>

#include <memory>

namespace test {

// The create methods ignore their arguments and hand back an empty pointer, so code under test
// that uses a created object needs an override that supplies one. A pure virtual added to
// RenderDevice also needs an entry here, or this class and the tests that derive from it turn
// abstract.
class NullRenderDevice : public grael::RenderDevice {
public:
    std::unique_ptr<grael::RenderDescriptorSet> createDescriptorSet(const grael::RenderDescriptorSetDesc&) override {
        return nullptr;
    }
    std::unique_ptr<grael::RenderPipelineLayout>
    createPipelineLayout(const grael::RenderPipelineLayoutDesc&) override {
        return nullptr;
    }
    // The shader code is not read, so a test may pass a null pointer and size 0.
    std::unique_ptr<grael::RenderShader> createShader(const void*, uint64_t, const char*,
                                                      grael::RenderShaderFormat) override {
        return nullptr;
    }
    std::unique_ptr<grael::RenderSampler> createSampler(const grael::RenderSamplerDesc&) override { return nullptr; }
    std::unique_ptr<grael::RenderPipeline>
    createComputePipeline(const grael::RenderComputePipelineDesc&) override {
        return nullptr;
    }
    std::unique_ptr<grael::RenderPipeline>
    createGraphicsPipeline(const grael::RenderGraphicsPipelineDesc&) override {
        return nullptr;
    }
    // The second pipeline is ignored too, neither kept nor changed.
    std::unique_ptr<grael::RenderPipeline> createRaytracingPipeline(const grael::RenderRaytracingPipelineDesc&,
                                                                    const grael::RenderPipeline*) override {
        return nullptr;
    }
    std::unique_ptr<grael::RenderCommandQueue> createCommandQueue(grael::RenderCommandListType) override {
        return nullptr;
    }
    std::unique_ptr<grael::RenderBuffer> createBuffer(const grael::RenderBufferDesc&) override { return nullptr; }
    std::unique_ptr<grael::RenderTexture> createTexture(const grael::RenderTextureDesc&) override { return nullptr; }
    std::unique_ptr<grael::RenderAccelerationStructure>
    createAccelerationStructure(const grael::RenderAccelerationStructureDesc&) override {
        return nullptr;
    }
    std::unique_ptr<grael::RenderPool> createPool(const grael::RenderPoolDesc&) override { return nullptr; }
    std::unique_ptr<grael::RenderCommandFence> createCommandFence() override { return nullptr; }
    std::unique_ptr<grael::RenderCommandSemaphore> createCommandSemaphore() override { return nullptr; }
    std::unique_ptr<grael::RenderFramebuffer> createFramebuffer(const grael::RenderFramebufferDesc&) override {
        return nullptr;
    }
    std::unique_ptr<grael::RenderQueryPool> createQueryPool(uint32_t) override { return nullptr; }
    // This and the next two methods write nothing. The caller gets its struct back as it passed it
    // in, so sizes read afterwards are the caller's own values.
    void setBottomLevelASBuildInfo(grael::RenderBottomLevelASBuildInfo&, const grael::RenderBottomLevelASMesh*,
                                   uint32_t, bool, bool) override {}
    void setTopLevelASBuildInfo(grael::RenderTopLevelASBuildInfo&, const grael::RenderTopLevelASInstance*, uint32_t,
                                bool, bool) override {}
    void setShaderBindingTableInfo(grael::RenderShaderBindingTableInfo&, const grael::RenderShaderBindingGroups&,
                                   const grael::RenderPipeline*, grael::RenderDescriptorSet* const*,
                                   uint32_t) override {}
    // Refers to the member below, so a test can change caps at any time and callers holding the
    // reference see the change. The reference lasts as long as the device; the description works
    // the same way.
    const grael::RenderDeviceCapabilities& getCapabilities() const override { return caps; }
    const grael::RenderDeviceDescription& getDescription() const override { return description; }
    // The same answer for each format; a test of multisampling has to override it.
    uint32_t getSampleCountsSupported(grael::RenderFormat) const override { return 1; }

    // Public, and default-constructed unless a test sets them before the code under test asks.
    grael::RenderDeviceCapabilities caps;
    grael::RenderDeviceDescription description;
};

} // namespace test
