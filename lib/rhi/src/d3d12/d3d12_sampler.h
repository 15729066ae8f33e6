#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

namespace grael {

class D3D12Device;

// No Direct3D 12 object: sets write the description into sampler heaps and layouts make
// static samplers of it.
class D3D12Sampler : public RenderSampler {
public:
    D3D12Sampler(D3D12Device* device, const RenderSamplerDesc& desc);

    D3D12_SAMPLER_DESC samplerDesc = {};
    D3D12Device* device = nullptr;
    RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::UNKNOWN;
};

} // namespace grael
