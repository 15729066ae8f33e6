/*
 * Records rendering commands into one Vulkan command buffer drawn from a pool of its own. Render
 * passes are opened lazily: setFramebuffer just stores the target, the first draw or clear begins
 * the pass, and barriers, copies, resolves, query resets or a new framebuffer end it. Between
 * begin and end, a pipeline layout has to be set before its descriptor sets and push constants,
 * and a pipeline before a draw, dispatch or trace; otherwise the call is logged and dropped.
 * Buffers and textures carry their last stages, and textures their layout, which barriers updates
 * and the texture copies read.
 */
#include "vulkan/vulkan_command_list.h"

#include "platform/log.h"
#include "vulkan/vulkan_acceleration_structure.h"
#include "vulkan/vulkan_buffer.h"
#include "vulkan/vulkan_convert.h"
#include "vulkan/vulkan_descriptor_set.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_framebuffer.h"
#include "vulkan/vulkan_pipeline.h"
#include "vulkan/vulkan_pipeline_layout.h"
#include "vulkan/vulkan_query_pool.h"
#include "vulkan/vulkan_queue.h"
#include "vulkan/vulkan_texture.h"

#include <algorithm>
#include <cstring>

namespace grael {

namespace {

// Tags for scratch<T, Tag>(): they are never defined and serve just as template arguments that
// tell the lists apart. Callers append without clearing and pass size() as the count, so they
// depend on receiving an empty list.
struct BufferBarrierScratch;
struct ImageBarrierScratch;
struct ViewportScratch;
struct ScissorScratch;
struct VertexBufferScratch;
struct VertexOffsetScratch;
struct ClearRectScratch;
struct RegionScratch;
struct ResolveScratch;

constexpr VkShaderStageFlags kGraphicsStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT |
                                               VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT |
                                               VK_SHADER_STAGE_GEOMETRY_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags kRaytracingStages =
    VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_ANY_HIT_BIT_KHR | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR |
    VK_SHADER_STAGE_MISS_BIT_KHR | VK_SHADER_STAGE_INTERSECTION_BIT_KHR | VK_SHADER_STAGE_CALLABLE_BIT_KHR;

// Unchecked downcasts: an object from another backend would be misread. Null passes through as
// null, so callers can test the result.
const VulkanBuffer* buf(const RenderBuffer* b) { return static_cast<const VulkanBuffer*>(b); }
const VulkanTexture* tex(const RenderTexture* t) { return static_cast<const VulkanTexture*>(t); }

VkDeviceAddress addressOf(RenderBufferReference ref) {
    return ref.ref != nullptr ? ref.ref->getDeviceAddress() + ref.offset : 0;
}

// Halves the size per level and stops at 1: a width of 5 gives 5, 2, 1, 1. The floor matters for
// non-square textures, whose shorter side reaches 1 before the longer one.
uint32_t mipExtent(uint32_t size, uint32_t level) { return std::max(size >> level, 1u); }

} // namespace

// Vulkan forbids negative scissor offsets, so left and top are raised to 0 and the extent is
// measured from the raised corner: left -10, right 100 gives x 0, width 100, not 110. Taking the
// larger of right and x before subtracting turns an inverted or fully negative rectangle into
// width 0 instead of a huge unsigned value; left 50, right 20 gives 0.
VkRect2D toVkScissor(const RenderRect& r) {
    VkRect2D out;
    out.offset.x = std::max(r.left, 0);
    out.offset.y = std::max(r.top, 0);
    out.extent.width = uint32_t(std::max(r.right, out.offset.x) - out.offset.x);
    out.extent.height = uint32_t(std::max(r.bottom, out.offset.y) - out.offset.y);
    return out;
}

// Cuts a clear rectangle to the framebuffer, as vkCmdClearAttachments requires its rectangles to
// lie inside the render area. With width 800, left -20 and right 900 become 0 and 800. Right and
// bottom are clamped from x0 and y0 upwards, so inverted input collapses to zero size. False tells
// the caller to drop the rectangle; *out is then left untouched.
bool clipClearRect(const RenderRect& r, uint32_t width, uint32_t height, VkRect2D* out) {
    const int32_t w = int32_t(width), h = int32_t(height);
    const int32_t x0 = std::clamp(r.left, 0, w);
    const int32_t y0 = std::clamp(r.top, 0, h);
    const int32_t x1 = std::clamp(r.right, x0, w);
    const int32_t y1 = std::clamp(r.bottom, y0, h);
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return false;
    *out = {{x0, y0}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
    return true;
}

// commandQueue is set first because device() goes through it. If the pool cannot be made the
// allocation is skipped, and both handles stay null for the destructor to test.
VulkanCommandList::VulkanCommandList(VulkanCommandQueue* queue) : commandQueue(queue) {
    VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // begin resets the command buffer on its own, which Vulkan allows only for pools made with
    // this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = device().familyOf(queue->type);
    VkResult res = vkCreateCommandPool(device().device, &poolInfo, nullptr, &commandPool);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateCommandPool", res);
        commandPool = VK_NULL_HANDLE;
        return;
    }
    VkCommandBufferAllocateInfo info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = commandPool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    res = vkAllocateCommandBuffers(device().device, &info, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkAllocateCommandBuffers", res);
        vk = VK_NULL_HANDLE;
    }
}

// The command buffer goes back before its pool is destroyed. Nothing here waits for the GPU, so
// the owner must make sure execution has finished.
VulkanCommandList::~VulkanCommandList() {
    if (vk != VK_NULL_HANDLE) vkFreeCommandBuffers(device().device, commandPool, 1, &vk);
    if (commandPool != VK_NULL_HANDLE) vkDestroyCommandPool(device().device, commandPool, nullptr);
}

VulkanDevice& VulkanCommandList::device() const { return *commandQueue->device; }

// Translates barrier stages to Vulkan ones in two steps: bits the queue family cannot run are
// dropped, then each surviving group is widened to the pipeline stages listed for it. On a
// transfer-only family GRAPHICS | COMPUTE | COPY becomes just transfer and host, while GRAPHICS
// alone becomes 0. Callers must therefore supply a fallback where Vulkan rejects an empty mask.
VkPipelineStageFlags barrierStagesFor(uint32_t stages, VkQueueFlags family, bool geometryShader, bool raytracing) {
    // A barrier may name only the stages the recording queue's family has.
    if (!(family & VK_QUEUE_GRAPHICS_BIT)) stages &= ~uint32_t(RenderBarrierStage::GRAPHICS);
    if (!(family & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT))) stages &= ~uint32_t(RenderBarrierStage::COMPUTE);
    VkPipelineStageFlags out = 0;
    if (stages & RenderBarrierStage::GRAPHICS) {
        out |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
               VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
               VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
               VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        if (geometryShader) out |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
    }
    if (stages & RenderBarrierStage::COMPUTE) {
        out |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        if (raytracing) {
            out |=
                VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    if (stages & RenderBarrierStage::COPY) out |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    return out;
}

// A semaphore wait may not name the host stage, so it is removed from the barrier mask. If nothing
// is left, e.g. for GRAPHICS on a transfer-only family, the wait widens to all commands, because a
// zero mask is invalid and a wider wait is merely slower.
VkPipelineStageFlags semaphoreWaitStagesFor(uint32_t stages, VkQueueFlags family, bool geometryShader,
                                            bool raytracing) {
    const VkPipelineStageFlags out = barrierStagesFor(stages, family, geometryShader, raytracing) &
                                     ~VkPipelineStageFlags(VK_PIPELINE_STAGE_HOST_BIT);
    return out != 0 ? out : VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
}

VkPipelineStageFlags VulkanCommandList::toStages(uint32_t stages) const {
    return barrierStagesFor(stages, device().queueFamilyFlags[commandQueue->familyIndex],
                            device().capabilities.geometryShader, device().capabilities.raytracing);
}

// Resetting first lets a list be recorded again; the previous submission must have finished on the
// GPU. If Vulkan refuses to begin, the tracking state below stays as it was.
void VulkanCommandList::begin() {
    vkResetCommandBuffer(vk, 0);
    VkCommandBufferBeginInfo info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    const VkResult res = vkBeginCommandBuffer(vk, &info);
    if (res != VK_SUCCESS) {
        reportFailure("vkBeginCommandBuffer", res);
        return;
    }
    // A fresh command buffer has nothing bound. The enabled flags start true because they turn
    // false only when an invalid pipeline is set, whereas the bound flags say whether there is a
    // pipeline at all.
    computeDispatchEnabled = graphicsDrawEnabled = true;
    computePipelineBound = graphicsPipelineBound = raytracingPipelineBound = false;
    activeRenderPass = VK_NULL_HANDLE;
}

// An open pass has to end before vkEndCommandBuffer, so the last draws need no explicit close.
// Framebuffer and layouts are forgotten on success, so the next recording must set them again.
void VulkanCommandList::end() {
    closeRenderPass();
    const VkResult res = vkEndCommandBuffer(vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkEndCommandBuffer", res);
        return;
    }
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = activeGraphicsPipelineLayout = activeRaytracingPipelineLayout = nullptr;
}

// Begins the pass for the current framebuffer unless one is already open. False means there is no
// usable target, and the caller must record nothing. setFramebuffer closes the old pass, so an
// open pass belongs to the current target and can be reused.
bool VulkanCommandList::openRenderPass(const char* operation) {
    if (targetFramebuffer == nullptr || targetFramebuffer->framebuffer == VK_NULL_HANDLE) {
        platform::log_error("%s refused: no usable framebuffer is set.", operation);
        return false;
    }
    if (activeRenderPass != VK_NULL_HANDLE) return true;
    VkRenderPassBeginInfo info = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    info.renderPass = targetFramebuffer->renderPass;
    info.framebuffer = targetFramebuffer->framebuffer;
    info.renderArea = {{0, 0}, {targetFramebuffer->width, targetFramebuffer->height}};
    // A depth target with custom sample locations is read and written with them.
    VkAttachmentSampleLocationsEXT initial = {};
    VkSubpassSampleLocationsEXT postSubpass = {};
    VkRenderPassSampleLocationsBeginInfoEXT locations = {VK_STRUCTURE_TYPE_RENDER_PASS_SAMPLE_LOCATIONS_BEGIN_INFO_EXT};
    const VulkanTexture* depth = targetFramebuffer->depthAttachment;
    if (depth != nullptr && depth->sampleLocationsInfo.sType != 0) {
        // The depth attachment comes after the colour ones in the pass, so its index equals their
        // count: with two colour targets it is 2. The structures are declared outside this block
        // because info.pNext still points to them at the begin call.
        initial = {static_cast<uint32_t>(targetFramebuffer->colorAttachments.size()), depth->sampleLocationsInfo};
        postSubpass = {0, depth->sampleLocationsInfo};
        locations.attachmentInitialSampleLocationsCount = 1;
        locations.pAttachmentInitialSampleLocations = &initial;
        locations.postSubpassSampleLocationsCount = 1;
        locations.pPostSubpassSampleLocations = &postSubpass;
        info.pNext = &locations;
    }
    vkCmdBeginRenderPass(vk, &info, VK_SUBPASS_CONTENTS_INLINE);
    activeRenderPass = targetFramebuffer->renderPass;
    return true;
}

// Readies the command buffer for commands recorded outside this class. Those may bind anything, so
// the layouts and bound flags are cleared, and later draws or dispatches are refused until
// pipelines are set again. If the pass cannot be opened, false is returned and the state is kept.
bool VulkanCommandList::prepareNativeCommands(bool insideRenderPass) {
    if (insideRenderPass) {
        if (!openRenderPass("Native commands")) return false;
    } else {
        closeRenderPass();
    }
    activeGraphicsPipelineLayout = nullptr;
    activeComputePipelineLayout = nullptr;
    activeRaytracingPipelineLayout = nullptr;
    graphicsPipelineBound = computePipelineBound = raytracingPipelineBound = false;
    return true;
}

void VulkanCommandList::closeRenderPass() {
    if (activeRenderPass == VK_NULL_HANDLE) return;
    vkCmdEndRenderPass(vk);
    activeRenderPass = VK_NULL_HANDLE;
}

// Moves resources to new stages and layouts. The source side is not passed in: it comes from
// barrierStages and textureLayout stored on each resource, which are then overwritten with the new
// values. That happens while recording, not while executing, so lists that touch the same resource
// must be submitted in the order they were recorded.
void VulkanCommandList::barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers,
                                 uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 uint32_t textureBarriersCount) {
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) return;
    // Inside a render pass Vulkan allows just the self-dependencies that the pass declares, so the
    // pass ends first.
    closeRenderPass();
    // toStages may return 0; the bottom-of-pipe bit here, and top-of-pipe for the source, keep
    // both masks non-empty without adding a real stage to wait on.
    const VkPipelineStageFlags dstStages = toStages(stages) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    auto& bufferList = scratch<VkBufferMemoryBarrier, BufferBarrierScratch>();
    auto& imageList = scratch<VkImageMemoryBarrier, ImageBarrierScratch>();
    // Memory read and write cover the accesses that the named stages can make, so no access mask
    // has to be tracked per resource.
    constexpr VkAccessFlags access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto* b = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        if (b == nullptr || b->vk == VK_NULL_HANDLE) continue;
        VkBufferMemoryBarrier barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        barrier.srcAccessMask = barrier.dstAccessMask = access;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = b->vk;
        barrier.offset = 0;
        barrier.size = b->desc.size;
        bufferList.push_back(barrier);
        // The source stages of all entries are merged, since the whole batch goes out in a single
        // call. A buffer last used by COMPUTE and a texture last used by COPY make both wait for
        // both groups of stages.
        srcStages |= toStages(b->barrierStages);
        b->barrierStages = stages;
    }
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto* t = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        if (t == nullptr || t->vk == VK_NULL_HANDLE) continue;
        VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcAccessMask = barrier.dstAccessMask = access;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.oldLayout = toVk(t->textureLayout);
        barrier.newLayout = toVk(textureBarriers[i].textureLayout);
        barrier.image = t->vk;
        barrier.subresourceRange = {textureAspect(t->desc), 0, t->desc.mipLevels, 0, t->desc.arraySize};
        // A depth image drawn with custom sample locations needs the same locations at a layout
        // transition, or its contents may be lost.
        if (t->sampleLocationsInfo.sType != 0) barrier.pNext = &t->sampleLocationsInfo;
        imageList.push_back(barrier);
        srcStages |= toStages(t->barrierStages);
        t->textureLayout = textureBarriers[i].textureLayout;
        t->barrierStages = stages;
    }
    if (bufferList.empty() && imageList.empty()) return;
    vkCmdPipelineBarrier(vk, srcStages, dstStages, 0, 0, nullptr, static_cast<uint32_t>(bufferList.size()),
                         bufferList.data(), static_cast<uint32_t>(imageList.size()), imageList.data());
}

