/*
 * Declares the device that the rest of the back end is built on, and the pair of functions that
 * turn feature queries into capabilities. Its members are public because the objects it creates
 * keep a pointer to it and reach through it for d3d and the descriptor heaps, as the framebuffer
 * does when it is built and again when it is destroyed. The device must therefore be destroyed
 * last among them. Querying is split from interpreting, so capabilities can be worked out from
 * answers alone, without a device.
 */
#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

#include <memory>
#include <string>

namespace grael {

// Forward declarations are enough for the unique_ptr members below because the constructor and
// destructor are defined in the source file, where the types are complete. An inline destructor
// here would not compile.
class D3D12Interface;
class D3D12DescriptorHeapAllocator;
class D3D12PipelineLayout;
class D3D12Pool;
class D3D12ResourceAllocator;

// A device on the chosen adapter, the factory of every other object of the back end. It
// owns the memory allocator, the four descriptor heaps that live as long as it does, and
// the pool of GPU-upload buffers on unified-memory adapters.
class D3D12Device : public RenderDevice {
public:
    // Check d3d after construction: null means that no adapter was usable, and the heaps and
    // allocator are then null too.
    D3D12Device(D3D12Interface* renderInterface, const std::string& preferredDeviceName);
    ~D3D12Device() override;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets,
                                   uint32_t descriptorSetCount) override;
    // Returns a reference into the device, valid only as long as the device is.
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    uint32_t getSampleCountsSupported(RenderFormat format) const override;

    // Owned reference, taken over from the adapter search and released by the destructor after
    // everything that was built on it.
    ID3D12Device8* d3d = nullptr;
    // Not owned. The adapter search uses its DXGI factory and its createDevice entry point.
    D3D12Interface* renderInterface = nullptr;
    IDXGIAdapter1* adapter = nullptr;
    std::unique_ptr<D3D12ResourceAllocator> allocator;
    // Highest model reported for the chosen adapter, or 6.0 where the runtime rejects the
    // question.
    uint32_t shaderModel = D3D_SHADER_MODEL_6_0;
    // This and the local layout below exist only when capabilities.raytracing is set; otherwise
    // both are null.
    std::unique_ptr<D3D12PipelineLayout> emptyGlobalPipelineLayout;
    std::unique_ptr<D3D12PipelineLayout> emptyLocalPipelineLayout;
    std::unique_ptr<D3D12DescriptorHeapAllocator> viewHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> samplerHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> colorTargetHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> depthTargetHeapAllocator;
    // Non-null exactly when customUploadPoolEnabled is set; createBuffer places GPU_UPLOAD buffers
    // in it.
    std::unique_ptr<D3D12Pool> customUploadPool;
    // Filled in two steps: the queried fields while the adapter is chosen, the constant ones later
    // in the constructor.
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Ticks per second of a direct queue. It stays 1 if the frequency could not be read.
    uint64_t timestampFrequency = 1;
    bool customUploadPoolEnabled = false;

private:
    void chooseAdapter(const std::string& preferredDeviceName);
};

// The answers of the feature queries that the capabilities come from; a query that failed
// has its flag clear.
struct D3D12FeatureAnswers {
    // Each flag tells whether the data after it was filled in. Test it first: data whose query
    // failed is no answer.
    bool options2 = false;
    D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2Data = {};
    bool options5 = false;
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5Data = {};
    bool architecture1 = false;
    D3D12_FEATURE_DATA_ARCHITECTURE1 architecture1Data = {};
};
D3D12FeatureAnswers queryFeatures(ID3D12Device* device);
// Fills the capabilities that come from the answers and the adapter's memory; the constant
// ones are the device's.
void fillCapabilities(const D3D12FeatureAnswers& answers, uint64_t dedicatedVideoMemory,
                      RenderDeviceCapabilities& capabilities);

} // namespace grael
