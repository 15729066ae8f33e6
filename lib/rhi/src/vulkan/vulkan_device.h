#pragma once

#include <grael/render_interface.h>

#include "vulkan/gpu_allocator.h"
#include "vulkan/vulkan_common.h"

#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

namespace grael {

class VulkanInterface;
class VulkanCommandQueue;
class VulkanBuffer;

// One hardware queue, shared by the command queues attached to it; its lock serialises
// submissions and presents.
struct VulkanQueueRecord {
    VkQueue queue = VK_NULL_HANDLE;
    std::unique_ptr<std::mutex> mutex; // made when the first command queue attaches
    std::set<VulkanCommandQueue*> attached;
};

class VulkanMemoryBackend : public GpuMemoryBackend {
public:
    explicit VulkanMemoryBackend(VkDevice device) : device(device) {}
    VkResult allocate(uint32_t memoryType, uint64_t size, bool deviceAddress, VkDeviceMemory* memory) override;
    void free(VkDeviceMemory memory) override;
    VkResult map(VkDeviceMemory memory, void** data) override;
    void unmap(VkDeviceMemory memory) override;
    VkResult flush(VkDeviceMemory memory, uint64_t offset, uint64_t size) override;
    VkResult invalidate(VkDeviceMemory memory, uint64_t offset, uint64_t size) override;
    VkResult bindBuffer(VkBuffer buffer, VkDeviceMemory memory, uint64_t offset) override;
    VkResult bindImage(VkImage image, VkDeviceMemory memory, uint64_t offset) override;

private:
    VkDevice device;
};

class VulkanDevice : public RenderDevice {
public:
    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
    ~VulkanDevice() override;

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
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    uint32_t getSampleCountsSupported(RenderFormat format) const override;

    // Attaches a command queue to the least used hardware queue of the family.
    uint32_t attachQueue(VulkanCommandQueue* queue, uint32_t familyIndex);
    void detachQueue(VulkanCommandQueue* queue, uint32_t familyIndex, uint32_t queueIndex);
    uint32_t familyOf(RenderCommandListType type) const;

    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VulkanInterface* renderInterface = nullptr;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = {};
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = {};
    std::unique_ptr<VulkanMemoryBackend> memoryBackend;
    std::unique_ptr<GpuAllocator> allocator;
    uint32_t queueFamilyIndices[3] = {};
    std::vector<std::vector<VulkanQueueRecord>> queueFamilies;
    std::vector<VkQueueFlags> queueFamilyFlags; // what each family's queues can run
    // The distinct chosen families when there are several: resources are shared between them
    // concurrently, so that no ownership transfers are needed. Empty with one family.
    std::vector<uint32_t> sharingFamilies;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    bool nullDescriptorSupported = false;
    bool loadStoreOpNoneSupported = false;
    bool nonUniformIndexingSupported = false;
    // The descriptor-indexing features enabled on the device (all false without descriptor indexing).
    VkPhysicalDeviceDescriptorIndexingFeatures descriptorIndexingFeatures = {};
    bool indexTypeUint8Supported = false;
    std::unique_ptr<RenderBuffer> nullBuffer;
    std::set<std::string> enabledExtensions;
    // Every pipeline is built through this cache; builds share it, a merge into it excludes them.
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
    mutable std::shared_mutex pipelineCacheMutex;

private:
    std::mutex queueMutex;
};

// Chooses the direct, compute and copy families: fewest flag bits first, then most
// queues, then a family no earlier pass took. Kept apart for testing.
void chooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families, uint32_t result[3]);

// The device a name or the best type picks among the enumerated ones, or -1: the first of
// the best type wins, a device named exactly wins over all, and devices of an unknown type
// or below Vulkan 1.2 (whose core functions the back end calls) are never taken.
int choosePhysicalDevice(const std::vector<VkPhysicalDeviceProperties>& devices, const std::string& preferredName);

// Fills uma, gpuUploadHeap and preferHDR, and the description's dedicated video memory,
// from the device type and its memory: only an integrated device shares memory with the host.
void fillMemoryCapabilities(VkPhysicalDeviceType type, const VkPhysicalDeviceMemoryProperties& memory,
                            RenderDeviceCapabilities& capabilities, RenderDeviceDescription& description);

// The families that resources are shared between: the distinct ones of the three, in
// ascending order, or none when all three are one family.
std::vector<uint32_t> sharingFamiliesOf(const uint32_t chosen[3]);

} // namespace grael