// Two cases are dropped differently: with nothing bound the call is logged, while after an invalid
// pipeline was set over a valid one it is skipped silently, so the earlier pipeline does not run
// in its place.
void VulkanCommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    if (!computePipelineBound) {
        platform::log_error("dispatch refused: no compute pipeline is bound.");
        return;
    }
    if (computeDispatchEnabled) vkCmdDispatch(vk, x, y, z);
}

void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& groups) {
    if (!raytracingPipelineBound) {
        platform::log_error("traceRays refused: no ray-tracing pipeline is bound.");
        return;
    }
    const VkDeviceAddress table = addressOf(shaderBindingTable);
    // Computes one table region: base, plus group offset, plus startIndex records. With the table
    // at 0x10000, offset 64, startIndex 2 and stride 32 the region starts at 0x10080. An empty
    // group yields an all-zero region, which Vulkan takes as absent.
    auto region = [table](const RenderShaderBindingGroupInfo& g, bool rayGen) {
        VkStridedDeviceAddressRegionKHR r = {};
        if (g.size == 0) return r;
        r.deviceAddress = table + g.offset + uint64_t(g.startIndex) * g.stride;
        r.stride = g.stride;
        // Vulkan requires a ray-generation region to hold exactly one record, so its size equals
        // its stride; startIndex picks which record.
        r.size = rayGen ? g.stride : g.size;
        return r;
    };
    const VkStridedDeviceAddressRegionKHR raygen = region(groups.rayGen, true), miss = region(groups.miss, false),
                                          hit = region(groups.hitGroup, false),
                                          callable = region(groups.callable, false);
    vkCmdTraceRaysKHR(vk, &raygen, &miss, &hit, &callable, width, height, depth);
}

