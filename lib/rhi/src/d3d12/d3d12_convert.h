#pragma once
// Translation of the interface's formats and states into Direct3D 12 values.

#include <grael/render_types.h>

#include "d3d12/d3d12_common.h"

namespace grael {

// The DXGI format of the same name; D32_FLOAT_S8_UINT is the typeless R32G8X24 so that one
// resource takes both depth-stencil and shader views. 0xFFFFFFFF past the enumeration.
DXGI_FORMAT toDXGI(RenderFormat format);

// The format shaders read a texture through: depth formats become their colour siblings.
DXGI_FORMAT toShaderViewFormat(DXGI_FORMAT format);
// The format of a depth-stencil view.
DXGI_FORMAT toDepthViewFormat(DXGI_FORMAT format);

// D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING of a component mapping; identity is 0x1688.
uint32_t toShader4ComponentMapping(const RenderComponentMapping& mapping);

// The state a barrier moves a resource into, by where it is used next.
D3D12_RESOURCE_STATES toBufferState(uint32_t stages, uint32_t accessBits, uint32_t bufferFlags);
D3D12_RESOURCE_STATES toTextureState(RenderTextureLayout layout, uint32_t stages, uint32_t textureFlags);

D3D12_SAMPLER_DESC toD3D12(const RenderSamplerDesc& desc);
D3D12_BLEND toD3D12(RenderBlend blend);
D3D12_LOGIC_OP toD3D12(RenderLogicOperation op);
// Values the interface shares with Direct3D 12 pass; others become the given fallback.
D3D12_COMPARISON_FUNC toD3D12(RenderComparisonFunction function);
D3D12_STENCIL_OP toD3D12(RenderStencilOp op);
D3D12_BLEND_OP toD3D12(RenderBlendOperation op);
D3D12_PRIMITIVE_TOPOLOGY_TYPE toTopologyType(RenderPrimitiveTopology topology);
D3D12_DESCRIPTOR_RANGE_TYPE toRangeType(RenderDescriptorRangeType type);
D3D12_HEAP_TYPE toHeapType(RenderHeapType type);

} // namespace grael
