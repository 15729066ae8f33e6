/*
 * Declares the timestamp query pool, in which queryResults refreshes the stored nanoseconds and
 * the getters only read them.
 */
#pragma once

#include <grael/render_interface.h>

#include "vulkan/vulkan_common.h"

#include <vector>

namespace grael {

class VulkanDevice;

class VulkanQueryPool : public RenderQueryPool {
public:
    VulkanQueryPool(VulkanDevice* device, uint32_t queryCount);
    ~VulkanQueryPool() override;

    void queryResults() override;
    // The values are zero until the first successful queryResults. If the pool could not be
    // created there are none, and getCount returns 0.
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return static_cast<uint32_t>(results.size()); }

    VulkanDevice* device = nullptr;
    std::vector<uint64_t> results;
    VkQueryPool queryPool = VK_NULL_HANDLE;
};

// Converts timestamp ticks to nanoseconds with a 16-bit fixed-point multiplier.
void ticksToNanoseconds(float timestampPeriod, uint64_t* values, size_t count);

} // namespace grael
