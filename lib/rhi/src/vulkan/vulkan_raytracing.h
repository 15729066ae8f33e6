#pragma once
// Host-side preparation of acceleration-structure builds and shader binding tables.
// The arithmetic is apart from the device so that it can be tested without one.

#include <grael/render_types.h>

#include "vulkan/vulkan_common.h"

#include <functional>
#include <vector>

namespace grael {

// Writes one 64-byte Vulkan instance record per instance; addressOf gives the GPU
// address of a bottom-level structure's buffer.
void packInstances(const RenderTopLevelASInstance* instances, uint32_t count,
                   const std::function<uint64_t(const RenderBufferReference&)>& addressOf, std::vector<uint8_t>& out);

struct ShaderGroupHandleLayout {
    uint32_t handleSize = 0;
    uint32_t handleAlignment = 0;
    uint32_t baseAlignment = 0;
};

// Lays out the four groups with `handles` (handleSize bytes per shader group) and fills the table.
void layoutShaderBindingTable(const ShaderGroupHandleLayout& layout, const RenderShaderBindingGroups& groups,
                              const uint8_t* handles, uint32_t handleCount, RenderShaderBindingTableInfo& tableInfo);

// Triangle count of a mesh: indices / 3, or vertices / 3 without an index buffer.
uint32_t meshPrimitiveCount(const RenderBottomLevelASMesh& mesh);

} // namespace grael