// Checks run in order: a bound pipeline, then a usable framebuffer, whose pass is opened here if
// needed. The pass is opened even when an invalid pipeline has disabled draws; just the draw
// itself is skipped.
void VulkanCommandList::drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                                      uint32_t firstInstance) {
    if (!graphicsPipelineBound) {
        platform::log_error("drawInstanced refused: no graphics pipeline is bound.");
        return;
    }
    if (!openRenderPass("drawInstanced")) return;
    if (graphicsDrawEnabled) vkCmdDraw(vk, vertexCount, instanceCount, firstVertex, firstInstance);
}

void VulkanCommandList::drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                                             int32_t baseVertex, uint32_t firstInstance) {
    if (!graphicsPipelineBound) {
        platform::log_error("drawIndexedInstanced refused: no graphics pipeline is bound.");
        return;
    }
    if (!openRenderPass("drawIndexedInstanced")) return;
    if (graphicsDrawEnabled) vkCmdDrawIndexed(vk, indexCount, instanceCount, firstIndex, baseVertex, firstInstance);
}

// An invalid pipeline is not bound in Vulkan. Compute and graphics turn their enabled flag off, so
// draws or dispatches are dropped until a valid pipeline of that type is set, rather than running
// with the one bound before. The bound flags are raised only after vkCmdBindPipeline.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    if (pipeline == nullptr) return;
    const auto* p = static_cast<const VulkanPipeline*>(pipeline);
    const bool valid = p->isValid();
    VkPipelineBindPoint bindPoint;
    switch (p->type) {
    case RenderPipelineType::COMPUTE:
        computeDispatchEnabled = valid;
        bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
        break;
    case RenderPipelineType::GRAPHICS:
        graphicsDrawEnabled = valid;
        bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        break;
    case RenderPipelineType::RAYTRACING: bindPoint = VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR; break;
    default: return;
    }
    if (!valid) {
        // A failed ray-tracing pipeline leaves nothing bound for traceRays.
        if (p->type == RenderPipelineType::RAYTRACING) raytracingPipelineBound = false;
        return;
    }
    vkCmdBindPipeline(vk, bindPoint, p->vk);
    if (p->type == RenderPipelineType::COMPUTE) computePipelineBound = true;
    if (p->type == RenderPipelineType::GRAPHICS) graphicsPipelineBound = true;
    if (p->type == RenderPipelineType::RAYTRACING) raytracingPipelineBound = true;
}

