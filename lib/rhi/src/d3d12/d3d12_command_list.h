#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

#include <vector>

namespace grael {

class D3D12CommandQueue;
class D3D12Device;
class D3D12Framebuffer;
class D3D12GraphicsPipeline;
class D3D12PipelineLayout;
class D3D12Texture;

// One graphics command list and its allocator. Barriers become resource states that each
// buffer and texture remembers across lists; descriptor sets bind as root tables into the
// device's two shader-visible heaps; a multisampled depth target with custom sample
// locations gets them set whenever it is drawn to, cleared, copied, resolved or moved.
class D3D12CommandList : public RenderCommandList {
public:
    explicit D3D12CommandList(D3D12CommandQueue* queue);
    ~D3D12CommandList() override;

    void begin() override;
    void end() override;
    void barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& groupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* layout) override;
    void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* layout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout* layout) override { setComputePipelineLayout(layout); }
    void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override {
        setComputePushConstants(rangeIndex, data, offset, size);
    }
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override {
        setComputeDescriptorSet(descriptorSet, setIndex);
    }
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    // Depth bias is part of the pipeline on Direct3D 12.
    void setDepthBias(float, float, float) override {}
    void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                    uint32_t clearRectsCount) override;
    void clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                    const RenderRect* clearRects, uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                              const RenderTexture* srcTexture, const RenderRect* srcRect,
                              RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                            RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo& buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo& buildInfo) override;
    void discardTexture(const RenderTexture* texture) override;
    // A Direct3D 12 query heap needs no reset.
    void resetQueryPool(const RenderQueryPool*, uint32_t, uint32_t) override {}
    void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;

    // Binds the device's view and sampler heaps, once per recording.
    void setDescriptorHeaps();

    ID3D12GraphicsCommandList* d3d = nullptr;
    ID3D12GraphicsCommandList1* d3d1 = nullptr; // sample positions and region resolves
    ID3D12GraphicsCommandList4* d3d4 = nullptr; // raytracing
    ID3D12CommandAllocator* commandAllocator = nullptr;
    D3D12CommandQueue* queue = nullptr;
    const D3D12Framebuffer* targetFramebuffer = nullptr;
    bool targetFramebufferSamplePositionsSet = false;
    const D3D12PipelineLayout* activeComputePipelineLayout = nullptr;
    const D3D12PipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const D3D12GraphicsPipeline* activeGraphicsPipeline = nullptr;
    bool descriptorHeapsSet = false;
    uint32_t activeTopology = 0;
    uint32_t activeStencilReference = 0;
    bool activeSamplePositions = false;
    // The recorded states that return to the common state when the list's submission ends:
    // buffers', and those of textures used on a copy queue or promoted to a read by a copy.
    std::vector<D3D12_RESOURCE_STATES*> decayingStates;

private:
    void promoteForCopy(const RenderBuffer* buffer, D3D12_RESOURCE_STATES state);
    void promoteForCopy(const RenderTexture* texture, D3D12_RESOURCE_STATES state);
    D3D12Device& device() const;
    void setSamplePositions(const D3D12Texture* texture);
    void resetSamplePositions();
    void setTargetSamplePositions();
    void prepareDraw();
    void bindSet(bool graphics, RenderDescriptorSet* descriptorSet, uint32_t setIndex);
};

// The row pitch and footprint size of a placed footprint: block-compressed formats count
// whole 4x4 blocks.
D3D12_PLACED_SUBRESOURCE_FOOTPRINT toPlacedFootprint(const RenderTextureCopyLocation& location);

} // namespace grael
