#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

#include <utility>
#include <vector>

namespace grael {

class D3D12Device;

// A root signature. Root parameters are numbered push constants first, then for each
// descriptor set its view table and its sampler table (each only when the set has such
// descriptors), then the root descriptors; command lists and shader records rely on it.
class D3D12PipelineLayout : public RenderPipelineLayout {
public:
    D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDesc& desc);
    ~D3D12PipelineLayout() override;

    ID3D12RootSignature* rootSignature = nullptr;
    D3D12Device* device = nullptr;
    std::vector<RenderPushConstantRange> pushConstantRanges;
    // Recorded for every set, also when it has no such table (the index is then unused).
    std::vector<uint32_t> setViewRootIndices;
    std::vector<uint32_t> setSamplerRootIndices;
    std::vector<std::pair<uint32_t, RenderRootDescriptorType>> rootDescriptorRootIndicesAndTypes;
    uint32_t setCount = 0;
    uint32_t rootCount = 0;
};

} // namespace grael