// The layout is just remembered; Vulkan sees it when a set is bound or constants are pushed. Null
// is accepted and makes those calls refuse.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* layout) {
    activeComputePipelineLayout = static_cast<const VulkanPipelineLayout*>(layout);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* layout) {
    activeGraphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(layout);
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* layout) {
    activeRaytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(layout);
}

// Shared by the three push-constant setters. offset counts from the start of the range, and size 0
// stands for the range's own size: for a range at offset 16 with size 32, offset 0 and size 0
// write bytes 16 to 47, while offset 8 and size 4 write bytes 24 to 27. data must hold as many
// bytes as are written.
void VulkanCommandList::pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags bindPointStages,
                                      uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size,
                                      const char* operation) {
    if (layout == nullptr || rangeIndex >= layout->pushConstantRanges.size()) {
        platform::log_error("%s refused: no layout or no push-constant range %u.", operation, rangeIndex);
        return;
    }
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    vkCmdPushConstants(vk, layout->vk, range.stageFlags & bindPointStages, range.offset + offset,
                       size != 0 ? size : range.size, data);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    pushConstants(activeComputePipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, rangeIndex, data, offset, size,
                  "setComputePushConstants");
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                 uint32_t size) {
    pushConstants(activeGraphicsPipelineLayout, kGraphicsStages, rangeIndex, data, offset, size,
                  "setGraphicsPushConstants");
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size) {
    pushConstants(activeRaytracingPipelineLayout, kRaytracingStages, rangeIndex, data, offset, size,
                  "setRaytracingPushConstants");
}

