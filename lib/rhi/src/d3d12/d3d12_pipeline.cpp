/*
 * Builds compute, graphics and ray tracing pipelines from the interface's descriptions. Each
 * constructor translates its description into local Direct3D structures, passes them to a creation
 * call and keeps the resulting object. The structures point at one another and into the caller's
 * description, so all of it has to stay in place until that call returns. A refused description
 * leaves the object pointer null, which isValid() reports. The ray tracing constructor then
 * numbers its programs, and getProgram() looks those numbers up by name.
 */
#include "d3d12/d3d12_pipeline.h"

#include "d3d12/d3d12_convert.h"
#include "d3d12/d3d12_device.h"
#include "d3d12/d3d12_pipeline_layout.h"
#include "d3d12/d3d12_shader.h"
#include "d3d12/d3d12_text.h"

#include <list>
#include <set>

namespace grael {

namespace {

// A null shader becomes an empty bytecode description, which Direct3D reads as a stage that is not
// used; a graphics pipeline without a geometry shader relies on this.
D3D12_SHADER_BYTECODE bytecodeOf(const RenderShader* shader) {
    return shader != nullptr ? static_cast<const D3D12Shader*>(shader)->bytecodeDesc() : D3D12_SHADER_BYTECODE{};
}

ID3D12RootSignature* rootSignatureOf(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const D3D12PipelineLayout*>(layout)->rootSignature : nullptr;
}

// The null check makes setName() harmless on a pipeline whose creation failed. The converted
// string is a temporary that lives until SetName returns, and Direct3D keeps its own copy.
void nameObject(ID3D12Object* object, const std::string& name) {
    if (object != nullptr) object->SetName(toWide(name).c_str());
}

// The order of the initialisers is that of the Direct3D structure: stencil fail, depth fail, pass,
// then the comparison.
D3D12_DEPTH_STENCILOP_DESC toStencilFace(const RenderStencilFace& face) {
    return {toD3D12(face.failOp), toD3D12(face.depthFailOp), toD3D12(face.passOp), toD3D12(face.compareFunction)};
}

} // namespace

D3D12ComputePipeline::D3D12ComputePipeline(D3D12Device* owner, const RenderComputePipelineDesc& desc)
    : D3D12Pipeline(owner, RenderPipelineType::COMPUTE) {
    D3D12_COMPUTE_PIPELINE_STATE_DESC state = {};
    state.pRootSignature = rootSignatureOf(desc.pipelineLayout);
    state.CS = bytecodeOf(desc.computeShader);
    if (FAILED(device->d3d->CreateComputePipelineState(&state, IID_PPV_ARGS(&d3d)))) d3d = nullptr;
}

D3D12ComputePipeline::~D3D12ComputePipeline() { releaseInterface(d3d); }

void D3D12ComputePipeline::setName(const std::string& name) const { nameObject(d3d, name); }

D3D12GraphicsPipeline::D3D12GraphicsPipeline(D3D12Device* owner, const RenderGraphicsPipelineDesc& desc)
    : D3D12Pipeline(owner, RenderPipelineType::GRAPHICS) {
    // Copied before anything can fail, and searched again below to classify the input elements.
    inputSlots.assign(desc.inputSlots, desc.inputSlots + desc.inputSlotsCount);
    const auto topologyValue = static_cast<uint32_t>(desc.primitiveTopology);
    topology = topologyValue >= 1 && topologyValue <= 5 ? topologyValue : 0;
    stencilReference = desc.stencilReference;
    // Direct3D numbers its cull modes 1 (none), 2 (front) and 3 (back), and the value is cast
    // straight to that type below. The early return leaves d3d null, so isValid() is false.
    const auto cull = static_cast<uint32_t>(desc.cullMode);
    if (cull < 1 || cull > 3) return; // no pipeline state for an unknown cull mode

    D3D12_GRAPHICS_PIPELINE_STATE_DESC state = {};
    state.pRootSignature = rootSignatureOf(desc.pipelineLayout);
    state.VS = bytecodeOf(desc.vertexShader);
    state.GS = bytecodeOf(desc.geometryShader);
    state.PS = bytecodeOf(desc.pixelShader);
    // The structure starts zeroed, and a zero mask would discard every sample, so all bits are set
    // explicitly.
    state.SampleMask = 0xFFFFFFFFu;
    state.SampleDesc = {desc.multisampling.sampleCount, 0};
    state.PrimitiveTopologyType = toTopologyType(desc.primitiveTopology);
    // The restart index is part of the pipeline state. Other topologies keep the zeroed field,
    // which means that strip cutting is disabled.
    if (desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
        desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP) {
        state.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF;
    }

    D3D12_RASTERIZER_DESC& raster = state.RasterizerState;
    raster.FillMode = D3D12_FILL_MODE_SOLID;
    raster.CullMode = D3D12_CULL_MODE(cull);
    raster.FrontCounterClockwise = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE;
    raster.DepthBias = desc.depthBias;
    raster.DepthBiasClamp = desc.depthBiasClamp;
    raster.SlopeScaledDepthBias = desc.slopeScaledDepthBias;
    raster.DepthClipEnable = desc.depthClipEnabled;

    D3D12_DEPTH_STENCIL_DESC& depth = state.DepthStencilState;
    depth.DepthEnable = desc.depthEnabled;
    depth.DepthWriteMask = desc.depthWriteEnabled ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
    depth.DepthFunc = toD3D12(desc.depthFunction);
    depth.StencilEnable = desc.stencilEnabled;
    // Direct3D's masks are eight bits wide, so only the low byte survives: 0x1FF becomes 0xFF.
    depth.StencilReadMask = UINT8(desc.stencilReadMask);
    depth.StencilWriteMask = UINT8(desc.stencilWriteMask);
    depth.FrontFace = toStencilFace(desc.stencilFrontFace);
    depth.BackFace = toStencilFace(desc.stencilBackFace);

    D3D12_BLEND_DESC& blend = state.BlendState;
    blend.AlphaToCoverageEnable = desc.alphaToCoverageEnabled;
    blend.IndependentBlendEnable = FALSE; // the first target's blending governs all
    // The format and blend arrays of the Direct3D structure hold eight entries, so a count of 9 is
    // cut to 8 and the loop stays within them.
    state.NumRenderTargets = std::min<uint32_t>(desc.renderTargetCount, 8);
    for (uint32_t i = 0; i < state.NumRenderTargets; i++) {
        state.RTVFormats[i] = toDXGI(desc.renderTargetFormat[i]);
        const RenderBlendDesc& b = desc.renderTargetBlend[i];
        D3D12_RENDER_TARGET_BLEND_DESC& t = blend.RenderTarget[i];
        t.BlendEnable = b.blendEnabled;
        t.LogicOpEnable = desc.logicOpEnabled;
        t.SrcBlend = toD3D12(b.srcBlend);
        t.DestBlend = toD3D12(b.dstBlend);
        t.BlendOp = toD3D12(b.blendOp);
        t.SrcBlendAlpha = toD3D12(b.srcBlendAlpha);
        t.DestBlendAlpha = toD3D12(b.dstBlendAlpha);
        t.BlendOpAlpha = toD3D12(b.blendOpAlpha);
        t.LogicOp = toD3D12(desc.logicOp);
        t.RenderTargetWriteMask = b.renderTargetWriteMask;
    }
    state.DSVFormat = toDepthViewFormat(toDXGI(desc.depthTargetFormat));

    std::vector<D3D12_INPUT_ELEMENT_DESC> elements(desc.inputElementsCount);
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& e = desc.inputElements[i];
        // The classification belongs to the slot, while Direct3D wants it on each element, so the
        // element's slot is searched for. The first slot with a matching index decides; an element
        // without one stays per vertex.
        bool perInstance = false;
        for (const RenderInputSlot& slot : inputSlots) {
            if (slot.index == e.slotIndex) {
                perInstance = slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA;
                break;
            }
        }
        // The semantic name is borrowed from the description, not copied. The last field is the
        // step rate: 1 advances the data with each instance, and Direct3D requires 0 for
        // per-vertex data.
        elements[i] = {e.semanticName,
                       e.semanticIndex,
                       toDXGI(e.format),
                       e.slotIndex,
                       e.alignedByteOffset,
                       perInstance ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA
                                   : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
                       perInstance ? 1u : 0u};
    }
    // A pipeline without input elements, such as one whose vertex shader makes its vertices from
    // the vertex index, gets a null pointer and a count of 0.
    state.InputLayout = {elements.empty() ? nullptr : elements.data(), UINT(elements.size())};

