/*
 * Turns a layout description into a root signature and records which root parameter each part
 * landed in. The constructor gathers parameters, ranges and static samplers in scratch arrays,
 * serialises them and creates the signature from the resulting blob. A parameter's position in the
 * array is its root index, so the order in which they are appended is a contract with the code
 * that binds them. If either Direct3D step fails, rootSignature stays null while the recorded
 * indices remain filled.
 */
#include "d3d12/d3d12_pipeline_layout.h"

#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_interface.h"
#include "d3d12/d3d12_sampler.h"

namespace grael {

namespace {

// These types are never defined; they serve only as tags for scratch(). View and sampler ranges
// have the same element type, and without separate tags both would name the same array.
struct RootParameterScratch;
struct StaticSamplerScratch;
struct ViewRangeScratch;
struct SamplerRangeScratch;

// Static samplers offer only a few fixed border colours, so any colour not listed here becomes
// transparent black.
D3D12_STATIC_BORDER_COLOR toStaticBorder(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::OPAQUE_WHITE: return D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE;
    case RenderBorderColor::OPAQUE_BLACK: return D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK;
    default: return D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
    }
}

D3D12_SHADER_VISIBILITY toVisibility(RenderShaderVisibility visibility) {
    switch (visibility) {
    case RenderShaderVisibility::VERTEX: return D3D12_SHADER_VISIBILITY_VERTEX;
    case RenderShaderVisibility::GEOMETRY: return D3D12_SHADER_VISIBILITY_GEOMETRY;
    case RenderShaderVisibility::PIXEL: return D3D12_SHADER_VISIBILITY_PIXEL;
    default: return D3D12_SHADER_VISIBILITY_ALL;
    }
}

// Stores the pointer without copying the ranges, so they must not move before the root signature
// is serialised.
D3D12_ROOT_PARAMETER table(const D3D12_DESCRIPTOR_RANGE* ranges, size_t count) {
    D3D12_ROOT_PARAMETER p = {};
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    p.DescriptorTable = {UINT(count), ranges};
    p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    return p;
}

} // namespace