// Shared by the three descriptor-set setters, which differ in bind point and layout. On refusal
// nothing is bound, so whatever was at setIndex stays in effect.
void VulkanCommandList::bindSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                                RenderDescriptorSet* set, uint32_t setIndex, const char* operation) {
    const auto* s = static_cast<const VulkanDescriptorSet*>(set);
    if (layout == nullptr || s == nullptr || s->descriptorSet == VK_NULL_HANDLE) {
        platform::log_error("%s refused: no layout or no descriptor set.", operation);
        return;
    }
    vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1, &s->descriptorSet, 0, nullptr);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    bindSet(VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout, set, setIndex, "setComputeDescriptorSet");
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    bindSet(VK_PIPELINE_BIND_POINT_GRAPHICS, activeGraphicsPipelineLayout, set, setIndex, "setGraphicsDescriptorSet");
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* set, uint32_t setIndex) {
    bindSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, activeRaytracingPipelineLayout, set, setIndex,
            "setRaytracingDescriptorSet");
}

// Null leaves the current index buffer in place. 8-bit indices depend on a device extension, so
// that format is checked against the device before its type is used.
void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (view == nullptr) return;
    VkIndexType type;
    switch (view->format) {
    case RenderFormat::R16_UINT: type = VK_INDEX_TYPE_UINT16; break;
    case RenderFormat::R32_UINT: type = VK_INDEX_TYPE_UINT32; break;
    case RenderFormat::R8_UINT:
        if (!device().indexTypeUint8Supported) {
            platform::log_error("setIndexBuffer refused: the device has no 8-bit indices.");
            return;
        }
        type = VK_INDEX_TYPE_UINT8_EXT;
        break;
    default: reportInvalidValue("RenderIndexBufferView::format", uint32_t(view->format)); return;
    }
    const auto* b = buf(view->buffer.ref);
    vkCmdBindIndexBuffer(vk, b != nullptr ? b->vk : VK_NULL_HANDLE, view->buffer.offset, type);
}

// Null or empty input changes nothing. A view without a buffer still needs an entry, because
// Vulkan binds a contiguous run: views[i] goes to startSlot + i.
void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                         const RenderInputSlot*) {
    if (views == nullptr || viewCount == 0) return;
    auto& buffers = scratch<VkBuffer, VertexBufferScratch>();
    auto& offsets = scratch<VkDeviceSize, VertexOffsetScratch>();
    const auto* nullBuffer = buf(device().nullBuffer.get());
    for (uint32_t i = 0; i < viewCount; i++) {
        const auto* b = buf(views[i].buffer.ref);
        if (b != nullptr) {
            buffers.push_back(b->vk);
            offsets.push_back(views[i].buffer.offset);
        } else {
            // A null handle is legal here only with the null-descriptor feature; without it the
            // device's nullBuffer is bound instead, if there is one.
            buffers.push_back(!device().nullDescriptorSupported && nullBuffer != nullptr ? nullBuffer->vk
                                                                                         : VK_NULL_HANDLE);
            offsets.push_back(0);
        }
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, buffers.data(), offsets.data());
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    if (viewports == nullptr || count == 0) return;
    // The cast and the memcpy below treat both structures as the same bytes. This catches a change
    // in size, but the field order has to be kept equal by hand.
    static_assert(sizeof(RenderViewport) == sizeof(VkViewport));
    if (count < 2) {
        vkCmdSetViewport(vk, 0, 1, reinterpret_cast<const VkViewport*>(viewports));
        return;
    }
    auto& list = scratch<VkViewport, ViewportScratch>();
    list.resize(count);
    std::memcpy(list.data(), viewports, sizeof(VkViewport) * count);
    vkCmdSetViewport(vk, 0, count, list.data());
}

void VulkanCommandList::setScissors(const RenderRect* rects, uint32_t count) {
    if (rects == nullptr || count == 0) return;
    if (count < 2) {
        const VkRect2D r = toVkScissor(rects[0]);
        vkCmdSetScissor(vk, 0, 1, &r);
        return;
    }
    auto& list = scratch<VkRect2D, ScissorScratch>();
    for (uint32_t i = 0; i < count; i++) list.push_back(toVkScissor(rects[i]));
    vkCmdSetScissor(vk, 0, count, list.data());
}

// Ends an open pass even if the same framebuffer is set again. Null is accepted, and
// openRenderPass then refuses later draws and clears. The pointer is kept, so the framebuffer has
// to outlive the recording.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    closeRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

