/*
 * Declares the pipeline classes, which share a base that records the device and the kind of
 * pipeline. Each derived class owns the Direct3D object its constructor made and releases it when
 * destroyed. Beside it sit values that the Direct3D object does not hand back, such as the
 * topology and the program numbers. Check isValid() after construction, because a failed creation
 * shows only as a null object.
 */
#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace grael {

class D3D12Device;
class D3D12PipelineLayout;

class D3D12Pipeline : public RenderPipeline {
public:
    D3D12Pipeline(D3D12Device* device, RenderPipelineType type) : device(device), type(type) {}

    // Only ray tracing pipelines have named programs; for the others every name gives 0.
    RenderPipelineProgram getProgram(const std::string&) const override { return {0}; }

    D3D12Device* device = nullptr;
    RenderPipelineType type = RenderPipelineType::UNKNOWN;
};

class D3D12ComputePipeline : public D3D12Pipeline {
public:
    D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDesc& desc);
    ~D3D12ComputePipeline() override;

    void setName(const std::string& name) const override;
    // A pipeline whose creation failed has no pipeline state and is never bound.
    bool isValid() const override { return d3d != nullptr; }

    ID3D12PipelineState* d3d = nullptr;
};

class D3D12GraphicsPipeline : public D3D12Pipeline {
public:
    D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDesc& desc);
    ~D3D12GraphicsPipeline() override;

    void setName(const std::string& name) const override;
    bool isValid() const override { return d3d != nullptr; }

    ID3D12PipelineState* d3d = nullptr;
    // A copy, so it does not depend on the caller's array after construction.
    std::vector<RenderInputSlot> inputSlots;
    // The D3D_PRIMITIVE_TOPOLOGY to draw with: the interface's values 1 to 5 are Direct3D
    // 12's; a triangle fan has none (0).
    uint32_t topology = 0;
    uint32_t stencilReference = 0;
};

class D3D12RaytracingPipeline : public D3D12Pipeline {
public:
    D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDesc& desc,
                            const RenderPipeline* previousPipeline);
    ~D3D12RaytracingPipeline() override;

    void setName(const std::string& name) const override;
    RenderPipelineProgram getProgram(const std::string& name) const override;
    bool isValid() const override { return stateObject != nullptr; }

    ID3D12StateObject* stateObject = nullptr;
    ID3D12StateObjectProperties* stateObjectProperties = nullptr;
    // Indexed by the numbers in nameProgramMap. The pointers belong to the state object, so they
    // must not be used after the pipeline is destroyed.
    std::vector<const void*> programShaderIdentifiers;
    std::unordered_map<std::string, uint32_t> nameProgramMap;
    // Borrowed from the description and not released by the destructor.
    const D3D12PipelineLayout* pipelineLayout = nullptr;
};

} // namespace grael