D3D12PipelineLayout::D3D12PipelineLayout(D3D12Device* owner, const RenderPipelineLayoutDesc& desc) : device(owner) {
    auto& parameters = scratch<D3D12_ROOT_PARAMETER, RootParameterScratch>();
    auto& staticSamplers = scratch<D3D12_STATIC_SAMPLER_DESC, StaticSamplerScratch>();
    auto& viewRanges = scratch<D3D12_DESCRIPTOR_RANGE, ViewRangeScratch>();
    auto& samplerRanges = scratch<D3D12_DESCRIPTOR_RANGE, SamplerRangeScratch>();
    setCount = desc.descriptorSetDescsCount;

    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        D3D12_ROOT_PARAMETER p = {};
        p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
        // Direct3D counts root constants in 32-bit values, so the byte size is rounded up: 12
        // bytes give 3 values and 13 give 4. Since these parameters come first, range i is root
        // parameter i.
        p.Constants = {range.binding, range.set, (range.size + 3) / 4};
        p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        parameters.push_back(p);
        pushConstantRanges.push_back(range);
    }

    // The tables point into the two range arrays, so those are sized once, before any table.
    size_t viewTotal = 0, samplerTotal = 0;
    // This pass must skip the same ranges as the one below. If it counted too few, a later
    // push_back could move an array and leave the earlier tables pointing at freed memory.
    for (uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
        const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[s];
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            const RenderDescriptorRange& range = set.descriptorRanges[r];
            if (range.immutableSampler != nullptr) continue;
            (range.type == RenderDescriptorRangeType::SAMPLER ? samplerTotal : viewTotal)++;
        }
    }
    viewRanges.reserve(viewTotal);
    samplerRanges.reserve(samplerTotal);

    for (uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
        const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[s];
        // Remembers where this set's ranges begin, as all sets share the two arrays and each table
        // covers just its own slice.
        const size_t firstView = viewRanges.size(), firstSampler = samplerRanges.size();
        // Views and samplers live in separate heaps, so each kind has its own offset, starting
        // from 0 in every set. For a set of 2 textures, 3 immutable samplers and 1 buffer, the
        // textures start at view offset 0 and the buffer at 5.
        uint32_t viewOffset = 0, samplerOffset = 0;
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            const RenderDescriptorRange& range = set.descriptorRanges[r];
            if (range.immutableSampler != nullptr) {
                // The set keeps view slots for these, so later view ranges start past them.
                for (uint32_t k = 0; k < range.count; k++) {
                    const auto* sampler = static_cast<const D3D12Sampler*>(range.immutableSampler[k]);
                    const D3D12_SAMPLER_DESC& sd = sampler->samplerDesc;
                    D3D12_STATIC_SAMPLER_DESC st = {};
                    st.Filter = sd.Filter;
                    st.AddressU = sd.AddressU;
                    st.AddressV = sd.AddressV;
                    st.AddressW = sd.AddressW;
                    st.MipLODBias = sd.MipLODBias;
                    st.MaxAnisotropy = sd.MaxAnisotropy;
                    st.ComparisonFunc = sd.ComparisonFunc;
                    st.BorderColor = toStaticBorder(sampler->borderColor);
                    st.MinLOD = sd.MinLOD;
                    st.MaxLOD = sd.MaxLOD;
                    st.ShaderRegister = range.binding;
                    // The set's index serves as the register space, so sets can reuse binding
                    // numbers without clashing.
                    st.RegisterSpace = s;
                    st.ShaderVisibility = toVisibility(sampler->shaderVisibility);
                    staticSamplers.push_back(st);
                }
                viewOffset += range.count;
                continue;
            }
            const bool isSampler = range.type == RenderDescriptorRangeType::SAMPLER;
            const bool boundless = set.lastRangeIsBoundless && r + 1 == set.descriptorRangesCount;
            D3D12_DESCRIPTOR_RANGE out = {};
            out.RangeType = toRangeType(range.type);
            // Direct3D reads 0xFFFFFFFF as an unbounded range. Only the last range of a set can be
            // one, as nothing could be placed after it.
            out.NumDescriptors = boundless ? 0xFFFFFFFFu : range.count;
            out.BaseShaderRegister = range.binding;
            out.RegisterSpace = s;
            // A reference, so that the addition below advances the counter of the right kind.
            uint32_t& offset = isSampler ? samplerOffset : viewOffset;
            out.OffsetInDescriptorsFromTableStart = offset;
            offset += range.count;
            (isSampler ? samplerRanges : viewRanges).push_back(out);
        }
        // The index is taken before the table is appended, so it is the place the table will get.
        // With one push constant range, set 0 with views only and set 1 with both kinds, the view
        // indices are 1 and 2, the sampler indices 2 and 3, and rootCount is 4 if no root
        // descriptors follow.
        setViewRootIndices.push_back(uint32_t(parameters.size()));
        if (viewRanges.size() > firstView) {
            parameters.push_back(table(viewRanges.data() + firstView, viewRanges.size() - firstView));
        }
        setSamplerRootIndices.push_back(uint32_t(parameters.size()));
        // Direct3D does not allow samplers and views in one table, hence the second table for the
        // same set.
        if (samplerRanges.size() > firstSampler) {
            parameters.push_back(table(samplerRanges.data() + firstSampler, samplerRanges.size() - firstSampler));
        }
    }

    for (uint32_t i = 0; i < desc.rootDescriptorDescsCount; i++) {
        const RenderRootDescriptorDesc& root = desc.rootDescriptorDescs[i];
        // The type is kept with the index because Direct3D has a separate binding call for each
        // kind of root descriptor.
        rootDescriptorRootIndicesAndTypes.emplace_back(uint32_t(parameters.size()), root.type);
        D3D12_ROOT_PARAMETER p = {};
        switch (root.type) {
        case RenderRootDescriptorType::SHADER_RESOURCE: p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV; break;
        case RenderRootDescriptorType::UNORDERED_ACCESS: p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV; break;
        default: p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV; break;
        }
        p.Descriptor = {root.shaderRegister, root.registerSpace};
        p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        parameters.push_back(p);
    }
    rootCount = uint32_t(parameters.size());

    D3D12_VERSIONED_ROOT_SIGNATURE_DESC versioned = {};
    // Version 1.0 takes the plain parameter and range structures filled above; version 1.1 uses
    // others that carry flags.
    versioned.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
    D3D12_ROOT_SIGNATURE_DESC& rs = versioned.Desc_1_0;
    rs.NumParameters = UINT(parameters.size());
    rs.pParameters = parameters.empty() ? nullptr : parameters.data();
    rs.NumStaticSamplers = UINT(staticSamplers.size());
    rs.pStaticSamplers = staticSamplers.empty() ? nullptr : staticSamplers.data();
    if (desc.isLocal) rs.Flags |= D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE;
    if (desc.allowInputLayout) rs.Flags |= D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;

    ID3DBlob* blob = nullptr;
    ID3DBlob* errors = nullptr;
    HRESULT res = device->renderInterface->entryPoints.serializeVersionedRootSignature(&versioned, &blob, &errors);
    if (FAILED(res)) {
        // The serialiser's text can be longer than a log line holds.
        if (errors != nullptr) std::fprintf(stderr, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
        releaseInterface(errors);
        releaseInterface(blob);
        return;
    }
    // The serialiser may return messages even when it succeeds, so this blob is released on both
    // paths.
    releaseInterface(errors);
    // The serialised blob is needed only for this call and is released right after it, whatever
    // the result.
    res = device->d3d->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                           IID_PPV_ARGS(&rootSignature));
    blob->Release();
    if (FAILED(res)) {
        reportFailure("CreateRootSignature", res);
        rootSignature = nullptr;
    }
}

D3D12PipelineLayout::~D3D12PipelineLayout() { releaseInterface(rootSignature); }

} // namespace grael