// Both callers have opened the pass by this point, which the use of targetFramebuffer and
// vkCmdClearAttachments itself rely on. No rectangles means the whole framebuffer, whereas
// rectangles that all fall outside it clear nothing.
void VulkanCommandList::clearAttachments(const VkClearAttachment& attachment, const RenderRect* rects, uint32_t count) {
    auto& list = scratch<VkClearRect, ClearRectScratch>();
    const uint32_t w = targetFramebuffer->width, h = targetFramebuffer->height;
    if (rects == nullptr || count == 0) {
        list.push_back({{{0, 0}, {w, h}}, 0, 1});
    } else {
        for (uint32_t i = 0; i < count; i++) {
            VkRect2D r;
            if (clipClearRect(rects[i], w, h, &r)) list.push_back({r, 0, 1});
        }
    }
    // Vulkan rejects a rectangle count of 0, which is what is left when clipping removes each one.
    if (list.empty()) return;
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(list.size()), list.data());
}

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* rects,
                                   uint32_t count) {
    if (!openRenderPass("clearColor")) return;
    if (attachmentIndex >= targetFramebuffer->colorAttachments.size()) {
        platform::log_error("clearColor refused: the framebuffer has no colour attachment %u.", attachmentIndex);
        return;
    }
    VkClearAttachment attachment = {};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color = {{color.r, color.g, color.b, color.a}};
    clearAttachments(attachment, rects, count);
}

// depth and stencil choose the aspects, so one can be cleared while the other keeps its contents.
// With neither set nothing is cleared, since an empty aspect mask is invalid, though the pass has
// been opened by then.
void VulkanCommandList::clearDepth(bool depth, bool stencil, float depthValue, uint32_t stencilValue,
                                   const RenderRect* rects, uint32_t count) {
    if (!openRenderPass("clearDepth")) return;
    if (targetFramebuffer->depthAttachment == nullptr) {
        platform::log_error("clearDepth refused: the framebuffer has no depth attachment.");
        return;
    }
    VkClearAttachment attachment = {};
    if (depth) attachment.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (stencil) attachment.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
    if (attachment.aspectMask == 0) return;
    attachment.clearValue.depthStencil = {depthValue, stencilValue};
    clearAttachments(attachment, rects, count);
}

// Copies are invalid inside a render pass, so it is closed first, even when the call is then
// refused.
void VulkanCommandList::copyBufferRegion(RenderBufferReference dst, RenderBufferReference src, uint64_t size) {
    closeRenderPass();
    if (dst.ref == nullptr || src.ref == nullptr) {
        platform::log_error("copyBufferRegion refused: a buffer is missing.");
        return;
    }
    const VkBufferCopy region = {src.offset, dst.offset, size};
    vkCmdCopyBuffer(vk, buf(src.ref)->vk, buf(dst.ref)->vk, 1, &region);
}

// The length is the destination's size, so the source has to be at least as large.
void VulkanCommandList::copyBuffer(const RenderBuffer* dst, const RenderBuffer* src) {
    closeRenderPass();
    if (dst == nullptr || src == nullptr) {
        platform::log_error("copyBuffer refused: a buffer is missing.");
        return;
    }
    const VkBufferCopy region = {0, 0, buf(dst)->desc.size};
    vkCmdCopyBuffer(vk, buf(src)->vk, buf(dst)->vk, 1, &region);
}

