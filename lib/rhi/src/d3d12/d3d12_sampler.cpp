/*
 * Converts the sampler description once, at construction, and keeps the border colour and shader
 * visibility beside it.
 */
#include "d3d12/d3d12_sampler.h"

#include "d3d12/d3d12_convert.h"

namespace grael {

D3D12Sampler::D3D12Sampler(D3D12Device* owner, const RenderSamplerDesc& desc)
    : samplerDesc(toD3D12(desc)), device(owner), borderColor(desc.borderColor),
      shaderVisibility(desc.shaderVisibility) {}

} // namespace grael
