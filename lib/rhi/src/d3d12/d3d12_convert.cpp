/*
 * Translates the render interface's enums, flag masks and descriptors into their Direct3D 12
 * values. The functions are pure lookups that share no mutable state, so they can be called in any
 * order. Three techniques are used: a table where the two numberings differ, a range-checked cast
 * where they agree, and a switch or a chain of tests where the result depends on stages, access or
 * flags. Input outside the known range gets a fixed fallback value instead of an error. The
 * sampler conversion builds on the smaller enum conversions; the two view-format functions refine
 * DXGI formats rather than interface formats.
 */
#include "d3d12/d3d12_convert.h"

#include <iterator>

namespace grael {

namespace {

// Indexed directly by the numeric value of RenderFormat, so the order here has to match that enum
// entry for entry. An insertion in the middle shifts the meaning of every format after it.
constexpr DXGI_FORMAT kFormats[] = {
    DXGI_FORMAT_UNKNOWN,
    DXGI_FORMAT_R32G32B32A32_TYPELESS,
    DXGI_FORMAT_R32G32B32A32_FLOAT,
    DXGI_FORMAT_R32G32B32A32_UINT,
    DXGI_FORMAT_R32G32B32A32_SINT,
    DXGI_FORMAT_R32G32B32_TYPELESS,
    DXGI_FORMAT_R32G32B32_FLOAT,
    DXGI_FORMAT_R32G32B32_UINT,
    DXGI_FORMAT_R32G32B32_SINT,
    DXGI_FORMAT_R16G16B16A16_TYPELESS,
    DXGI_FORMAT_R16G16B16A16_FLOAT,
    DXGI_FORMAT_R16G16B16A16_UNORM,
    DXGI_FORMAT_R16G16B16A16_UINT,
    DXGI_FORMAT_R16G16B16A16_SNORM,
    DXGI_FORMAT_R16G16B16A16_SINT,
    DXGI_FORMAT_R32G32_TYPELESS,
    DXGI_FORMAT_R32G32_FLOAT,
    DXGI_FORMAT_R32G32_UINT,
    DXGI_FORMAT_R32G32_SINT,
    DXGI_FORMAT_R8G8B8A8_TYPELESS,
    DXGI_FORMAT_R8G8B8A8_UNORM,
    DXGI_FORMAT_R8G8B8A8_UINT,
    DXGI_FORMAT_R8G8B8A8_SNORM,
    DXGI_FORMAT_R8G8B8A8_SINT,
    DXGI_FORMAT_B8G8R8A8_UNORM,
    DXGI_FORMAT_R16G16_TYPELESS,
    DXGI_FORMAT_R16G16_FLOAT,
    DXGI_FORMAT_R16G16_UNORM,
    DXGI_FORMAT_R16G16_UINT,
    DXGI_FORMAT_R16G16_SNORM,
    DXGI_FORMAT_R16G16_SINT,
    DXGI_FORMAT_R32_TYPELESS,
    DXGI_FORMAT_D32_FLOAT,
    DXGI_FORMAT_R32G8X24_TYPELESS,
    DXGI_FORMAT_R32_FLOAT,
    DXGI_FORMAT_R32_UINT,
    DXGI_FORMAT_R32_SINT,
    DXGI_FORMAT_R8G8_TYPELESS,
    DXGI_FORMAT_R8G8_UNORM,
    DXGI_FORMAT_R8G8_UINT,
    DXGI_FORMAT_R8G8_SNORM,
    DXGI_FORMAT_R8G8_SINT,
    DXGI_FORMAT_R16_TYPELESS,
    DXGI_FORMAT_R16_FLOAT,
    DXGI_FORMAT_D16_UNORM,
    DXGI_FORMAT_R16_UNORM,
    DXGI_FORMAT_R16_UINT,
    DXGI_FORMAT_R16_SNORM,
    DXGI_FORMAT_R16_SINT,
    DXGI_FORMAT_R8_TYPELESS,
    DXGI_FORMAT_R8_UNORM,
    DXGI_FORMAT_R8_UINT,
    DXGI_FORMAT_R8_SNORM,
    DXGI_FORMAT_R8_SINT,
    DXGI_FORMAT_BC1_TYPELESS,
    DXGI_FORMAT_BC1_UNORM,
    DXGI_FORMAT_BC1_UNORM_SRGB,
    DXGI_FORMAT_BC2_TYPELESS,
    DXGI_FORMAT_BC2_UNORM,
    DXGI_FORMAT_BC2_UNORM_SRGB,
    DXGI_FORMAT_BC3_TYPELESS,
    DXGI_FORMAT_BC3_UNORM,
    DXGI_FORMAT_BC3_UNORM_SRGB,
    DXGI_FORMAT_BC4_TYPELESS,
    DXGI_FORMAT_BC4_UNORM,
    DXGI_FORMAT_BC4_SNORM,
    DXGI_FORMAT_BC5_TYPELESS,
    DXGI_FORMAT_BC5_UNORM,
    DXGI_FORMAT_BC5_SNORM,
    DXGI_FORMAT_BC6H_TYPELESS,
    DXGI_FORMAT_BC6H_UF16,
    DXGI_FORMAT_BC6H_SF16,
    DXGI_FORMAT_BC7_TYPELESS,
    DXGI_FORMAT_BC7_UNORM,
    DXGI_FORMAT_BC7_UNORM_SRGB,
};
// Catches a missing or extra entry, but not two entries that are swapped. Valid indices are 0 to
// 74.
static_assert(std::size(kFormats) == 75);

// Entry i belongs to interface value i + 1. A plain cast would not do, because D3D12_BLEND leaves
// a gap after SRC_ALPHA_SAT (11) and continues with BLEND_FACTOR at 14.
constexpr D3D12_BLEND kBlends[] = {
    D3D12_BLEND_ZERO,           D3D12_BLEND_ONE,           D3D12_BLEND_SRC_COLOR,      D3D12_BLEND_INV_SRC_COLOR,
    D3D12_BLEND_SRC_ALPHA,      D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_DEST_ALPHA,     D3D12_BLEND_INV_DEST_ALPHA,
    D3D12_BLEND_DEST_COLOR,     D3D12_BLEND_INV_DEST_COLOR, D3D12_BLEND_SRC_ALPHA_SAT, D3D12_BLEND_BLEND_FACTOR,
    D3D12_BLEND_INV_BLEND_FACTOR, D3D12_BLEND_SRC1_COLOR,  D3D12_BLEND_INV_SRC1_COLOR, D3D12_BLEND_SRC1_ALPHA,
    D3D12_BLEND_INV_SRC1_ALPHA,
};

// The four-component swizzle's source for one output component c.
uint32_t componentSource(RenderSwizzle swizzle, uint32_t c) {
    switch (swizzle) {
    case RenderSwizzle::ZERO: return D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_0;
    case RenderSwizzle::ONE: return D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_1;
    case RenderSwizzle::R: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_0;
    case RenderSwizzle::G: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_1;
    case RenderSwizzle::B: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_2;
    case RenderSwizzle::A: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_3;
    // Identity: the FROM_MEMORY_COMPONENT values are 0 to 3, so returning c makes the output
    // component read the memory component in its own position.
    default: return c;
    }
}

// A value that the interface numbers like Direct3D 12 within [low, high]; fallback otherwise.
template <typename To, typename From>
To passThrough(From value, uint32_t low, uint32_t high, To fallback) {
    // The cast to unsigned turns a negative value into a very large one, so it fails the upper
    // bound and takes the fallback.
    const auto v = static_cast<uint32_t>(value);
    return v >= low && v <= high ? static_cast<To>(v) : fallback;
}

} // namespace

// Values past the table give 0xFFFFFFFF rather than DXGI_FORMAT_UNKNOWN, which keeps an unmapped
// format distinct from entry 0, where UNKNOWN is a legitimate result.
DXGI_FORMAT toDXGI(RenderFormat format) {
    const auto v = static_cast<uint32_t>(format);
    return v < std::size(kFormats) ? kFormats[v] : static_cast<DXGI_FORMAT>(0xFFFFFFFFu);
}

// A shader resource view can't use a depth format, so 32-bit depth is read as a red float. For the
// combined depth-stencil layout the chosen format exposes the depth plane and leaves the stencil
// bits typeless.
DXGI_FORMAT toShaderViewFormat(DXGI_FORMAT format) {
    if (format == DXGI_FORMAT_D32_FLOAT) return DXGI_FORMAT_R32_FLOAT;
    if (format == DXGI_FORMAT_R32G8X24_TYPELESS) return DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
    return format;
}

// The combined depth-stencil texture is typeless so that differently typed views can share it; a
// depth-stencil view needs the fully typed format.
DXGI_FORMAT toDepthViewFormat(DXGI_FORMAT format) {
    return format == DXGI_FORMAT_R32G8X24_TYPELESS ? DXGI_FORMAT_D32_FLOAT_S8X24_UINT : format;
}

uint32_t toShader4ComponentMapping(const RenderComponentMapping& m) {
    const RenderSwizzle components[4] = {m.r, m.g, m.b, m.a};
    uint32_t encoded = D3D12_SHADER_COMPONENT_MAPPING_ALWAYS_SET_BIT_AVOIDING_ZEROMEM_MISTAKES;
    // Each component takes three bits, red lowest. The identity mapping gives 0 | 1 << 3 | 2 << 6
    // | 3 << 9 = 0x688, and with the always-set bit 0x1000 the result is 0x1688, Direct3D 12's
    // default mapping.
    for (uint32_t c = 0; c < 4; c++) encoded |= componentSource(components[c], c) << (3 * c);
    return encoded;
}

// The order of the tests matters: the first match wins. Stages are compared for equality, so a
// mask that mixes COPY with another stage skips both copy states and is judged by the later tests.
D3D12_RESOURCE_STATES toBufferState(uint32_t stages, uint32_t access, uint32_t flags) {
    using namespace RenderBarrierStage;
    // Direct3D 12 keeps acceleration structure buffers in this one state for their whole life, so
    // stages and access are ignored.
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE) return D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE;
    if (stages == COPY && access == RenderBufferAccess::WRITE) return D3D12_RESOURCE_STATE_COPY_DEST;
    if (stages == COPY && access == RenderBufferAccess::READ) return D3D12_RESOURCE_STATE_COPY_SOURCE;
    // Tests the write bit alone, so combined read and write access also lands here. A pure copy
    // write to such a buffer has already returned COPY_DEST above.
    if ((flags & RenderBufferFlag::UNORDERED_ACCESS) && (access & RenderBufferAccess::WRITE)) {
        return D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    }
    if (stages == (GRAPHICS | COMPUTE) && access == RenderBufferAccess::READ) {
        return D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    if (stages == GRAPHICS && access == RenderBufferAccess::READ) {
        if (flags & (RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT)) {
            return D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
        }
        if (flags & RenderBufferFlag::INDEX) return D3D12_RESOURCE_STATE_INDEX_BUFFER;
        return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    // Buffers in the common state are promoted implicitly to the state their first GPU access
    // needs, so such reads work without a named state.
    return D3D12_RESOURCE_STATE_COMMON; // reads by compute alone, among others
}

// Stages influence only SHADER_READ and flags only GENERAL; the other layouts map to one fixed
// state.
D3D12_RESOURCE_STATES toTextureState(RenderTextureLayout layout, uint32_t stages, uint32_t flags) {
    switch (layout) {
    case RenderTextureLayout::GENERAL:
        return (flags & RenderTextureFlag::UNORDERED_ACCESS) ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS
                                                             : D3D12_RESOURCE_STATE_COMMON;
    case RenderTextureLayout::SHADER_READ:
        if (stages == RenderBarrierStage::GRAPHICS) return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
        if (stages == RenderBarrierStage::COMPUTE) return D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
        return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    case RenderTextureLayout::COLOR_WRITE: return D3D12_RESOURCE_STATE_RENDER_TARGET;
    case RenderTextureLayout::DEPTH_WRITE: return D3D12_RESOURCE_STATE_DEPTH_WRITE;
    case RenderTextureLayout::DEPTH_READ:
        // Read states may be combined, which lets the texture serve as a read-only depth target
        // and be sampled by shaders at once. A write state could not be joined in this way.
        return D3D12_RESOURCE_STATE_DEPTH_READ | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE |
               D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    case RenderTextureLayout::COPY_SOURCE: return D3D12_RESOURCE_STATE_COPY_SOURCE;
    case RenderTextureLayout::COPY_DEST: return D3D12_RESOURCE_STATE_COPY_DEST;
    case RenderTextureLayout::RESOLVE_SOURCE: return D3D12_RESOURCE_STATE_RESOLVE_SOURCE;
    case RenderTextureLayout::RESOLVE_DEST: return D3D12_RESOURCE_STATE_RESOLVE_DEST;
    default: return D3D12_RESOURCE_STATE_COMMON; // PRESENT is the common state
    }
}

D3D12_SAMPLER_DESC toD3D12(const RenderSamplerDesc& desc) {
    D3D12_SAMPLER_DESC out = {};
    // Anisotropic filtering replaces the separate minification, magnification and mip choices, so
    // those three fields are ignored when it is on.
    if (desc.anisotropyEnabled) {
        out.Filter = D3D12_FILTER_ANISOTROPIC;
    } else {
        // D3D12_FILTER is a bit field in which zero means point sampling throughout. Linear for
        // all three gives 0x10 | 0x4 | 0x1 = 0x15, and the comparison bit below makes that 0x95.
        uint32_t filter = 0;
        if (desc.minFilter == RenderFilter::LINEAR) filter |= 0x10;
        if (desc.magFilter == RenderFilter::LINEAR) filter |= 0x4;
        if (desc.mipmapMode == RenderMipmapMode::LINEAR) filter |= 0x1;
        out.Filter = static_cast<D3D12_FILTER>(filter);
    }
    if (desc.comparisonEnabled) out.Filter = static_cast<D3D12_FILTER>(out.Filter | 0x80);
    // The range starts at 2 because WRAP is 1 and is also the fallback, so 1 and unknown values
    // both end up as WRAP.
    out.AddressU = passThrough(desc.addressU, 2, 5, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    out.AddressV = passThrough(desc.addressV, 2, 5, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    out.AddressW = passThrough(desc.addressW, 2, 5, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    out.MipLODBias = desc.mipLODBias;
    out.MaxAnisotropy = desc.anisotropyEnabled ? desc.maxAnisotropy : 1;
    out.ComparisonFunc = desc.comparisonEnabled ? toD3D12(desc.comparisonFunc) : D3D12_COMPARISON_FUNC_NEVER;
    // The descriptor starts zeroed, so transparent black needs no work and opaque black only sets
    // alpha.
    switch (desc.borderColor) {
    case RenderBorderColor::OPAQUE_BLACK: out.BorderColor[3] = 1.0f; break;
    case RenderBorderColor::OPAQUE_WHITE: out.BorderColor[0] = out.BorderColor[1] = out.BorderColor[2] = out.BorderColor[3] = 1.0f; break;
    default: break; // transparent black
    }
    out.MinLOD = desc.minLOD;
    out.MaxLOD = desc.maxLOD;
    return out;
}

D3D12_BLEND toD3D12(RenderBlend blend) {
    const auto v = static_cast<uint32_t>(blend);
    // The table starts at interface value 1: value 12 reads kBlends[11], BLEND_FACTOR. Zero and
    // values above 17 become ZERO.
    return v >= 1 && v <= std::size(kBlends) ? kBlends[v - 1] : D3D12_BLEND_ZERO;
}

// The interface counts CLEAR from 1; Direct3D 12 from 0.
D3D12_LOGIC_OP toD3D12(RenderLogicOperation op) {
    const auto v = static_cast<uint32_t>(op);
    // Interface value 16 becomes 15, the last Direct3D 12 operation. Value 1 is left to the
    // fallback, which is CLEAR as well.
    return v >= 2 && v <= 16 ? static_cast<D3D12_LOGIC_OP>(v - 1) : D3D12_LOGIC_OP_CLEAR;
}

D3D12_COMPARISON_FUNC toD3D12(RenderComparisonFunction function) {
    // NEVER is 1 in Direct3D 12, so starting at 2 loses nothing: 1 reaches the same result through
    // the fallback. The stencil and blend operations below rely on the same pattern with KEEP and
    // ADD.
    return passThrough(function, 2, 8, D3D12_COMPARISON_FUNC_NEVER);
}

D3D12_STENCIL_OP toD3D12(RenderStencilOp op) { return passThrough(op, 2, 8, D3D12_STENCIL_OP_KEEP); }

D3D12_BLEND_OP toD3D12(RenderBlendOperation op) { return passThrough(op, 2, 5, D3D12_BLEND_OP_ADD); }

// A pipeline state records only the primitive class, so lists and strips share a result; the exact
// topology is set on the command list.
D3D12_PRIMITIVE_TOPOLOGY_TYPE toTopologyType(RenderPrimitiveTopology topology) {
    switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    case RenderPrimitiveTopology::LINE_LIST:
    case RenderPrimitiveTopology::LINE_STRIP: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    case RenderPrimitiveTopology::TRIANGLE_LIST:
    case RenderPrimitiveTopology::TRIANGLE_STRIP:
    case RenderPrimitiveTopology::TRIANGLE_FAN: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    default: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
    }
}

D3D12_DESCRIPTOR_RANGE_TYPE toRangeType(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
    case RenderDescriptorRangeType::SAMPLER: return D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
    // Writable types have to be listed here by name, since a type without a case is treated as a
    // read-only view.
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
    default: return D3D12_DESCRIPTOR_RANGE_TYPE_SRV; // read-only views and acceleration structures
    }
}

D3D12_HEAP_TYPE toHeapType(RenderHeapType type) {
    switch (type) {
    case RenderHeapType::UPLOAD: return D3D12_HEAP_TYPE_UPLOAD;
    case RenderHeapType::READBACK: return D3D12_HEAP_TYPE_READBACK;
    case RenderHeapType::GPU_UPLOAD: return D3D12_HEAP_TYPE_GPU_UPLOAD;
    // An unknown type falls back to GPU-local memory, which the CPU can't map.
    default: return D3D12_HEAP_TYPE_DEFAULT;
    }
}

} // namespace grael