    if (FAILED(device->d3d->CreateGraphicsPipelineState(&state, IID_PPV_ARGS(&d3d)))) d3d = nullptr;
}

D3D12GraphicsPipeline::~D3D12GraphicsPipeline() { releaseInterface(d3d); }

void D3D12GraphicsPipeline::setName(const std::string& name) const { nameObject(d3d, name); }

// Collects libraries, hit groups, configurations and root signatures as subobjects, then creates a
// state object or extends the previous one. Libraries come before hit groups because the hit
// groups strike the functions they use off the set of names that the libraries filled. What
// remains in that set becomes the programs.
D3D12RaytracingPipeline::D3D12RaytracingPipeline(D3D12Device* owner, const RenderRaytracingPipelineDesc& desc,
                                                 const RenderPipeline* previousPipeline)
    : D3D12Pipeline(owner, RenderPipelineType::RAYTRACING),
      pipelineLayout(static_cast<const D3D12PipelineLayout*>(desc.pipelineLayout)) {
    // Names stay alive until the state object is made; a list never moves its elements.
    std::list<std::wstring> names;
    auto wide = [&](const char* text) -> LPCWSTR {
        if (text == nullptr) return nullptr;
        return names.emplace_back(toWide(text)).c_str();
    };
    std::set<std::wstring> exportNames;
    // The 8 covers the fixed subobjects added after the hit groups: the shader configuration and
    // its association, the local signature and its association, the two empty signatures, and the
    // two configurations at the end. The associations hold pointers to elements of this vector, so
    // it is sized once and must not grow; another subobject needs a larger number here.
    std::vector<D3D12_STATE_SUBOBJECT> subobjects(desc.librariesCount + desc.hitGroupsCount + 8);
    size_t next = 0;

    // Sized up front, because the library descriptions keep pointers into the inner vectors, and
    // the subobjects keep pointers into the library array.
    std::vector<std::vector<D3D12_EXPORT_DESC>> exports(desc.librariesCount);
    std::vector<D3D12_DXIL_LIBRARY_DESC> libraries(desc.librariesCount);
    std::vector<LPCWSTR> symbolExports;
    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            // Without an export name the function keeps its own. With one it is renamed: import
            // "main" and export "Shadow" make it known as "Shadow", so several libraries can each
            // contain a "main".
            LPCWSTR exportName = wide(symbol.exportName != nullptr ? symbol.exportName : symbol.importName);
            exports[l].push_back({exportName, wide(symbol.importName), D3D12_EXPORT_FLAG_NONE});
            exportNames.insert(exportName);
            // Unlike exportNames, this list keeps the functions that hit groups use, since they
            // need the local root signature too.
            symbolExports.push_back(exportName);
        }
        libraries[l].DXILLibrary = bytecodeOf(library.shader);
        libraries[l].NumExports = UINT(exports[l].size());
        libraries[l].pExports = exports[l].data();
        subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &libraries[l]};
    }

    std::vector<D3D12_HIT_GROUP_DESC> hitGroups(desc.hitGroupsCount);
    for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
        const RenderRaytracingPipelineHitGroup& group = desc.hitGroups[h];
        // Absent shaders stay null, as wide() passes null through; Direct3D takes that as a hit
        // group without that stage.
        hitGroups[h] = {wide(group.hitGroupName), D3D12_HIT_GROUP_TYPE_TRIANGLES, wide(group.anyHitName),
                        wide(group.closestHitName), wide(group.intersectionName)};
        exportNames.insert(hitGroups[h].HitGroupExport);
        // Functions a hit group uses get no program of their own.
        for (LPCWSTR used : {hitGroups[h].ClosestHitShaderImport, hitGroups[h].AnyHitShaderImport,
                             hitGroups[h].IntersectionShaderImport}) {
            // With exports RayGen, Miss and Closest, and a group Hit that uses Closest, the set
            // ends as Hit, Miss and RayGen.
            if (used != nullptr) exportNames.erase(used);
        }
        subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &hitGroups[h]};
    }

    D3D12_RAYTRACING_SHADER_CONFIG shaderConfig = {desc.maxPayloadSize, desc.maxAttributeSize};
    // The association must point at the subobject inside the array, not at the configuration
    // structure it describes.
    D3D12_STATE_SUBOBJECT* shaderConfigObject = &subobjects[next];
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig};
    std::vector<LPCWSTR> programNames;
    // These pointers lead into the set's own strings, so the set must not change until the state
    // object exists.
    for (const std::wstring& name : exportNames) programNames.push_back(name.c_str());
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION shaderConfigAssociation = {shaderConfigObject, UINT(programNames.size()),
                                                                     programNames.data()};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &shaderConfigAssociation};

    D3D12_LOCAL_ROOT_SIGNATURE localSignature = {rootSignatureOf(desc.pipelineLayout)};
    D3D12_STATE_SUBOBJECT* localObject = &subobjects[next];
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &localSignature};
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION localAssociation = {localObject, UINT(symbolExports.size()),
                                                              symbolExports.data()};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &localAssociation};

    D3D12_GLOBAL_ROOT_SIGNATURE emptyGlobal = {rootSignatureOf(device->emptyGlobalPipelineLayout.get())};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &emptyGlobal};
    // No association names exports for this signature, so it serves as the default for those
    // without an explicit one.
    D3D12_LOCAL_ROOT_SIGNATURE emptyLocal = {rootSignatureOf(device->emptyLocalPipelineLayout.get())};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &emptyLocal};

    // Direct3D extends a state object only if it was created with this flag, so a pipeline that is
    // to serve as a previousPipeline needs stateUpdateEnabled itself.
    D3D12_STATE_OBJECT_CONFIG objectConfig = {desc.stateUpdateEnabled ? D3D12_STATE_OBJECT_FLAG_ALLOW_STATE_OBJECT_ADDITIONS
                                                                      : D3D12_STATE_OBJECT_FLAG_NONE};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG, &objectConfig};
    D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig = {desc.maxRecursionDepth};
    subobjects[next++] = {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig};

    D3D12_STATE_OBJECT_DESC objectDesc = {D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, UINT(next), subobjects.data()};
    const auto* previous = static_cast<const D3D12RaytracingPipeline*>(previousPipeline);
    HRESULT res;
    // Both conditions are needed: with updates disabled, a previous pipeline is ignored and the
    // state object is built from this description alone.
    if (previous != nullptr && desc.stateUpdateEnabled) {
        res = device->d3d->AddToStateObject(&objectDesc, previous->stateObject, IID_PPV_ARGS(&stateObject));
        if (FAILED(res)) reportFailure("AddToStateObject", res);
    } else {
        res = device->d3d->CreateStateObject(&objectDesc, IID_PPV_ARGS(&stateObject));
        if (FAILED(res)) reportFailure("CreateStateObject", res);
    }
    if (FAILED(res)) {
        stateObject = nullptr;
        return;
    }
    res = stateObject->QueryInterface(IID_PPV_ARGS(&stateObjectProperties));
    if (FAILED(res)) {
        reportFailure("QueryInterface", res);
        stateObjectProperties = nullptr;
        return;
    }
    programShaderIdentifiers.reserve(exportNames.size());
    // The set is sorted, so numbers follow the order of the names and not of the description: Hit,
    // Miss and RayGen become 0, 1 and 2. Each number indexes programShaderIdentifiers. The
    // identifiers are pointers to memory of the state object, and are valid only while it lives.
    for (const std::wstring& name : exportNames) {
        nameProgramMap[toUtf8(name.c_str())] = uint32_t(programShaderIdentifiers.size());
        programShaderIdentifiers.push_back(stateObjectProperties->GetShaderIdentifier(name.c_str()));
    }
}

D3D12RaytracingPipeline::~D3D12RaytracingPipeline() {
    releaseInterface(stateObjectProperties);
    releaseInterface(stateObject);
}

void D3D12RaytracingPipeline::setName(const std::string& name) const { nameObject(stateObject, name); }

// Names are matched as UTF-8, the form in which the constructor stored them. A name without a
// program, such as a function that a hit group took over, gives 0.
RenderPipelineProgram D3D12RaytracingPipeline::getProgram(const std::string& name) const {
    const auto it = nameProgramMap.find(name);
    return {it != nameProgramMap.end() ? it->second : 0};
}

} // namespace grael
