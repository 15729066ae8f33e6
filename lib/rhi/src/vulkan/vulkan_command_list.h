#pragma once

#include <grael/render_interface.h>

#include "vulkan/vulkan_common.h"

namespace grael {

class VulkanCommandQueue;
class VulkanDevice;
class VulkanFramebuffer;
class VulkanPipelineLayout;

// One primary command buffer with a pool of its own. Render passes open lazily at the
// first draw or clear after setFramebuffer and close before anything that must run
// outside one (barriers, copies, resolves, a framebuffer change, end).
class VulkanCommandList : public RenderCommandList {
public:
    explicit VulkanCommandList(VulkanCommandQueue* queue);
    ~VulkanCommandList() override;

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
    void setGraphicsRootDescriptor(RenderBufferReference, uint32_t) override {}
    void setRaytracingPipelineLayout(const RenderPipelineLayout* layout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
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
    void discardTexture(const RenderTexture*) override {}
    void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;

    // For commands recorded outside the back end: opens (or closes) the render pass and forgets
    // the bound state. False when a render pass is wanted and no framebuffer is set.
    bool prepareNativeCommands(bool insideRenderPass);

    VkCommandBuffer vk = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    const VulkanFramebuffer* targetFramebuffer = nullptr;
    const VulkanPipelineLayout* activeComputePipelineLayout = nullptr;
    const VulkanPipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout* activeRaytracingPipelineLayout = nullptr;
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;
    bool computeDispatchEnabled = true;
    bool graphicsDrawEnabled = true;
    // Whether a pipeline of each kind has been bound since begin: work without one is refused.
    bool computePipelineBound = false;
    bool graphicsPipelineBound = false;
    bool raytracingPipelineBound = false;

private:
    VulkanDevice& device() const;
    VkPipelineStageFlags toStages(uint32_t stages) const;
    // False (with a report) when no usable framebuffer is set.
    bool openRenderPass(const char* operation);
    void closeRenderPass();
    void pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags bindPointStages, uint32_t rangeIndex,
                       const void* data, uint32_t offset, uint32_t size, const char* operation);
    void bindSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout, RenderDescriptorSet* set,
                 uint32_t setIndex, const char* operation);
    void clearAttachments(const VkClearAttachment& attachment, const RenderRect* rects, uint32_t count);
};

// The Vulkan stages of a RenderBarrierStage mask on a queue of the given family: those the
// family cannot run are left out (a transfer-only family keeps copies and host access).
VkPipelineStageFlags barrierStagesFor(uint32_t stages, VkQueueFlags family, bool geometryShader, bool raytracing);

// The stages at which a submission on a queue of the given family waits for a semaphore, from a
// RenderBarrierStage mask. Host access is no queue stage; a mask with nothing left on the family
// waits at all commands, so nothing runs before the signal.
VkPipelineStageFlags semaphoreWaitStagesFor(uint32_t stages, VkQueueFlags family, bool geometryShader, bool raytracing);

// Scissor rectangles with negative origins clamped to 0 and inverted sizes made empty.
VkRect2D toVkScissor(const RenderRect& rect);

// A clear rectangle clipped to the framebuffer; false when nothing of it is left.
bool clipClearRect(const RenderRect& rect, uint32_t width, uint32_t height, VkRect2D* out);

} // namespace grael