// Picks one of three copies from the two location types: buffer to texture, texture to buffer, or
// texture to texture; other pairs are refused. Each texture is taken to be in its tracked
// textureLayout, so barriers must have moved it to a layout that allows copying beforehand.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dst, const RenderTextureCopyLocation& src,
                                          uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) {
    using T = RenderTextureCopyType;
    closeRenderPass();
    auto footprintRegion = [](const VulkanTexture* t, const RenderTextureCopyLocation& image,
                              const RenderTextureCopyLocation& buffer) {
        const auto& fp = buffer.placedFootprint;
        VkBufferImageCopy region = {};
        region.bufferOffset = fp.offset;
        region.bufferRowLength = fp.rowWidth;
        region.bufferImageHeight = fp.height;
        // Compressed formats store 4x4 blocks, and Vulkan wants row length and image height in
        // whole blocks: a row width of 10 and a height of 6 become 12 and 8. The copied extent
        // keeps the footprint's own size.
        if (RenderFormatIsBlockCompressed(t->desc.format)) {
            region.bufferRowLength = uint32_t(alignUp(fp.rowWidth, 4));
            region.bufferImageHeight = uint32_t(alignUp(fp.height, 4));
        }
        region.imageSubresource = {footprintAspect(t->desc, fp.format), image.subresource.mipLevel,
                                   image.subresource.arrayIndex, 1};
        region.imageExtent = {fp.width, fp.height, fp.depth};
        return region;
    };
    if (dst.type == T::SUBRESOURCE && src.type == T::PLACED_FOOTPRINT) {
        const auto* t = tex(dst.texture);
        if (t == nullptr || src.buffer == nullptr) {
            platform::log_error("copyTextureRegion refused: a texture or buffer is missing.");
            return;
        }
        VkBufferImageCopy region = footprintRegion(t, dst, src);
        region.imageOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
        vkCmdCopyBufferToImage(vk, buf(src.buffer)->vk, t->vk, toVk(t->textureLayout), 1, &region);
        return;
    }
    if (dst.type == T::PLACED_FOOTPRINT && src.type == T::SUBRESOURCE) {
        // Readback: the footprint gives the buffer layout, the box (or the footprint's size) the texels.
        const auto* t = tex(src.texture);
        if (t == nullptr || dst.buffer == nullptr) {
            platform::log_error("copyTextureRegion refused: a texture or buffer is missing.");
            return;
        }
        VkBufferImageCopy region = footprintRegion(t, src, dst);
        // The box replaces the extent taken from the footprint but leaves the buffer layout alone:
        // left 16, right 48 copies 32 texels from x 16. Right, bottom and back are exclusive, and
        // each must exceed its opposite, as the extent is unsigned.
        if (srcBox != nullptr) {
            region.imageOffset = {int32_t(srcBox->left), int32_t(srcBox->top), int32_t(srcBox->front)};
            region.imageExtent = {srcBox->right - srcBox->left, srcBox->bottom - srcBox->top,
                                  srcBox->back - srcBox->front};
        }
        vkCmdCopyImageToBuffer(vk, t->vk, toVk(t->textureLayout), buf(dst.buffer)->vk, 1, &region);
        return;
    }
    if (dst.type != T::SUBRESOURCE || src.type != T::SUBRESOURCE || dst.texture == nullptr || src.texture == nullptr) {
        platform::log_error("copyTextureRegion refused: unsupported pair of copy locations.");
        return;
    }
    const auto* d = tex(dst.texture);
    const auto* s = tex(src.texture);
    VkImageCopy region = {};
    region.srcSubresource = {textureAspect(s->desc), src.subresource.mipLevel, src.subresource.arrayIndex, 1};
    region.dstSubresource = {textureAspect(d->desc), dst.subresource.mipLevel, dst.subresource.arrayIndex, 1};
    if (srcBox != nullptr) {
        region.srcOffset = {int32_t(srcBox->left), int32_t(srcBox->top), int32_t(srcBox->front)};
        region.extent = {srcBox->right - srcBox->left, srcBox->bottom - srcBox->top, srcBox->back - srcBox->front};
    } else {
        region.extent = {s->desc.width, s->desc.height, std::max(s->desc.depth, 1u)};
    }
    region.dstOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
    vkCmdCopyImage(vk, s->vk, toVk(s->textureLayout), d->vk, toVk(d->textureLayout), 1, &region);
}

// Copies level by level with extents from the destination, so the source must have at least as
// many mips and cover the same size. A 256 by 64 texture with 3 mips gives regions of 256x64,
// 128x32 and 64x16, sent in one call.
void VulkanCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    closeRenderPass();
    const auto* d = tex(dstTexture);
    const auto* s = tex(srcTexture);
    if (d == nullptr || s == nullptr) {
        platform::log_error("copyTexture refused: a texture is missing.");
        return;
    }
    auto& regions = scratch<VkImageCopy, RegionScratch>();
    for (uint32_t level = 0; level < d->desc.mipLevels; level++) {
        VkImageCopy r = {};
        r.srcSubresource = {textureAspect(s->desc), level, 0, 1};
        r.dstSubresource = {textureAspect(d->desc), level, 0, 1};
        r.extent = {mipExtent(d->desc.width, level), mipExtent(d->desc.height, level),
                    mipExtent(std::max(d->desc.depth, 1u), level)};
        regions.push_back(r);
    }
    vkCmdCopyImage(vk, s->vk, toVk(s->textureLayout), d->vk, toVk(d->textureLayout),
                   static_cast<uint32_t>(regions.size()), regions.data());
}

void VulkanCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

