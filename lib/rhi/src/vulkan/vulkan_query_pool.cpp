/*
 * Creates timestamp queries, reads them back and turns their ticks into nanoseconds. The raw
 * values are fetched and scaled in a per-thread vector and replace the stored results only after a
 * successful read, so a failed one leaves the earlier values in place.
 */
#include "vulkan/vulkan_query_pool.h"

#include "vulkan/vulkan_device.h"

namespace grael {

void ticksToNanoseconds(float timestampPeriod, uint64_t* values, size_t count) {
    // A period of 0.5 ns gives 32768, and 1000 ticks become 1000 * 32768 >> 16 = 500 ns. Parts of
    // the period below 1/65536 ns are cut off.
    const auto multiplier = static_cast<uint64_t>(double(timestampPeriod) * 65536.0);
    for (size_t i = 0; i < count; i++) {
        // Needs 128 bits: at a period of 1 ns, 2^48 ticks times 65536 already reach 2^64.
        const unsigned __int128 product = static_cast<unsigned __int128>(values[i]) * multiplier;
        values[i] = static_cast<uint64_t>(product >> 16);
    }
}

VulkanQueryPool::VulkanQueryPool(VulkanDevice* dev, uint32_t queryCount) : device(dev) {
    VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = queryCount;
    const VkResult res = vkCreateQueryPool(device->device, &info, nullptr, &queryPool);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateQueryPool", res);
        queryPool = VK_NULL_HANDLE;
        return;
    }
    results.assign(queryCount, 0);
}

VulkanQueryPool::~VulkanQueryPool() {
    if (queryPool != VK_NULL_HANDLE) vkDestroyQueryPool(device->device, queryPool, nullptr);
}

void VulkanQueryPool::queryResults() {
    if (queryPool == VK_NULL_HANDLE || results.empty()) return;
    thread_local std::vector<uint64_t> values;
    values.assign(results.size(), 0);
    // Without the wait flag, a query that has not finished makes this return VK_NOT_READY, which
    // is treated as a failure. Call it once the work that writes the timestamps is done.
    const VkResult res = vkGetQueryPoolResults(device->device, queryPool, 0, static_cast<uint32_t>(values.size()),
                                               values.size() * sizeof(uint64_t), values.data(), sizeof(uint64_t),
                                               VK_QUERY_RESULT_64_BIT);
    if (res != VK_SUCCESS) {
        reportFailure("vkGetQueryPoolResults", res);
        return;
    }
    ticksToNanoseconds(device->physicalDeviceProperties.limits.timestampPeriod, values.data(), values.size());
    results = values;
}

} // namespace grael
