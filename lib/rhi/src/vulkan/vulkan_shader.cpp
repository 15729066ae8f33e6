/*
 * Creates shader modules from SPIR-V, first adapting the code to the device and to alignment
 * needs. When the device lacks non-uniform indexing, the constructor runs the blob through
 * stripNonUniform and uses the result if something was removed. Otherwise the caller's bytes go to
 * the driver, through a copy if they are not word-aligned.
 */
#include "vulkan/vulkan_shader.h"

#include "vulkan/vulkan_device.h"

#include <cstring>

namespace grael {

namespace {
constexpr uint32_t kOpCapability = 17;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kOpMemberDecorate = 72;
constexpr uint32_t kDecorationNonUniform = 5300;
constexpr uint32_t kCapabilityShaderNonUniform = 5301;
// Both ends of the range are included. Capabilities 5302 to 5305 lie between the two groups and
// are kept.
constexpr uint32_t kCapabilityArrayNonUniformFirst = 5306;
constexpr uint32_t kCapabilityArrayNonUniformLast = 5312;
} // namespace

// Walks the module one instruction at a time and copies those it keeps. The input must not point
// into out, which is cleared first.
bool stripNonUniform(const uint32_t* words, size_t wordCount, std::vector<uint32_t>& out) {
    out.clear();
    // The five header words are not instructions and are copied as they are. A shorter input is
    // copied whole and the loop does not run.
    const size_t header = std::min<size_t>(wordCount, 5);
    out.insert(out.end(), words, words + header);
    bool dropped = false;
    size_t i = header;
    while (i < wordCount) {
        // An instruction's first word holds its length in words in the high half and its opcode in
        // the low half. 0x00020011 is thus two words long with opcode 17, a capability.
        const uint32_t length = words[i] >> 16;
        const uint32_t opcode = words[i] & 0xFFFF;
        // A zero length would keep the loop in place forever, and one past the end would read
        // outside the input.
        if (length == 0 || i + length > wordCount) {
            out.insert(out.end(), words + i, words + wordCount); // malformed tail: keep as it is
            break;
        }
        bool drop = false;
        if (opcode == kOpCapability && length == 2) {
            const uint32_t cap = words[i + 1];
            drop = cap == kCapabilityShaderNonUniform ||
                   (cap >= kCapabilityArrayNonUniformFirst && cap <= kCapabilityArrayNonUniformLast);
        } else if (opcode == kOpDecorate && length >= 3) {
            // The decoration follows the target id here; in a member decoration a member index
            // comes between them, which moves it to the fourth word.
            drop = words[i + 2] == kDecorationNonUniform;
        } else if (opcode == kOpMemberDecorate && length >= 4) {
            drop = words[i + 3] == kDecorationNonUniform;
        }
        if (drop) {
            dropped = true;
        } else {
            out.insert(out.end(), words + i, words + i + length);
        }
        i += length;
    }
    if (!dropped) out.clear();
    return dropped;
}

VulkanShader::VulkanShader(VulkanDevice* dev, const void* data, uint64_t size, const char* entryPoint,
                           RenderShaderFormat shaderFormat)
    : entryPointName(entryPoint != nullptr ? entryPoint : ""), device(dev), format(shaderFormat) {
    std::vector<uint32_t> filtered;
    const void* code = data;
    // The copy into words is made with memcpy because the caller's data may be unaligned. Sizes
    // that are not whole words skip the filter.
    if (size % 4 == 0 && !device->nonUniformIndexingSupported) {
        std::vector<uint32_t> words(size / 4);
        std::memcpy(words.data(), data, size);
        if (stripNonUniform(words.data(), words.size(), filtered)) {
            // From here code points into filtered, which is declared outside this block so that it
            // lives until the module is created.
            code = filtered.data();
            size = filtered.size() * 4;
        }
    }
    // SPIR-V is read as words; an unaligned blob is copied so that the driver reads it safely.
    std::vector<uint32_t> aligned;
    // Filtered code already sits in a word vector, so this applies just to the caller's own
    // pointer.
    if (reinterpret_cast<uintptr_t>(code) % 4 != 0) {
        aligned.resize((size + 3) / 4);
        std::memcpy(aligned.data(), code, size);
        code = aligned.data();
    }
    VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = size;
    info.pCode = static_cast<const uint32_t*>(code);
    const VkResult res = vkCreateShaderModule(device->device, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateShaderModule", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) vkDestroyShaderModule(device->device, vk, nullptr);
}

} // namespace grael