// Builds one list of regions and uses it in two ways: multisampled sources go to
// vkCmdResolveImage, while single-sample ones become plain copies, because Vulkan requires a
// resolve source to have more than one sample. The mode and colour checks therefore apply just to
// the multisampled path.
void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                             const RenderTexture* srcTexture, const RenderRect* srcRect,
                                             RenderResolveMode resolveMode) {
    closeRenderPass();
    const auto* d = tex(dstTexture);
    const auto* s = tex(srcTexture);
    if (d == nullptr || s == nullptr) {
        platform::log_error("resolveTextureRegion refused: a texture is missing.");
        return;
    }
    // A source of one sample has nothing to resolve: every mode gives its texels, by a copy.
    const bool multisampled = s->desc.multisampling.sampleCount > 1;
    // vkCmdResolveImage has no mode parameter, so other modes cannot be expressed through it.
    if (multisampled && resolveMode != RenderResolveMode::AVERAGE) {
        platform::log_error("resolveTextureRegion refused: resolve mode %u is not averaging.", uint32_t(resolveMode));
        return;
    }
    if (multisampled && textureAspect(s->desc) != VK_IMAGE_ASPECT_COLOR_BIT) {
        platform::log_error("resolveTextureRegion refused: only colour targets resolve.");
        return;
    }
    // A rectangle is in the pixels of level 0; without one every level resolves whole.
    const uint32_t levels = srcRect != nullptr ? 1u : d->desc.mipLevels;
    auto& regions = scratch<VkImageResolve, ResolveScratch>();
    for (uint32_t level = 0; level < levels; level++) {
        VkImageResolve r = {};
        r.srcSubresource = {textureAspect(s->desc), level, 0, 1};
        r.dstSubresource = {textureAspect(d->desc), level, 0, 1};
        // Right and bottom are exclusive: left 8, right 40 gives a width of 32 starting at 8. The
        // rectangle is not clipped here, so it must lie inside the source.
        r.srcOffset = srcRect != nullptr ? VkOffset3D{srcRect->left, srcRect->top, 0} : VkOffset3D{0, 0, 0};
        r.dstOffset = {int32_t(dstX), int32_t(dstY), 0};
        r.extent = srcRect != nullptr ? VkExtent3D{uint32_t(srcRect->right - srcRect->left),
                                                   uint32_t(srcRect->bottom - srcRect->top), 1}
                                      : VkExtent3D{mipExtent(d->desc.width, level), mipExtent(d->desc.height, level),
                                                   mipExtent(std::max(d->desc.depth, 1u), level)};
        regions.push_back(r);
    }
    if (multisampled) {
        vkCmdResolveImage(vk, s->vk, toVk(s->textureLayout), d->vk, toVk(d->textureLayout),
                          static_cast<uint32_t>(regions.size()), regions.data());
        return;
    }
    // Both region structures carry the same five fields, so each entry moves over unchanged. This
    // list is separate from the resolve list, which is still being read while it fills.
    auto& copies = scratch<VkImageCopy, RegionScratch>();
    for (const VkImageResolve& r : regions) {
        copies.push_back({r.srcSubresource, r.srcOffset, r.dstSubresource, r.dstOffset, r.extent});
    }
    vkCmdCopyImage(vk, s->vk, toVk(s->textureLayout), d->vk, toVk(d->textureLayout),
                   static_cast<uint32_t>(copies.size()), copies.data());
}

// buildData must already hold meshCount VkAccelerationStructureGeometryKHR records; the size check
// refuses input that was not prepared or no longer matches meshCount. Scratch and destination
// memory must stay alive until the GPU has run the build.
void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dst, RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) {
    const auto* as = static_cast<const VulkanAccelerationStructure*>(dst);
    if (as == nullptr || as->vk == VK_NULL_HANDLE || buildInfo.meshCount == 0 ||
        buildInfo.buildData.size() != buildInfo.meshCount * sizeof(VkAccelerationStructureGeometryKHR)) {
        platform::log_error("buildBottomLevelAS refused: no structure or no prepared build.");
        return;
    }
    VkAccelerationStructureBuildGeometryInfoKHR info = {
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    if (buildInfo.preferFastTrace) info.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    if (buildInfo.preferFastBuild) info.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.dstAccelerationStructure = as->vk;
    info.geometryCount = buildInfo.meshCount;
    info.pGeometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    info.scratchData.deviceAddress = addressOf(scratchBuffer);
    // Each range holds just a primitive count, with the offsets left at 0. Vulkan reads
    // geometryCount entries, so primitiveCounts needs as many as meshCount. The vector is per
    // thread and keeps its capacity, so repeated builds seldom allocate and threads recording
    // different lists do not collide.
    thread_local std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges;
    ranges.clear();
    for (uint32_t count : buildInfo.primitiveCounts) ranges.push_back({count, 0, 0, 0});
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = ranges.data();
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &info, &rangePointer);
}

// A top-level build has a single geometry of instance type, and its range's primitive count is the
// number of instances. The GPU reads the instances buffer when the command executes, so its
// contents must be written by then and kept until the build is done.
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dst, RenderBufferReference scratchBuffer,
                                        RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
    const auto* as = static_cast<const VulkanAccelerationStructure*>(dst);
    if (as == nullptr || as->vk == VK_NULL_HANDLE) {
        platform::log_error("buildTopLevelAS refused: no structure.");
        return;
    }
    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    geometry.geometry.instances.data.deviceAddress = addressOf(instancesBuffer);
    VkAccelerationStructureBuildGeometryInfoKHR info = {
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.dstAccelerationStructure = as->vk;
    info.geometryCount = 1;
    info.pGeometries = &geometry;
    info.scratchData.deviceAddress = addressOf(scratchBuffer);
    const VkAccelerationStructureBuildRangeInfoKHR range = {buildInfo.instanceCount, 0, 0, 0};
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &info, &rangePointer);
}

void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t first, uint32_t count) {
    closeRenderPass(); // a reset inside a render pass is invalid
    const auto* pool = static_cast<const VulkanQueryPool*>(queryPool);
    if (pool == nullptr || pool->queryPool == VK_NULL_HANDLE) return;
    vkCmdResetQueryPool(vk, pool->queryPool, first, count);
}

// Leaves an open pass open, since timestamps are allowed inside one. Bottom of pipe means the
// value is written once earlier commands have completed. A missing pool is ignored without a log
// entry.
void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
    const auto* pool = static_cast<const VulkanQueryPool*>(queryPool);
    if (pool == nullptr || pool->queryPool == VK_NULL_HANDLE) return;
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool->queryPool, queryIndex);
}

} // namespace grael
