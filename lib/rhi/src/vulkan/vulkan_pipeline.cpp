/*
 * Turns pipeline descriptions into Vulkan pipelines for compute, graphics and ray tracing. Each
 * constructor translates its description into create-info structs held in locals and scratch
 * vectors, then makes one create call against the device's shared pipeline cache. Bad values and
 * failed calls are logged and end the constructor without a pipeline, and no exception is thrown
 * for them, so whoever creates one has to test vk. The create infos hold raw pointers into the
 * vectors, so a vector must not reallocate between being pointed at and the create call.
 */
#include "vulkan/vulkan_pipeline.h"

#include "platform/log.h"
#include "vulkan/vulkan_convert.h"
#include "vulkan/vulkan_device.h"
#include "vulkan/vulkan_pipeline_layout.h"
#include "vulkan/vulkan_render_pass.h"
#include "vulkan/vulkan_shader.h"

#include <algorithm>
#include <shared_mutex>
#include <unordered_map>

namespace grael {

namespace {

// These tags are declared but need no definition, as they serve only as template arguments. Each
// one selects its own instantiation of scratch, which keeps buffers with the same element type
// apart.
struct SpecEntryScratch;
struct SpecDataScratch;
struct StageScratch;
struct BindingScratch;
struct AttributeScratch;
struct LocationScratch;
struct BlendScratch;
struct FormatScratch;
struct GroupScratch;
struct SpecInfoScratch;

// Fills the map entries and data of one specialisation; returns null without constants.
const VkSpecializationInfo* specialisation(const RenderSpecConstant* constants, uint32_t count,
                                           std::vector<VkSpecializationMapEntry>& entries, std::vector<uint32_t>& data,
                                           VkSpecializationInfo& info) {
    // A null result is valid for pSpecializationInfo and means that the shader keeps its default
    // constants.
    if (count == 0) return nullptr;
    // Several specialisations may share the two vectors, which grow in step, so one start index
    // serves both. The caller must have reserved room for all of them, as a reallocation would
    // leave earlier infos pointing at freed memory.
    const size_t first = entries.size();
    for (uint32_t i = 0; i < count; i++) {
        // Offsets count from this block's own pData, not from the start of the vector. With 3
        // constants already stored and 2 to add, first is 3, the new entries get offsets 0 and 4,
        // pData points at data[3] and dataSize is 8.
        entries.push_back({constants[i].index, 4 * i, 4});
        data.push_back(constants[i].value);
    }
    info.mapEntryCount = count;
    info.pMapEntries = entries.data() + first;
    info.dataSize = 4 * count;
    info.pData = data.data() + first;
    return &info;
}

// Accepts null and gives a null handle, so callers can test for a missing layout and a layout
// without a handle in one comparison.
VkPipelineLayout layoutOf(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const VulkanPipelineLayout*>(layout)->vk : VK_NULL_HANDLE;
}

} // namespace

// Maps the 16 steps from -8 to 7 linearly onto the device's coordinate range, so -8 gives rangeMin
// and 7 gives rangeMax. With a range of 0 to 0.9375, offset 0 becomes 8 * 0.9375 / 15 = 0.5, the
// pixel centre.
float sampleLocationCoordinate(int8_t offset, float rangeMin, float rangeMax) {
    return float(offset + 8) * (rangeMax - rangeMin) / 15.0f + rangeMin;
}

// Uses the device handle, so the device must outlive its pipelines. The null test covers
// constructors that returned early.
VulkanPipeline::~VulkanPipeline() {
    if (vk != VK_NULL_HANDLE) vkDestroyPipeline(device->device, vk, nullptr);
}

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* dev, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(dev, RenderPipelineType::COMPUTE) {
    const auto* shader = static_cast<const VulkanShader*>(desc.computeShader);
    // Checked before anything is built, because both handles are required by the create call. The
    // null test on shader has to stand first, as the next one dereferences it.
    if (shader == nullptr || shader->vk == VK_NULL_HANDLE || layoutOf(desc.pipelineLayout) == VK_NULL_HANDLE) {
        platform::log_error("RenderComputePipelineDesc: the shader or the layout is missing.");
        return;
    }
    auto& entries = scratch<VkSpecializationMapEntry, SpecEntryScratch>();
    auto& data = scratch<uint32_t, SpecDataScratch>();
    // Reserving the exact count keeps the pointers that specialisation stores valid while it
    // appends.
    entries.reserve(desc.specConstantsCount);
    data.reserve(desc.specConstantsCount);
    VkSpecializationInfo specInfo = {};
    VkComputePipelineCreateInfo info = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = shader->vk;
    // Points into the shader's own string, so the shader must stay alive until the create call
    // returns.
    info.stage.pName = shader->entryPointName.c_str();
    info.stage.pSpecializationInfo =
        specialisation(desc.specConstants, desc.specConstantsCount, entries, data, specInfo);
    info.layout = layoutOf(desc.pipelineLayout);
    // Shared, so several threads can create pipelines at the same time, while code that takes the
    // mutex exclusively has to wait. It is held until the constructor ends.
    std::shared_lock cacheLock(device->pipelineCacheMutex);
    const VkResult res = vkCreateComputePipelines(device->device, device->pipelineCache, 1, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateComputePipelines", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* dev, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(dev, RenderPipelineType::GRAPHICS) {
    auto refuse = [](const char* what, uint32_t value) { reportInvalidValue(what, value); };
    // Comes first because this count bounds the loops over renderTargetBlend and
    // renderTargetFormat further down.
    if (desc.renderTargetCount > 8) {
        refuse("RenderGraphicsPipelineDesc::renderTargetCount", desc.renderTargetCount);
        return;
    }

    auto& entries = scratch<VkSpecializationMapEntry, SpecEntryScratch>();
    auto& data = scratch<uint32_t, SpecDataScratch>();
    entries.reserve(desc.specConstantsCount);
    data.reserve(desc.specConstantsCount);
    VkSpecializationInfo specInfo = {};
    // One set of constants serves all stages. Vulkan ignores a map entry whose ID a shader does
    // not declare, so a constant used only by the pixel shader does no harm in the vertex stage.
    const VkSpecializationInfo* spec =
        specialisation(desc.specConstants, desc.specConstantsCount, entries, data, specInfo);

    auto& stages = scratch<VkPipelineShaderStageCreateInfo, StageScratch>();
    const std::pair<const RenderShader*, VkShaderStageFlagBits> shaders[] = {
        {desc.vertexShader, VK_SHADER_STAGE_VERTEX_BIT},
        {desc.geometryShader, VK_SHADER_STAGE_GEOMETRY_BIT},
        {desc.pixelShader, VK_SHADER_STAGE_FRAGMENT_BIT}};
    for (const auto& [s, stage] : shaders) {
        // A null shader leaves its stage out, so a depth-only pipeline can come without a pixel
        // shader.
        if (s == nullptr) continue;
        const auto* shader = static_cast<const VulkanShader*>(s);
        VkPipelineShaderStageCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        info.stage = stage;
        info.module = shader->vk;
        info.pName = shader->entryPointName.c_str();
        info.pSpecializationInfo = spec;
        stages.push_back(info);
    }

    auto& bindings = scratch<VkVertexInputBindingDescription, BindingScratch>();
    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const auto& slot = desc.inputSlots[i];
        VkVertexInputRate rate;
        if (!toVk(slot.classification, &rate)) {
            refuse("RenderInputSlot::classification", uint32_t(slot.classification));
            return;
        }
        bindings.push_back({slot.index, slot.stride, rate});
    }
    auto& attributes = scratch<VkVertexInputAttributeDescription, AttributeScratch>();
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const auto& e = desc.inputElements[i];
        const VkFormat format = toVk(e.format);
        if (format == VK_FORMAT_UNDEFINED) {
            refuse("RenderInputElement::format", uint32_t(e.format));
            return;
        }
        attributes.push_back({e.location, e.slotIndex, format, e.alignedByteOffset});
    }
    // The pointers are taken only now, after both vectors have stopped growing.
    VkPipelineVertexInputStateCreateInfo vertexInput = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    vertexInput.pVertexBindingDescriptions = bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly = {
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    if (!toVk(desc.primitiveTopology, &inputAssembly.topology)) {
        {
            refuse("RenderGraphicsPipelineDesc::primitiveTopology", uint32_t(desc.primitiveTopology));
            return;
        }
    }
    // With restart on, an index with all bits set (0xFFFF for 16-bit indices) ends the current
    // strip and begins a new one. Lists leave it off, so there that value is an ordinary index.
    inputAssembly.primitiveRestartEnable = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                                           desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;

    VkPipelineViewportStateCreateInfo viewport = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // One viewport and scissor per colour target, or a single one for depth only: 3 targets give
    // 3, and no colour target with a depth format gives 1. Only the counts are fixed here, as the
    // rectangles are dynamic state.
    const uint32_t viewportCount = desc.renderTargetCount > 0                        ? desc.renderTargetCount
                                   : desc.depthTargetFormat != RenderFormat::UNKNOWN ? 1u
                                                                                     : 0u;
    viewport.viewportCount = viewportCount;
    viewport.scissorCount = viewportCount;

    VkPipelineRasterizationStateCreateInfo raster = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // The sense is inverted because Vulkan, with clamping enabled, stops clipping against the near
    // and far planes and clamps the depth instead.
    raster.depthClampEnable = !desc.depthClipEnabled;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    if (!toVk(desc.cullMode, &raster.cullMode)) {
        refuse("RenderGraphicsPipelineDesc::cullMode", uint32_t(desc.cullMode));
        return;
    }
    raster.frontFace = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                                            : VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    // With dynamic bias the three factors stay zero, since Vulkan ignores them here and takes the
    // values recorded in the command buffer. Otherwise bias is switched on only if at least one
    // value is non-zero.
    if (desc.dynamicDepthBiasEnabled) {
        raster.depthBiasEnable = VK_TRUE;
    } else if (desc.depthBias != 0 || desc.depthBiasClamp != 0.0f || desc.slopeScaledDepthBias != 0.0f) {
        raster.depthBiasEnable = VK_TRUE;
        raster.depthBiasConstantFactor = float(desc.depthBias);
        raster.depthBiasClamp = desc.depthBiasClamp;
        raster.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
    }

    const auto& ms = desc.multisampling;
    const uint32_t samples = ms.sampleCount;
    // A sample count must be a single bit from 1 to 64. A power of two shares no bit with the
    // number below it: 4 & 3 is 0 and passes, 6 & 5 is 4 and is refused. Zero would pass that
    // test, hence its own check.
    if (samples == 0 || samples > 64 || (samples & (samples - 1)) != 0) {
        {
            refuse("RenderGraphicsPipelineDesc::multisampling.sampleCount", samples);
            return;
        }
    }
    VkPipelineMultisampleStateCreateInfo multisample = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // The cast works because each Vulkan sample count flag has the value of the count itself, such
    // as 4 for four samples.
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(samples);
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    VkPipelineSampleLocationsStateCreateInfoEXT locationsInfo = {
        VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT};
    auto& locations = scratch<VkSampleLocationEXT, LocationScratch>();
    if (ms.sampleLocationsEnabled) {
        // The struct chained below belongs to an extension, so it may be passed only where the
        // device supports it.
        if (!device->capabilities.sampleLocations) {
            platform::log_error("RenderGraphicsPipelineDesc: custom sample locations are not supported.");
            return;
        }
        const float* range = device->sampleLocationProperties.sampleLocationCoordinateRange;
        for (uint32_t i = 0; i < samples && i < 16; i++) {
            locations.push_back({sampleLocationCoordinate(ms.sampleLocations[i].x, range[0], range[1]),
                                 sampleLocationCoordinate(ms.sampleLocations[i].y, range[0], range[1])});
        }
        locationsInfo.sampleLocationsEnable = VK_TRUE;
        locationsInfo.sampleLocationsInfo.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
        locationsInfo.sampleLocationsInfo.sampleLocationsPerPixel = multisample.rasterizationSamples;
        // A grid of 1 by 1 repeats the same pattern in every pixel. Vulkan wants the number of
        // locations to equal samples times grid width times grid height, so 4 samples need 4
        // locations.
        locationsInfo.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        locationsInfo.sampleLocationsInfo.sampleLocationsCount = static_cast<uint32_t>(locations.size());
        locationsInfo.sampleLocationsInfo.pSampleLocations = locations.data();
        // locationsInfo is declared outside this block because the chain is read only at the
        // create call.
        multisample.pNext = &locationsInfo;
    }

    VkPipelineDepthStencilStateCreateInfo depthStencil = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    // Stays in place when the depth test is off, in which case depthFunction is not even looked at
    // and cannot cause a refusal. Vulkan also writes no depth while the test is off, whatever
    // depthWriteEnable says.
    depthStencil.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    if (desc.depthEnabled && !toVk(desc.depthFunction, &depthStencil.depthCompareOp)) {
        {
            refuse("RenderGraphicsPipelineDesc::depthFunction", uint32_t(desc.depthFunction));
            return;
        }
    }
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    // Fills one face and returns false if a value cannot be converted. Both faces share the masks
    // and the reference. With stencil off it returns true early, so unused operations are not
    // checked and the harmless defaults remain.
    auto stencilFace = [&](const RenderStencilFace& f, VkStencilOpState* out) {
        *out = {VK_STENCIL_OP_KEEP,   VK_STENCIL_OP_KEEP,    VK_STENCIL_OP_KEEP,   VK_COMPARE_OP_ALWAYS,
                desc.stencilReadMask, desc.stencilWriteMask, desc.stencilReference};
        if (!desc.stencilEnabled) return true;
        return toVk(f.failOp, &out->failOp) && toVk(f.passOp, &out->passOp) && toVk(f.depthFailOp, &out->depthFailOp) &&
               toVk(f.compareFunction, &out->compareOp);
    };
    if (!stencilFace(desc.stencilFrontFace, &depthStencil.front) ||
        !stencilFace(desc.stencilBackFace, &depthStencil.back)) {
        platform::log_error("RenderGraphicsPipelineDesc: a stencil value is out of range.");
        return;
    }

    auto& blends = scratch<VkPipelineColorBlendAttachmentState, BlendScratch>();
    for (uint32_t i = 0; i < desc.renderTargetCount; i++) {
        const auto& b = desc.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState state = {};
        state.blendEnable = b.blendEnabled;
        state.colorWriteMask = b.renderTargetWriteMask;
        // Source times one plus destination times zero passes the shader's colour through
        // unchanged. These values stay when blending is off, and the blend fields of the
        // description are then not checked.
        state.srcColorBlendFactor = state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        state.dstColorBlendFactor = state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        state.colorBlendOp = state.alphaBlendOp = VK_BLEND_OP_ADD;
        if (b.blendEnabled &&
            !(toVk(b.srcBlend, &state.srcColorBlendFactor) && toVk(b.dstBlend, &state.dstColorBlendFactor) &&
              toVk(b.blendOp, &state.colorBlendOp) && toVk(b.srcBlendAlpha, &state.srcAlphaBlendFactor) &&
              toVk(b.dstBlendAlpha, &state.dstAlphaBlendFactor) && toVk(b.blendOpAlpha, &state.alphaBlendOp))) {
            platform::log_error("RenderGraphicsPipelineDesc: a blend value of render target %u is out of range.", i);
            return;
        }
        blends.push_back(state);
    }
    VkPipelineColorBlendStateCreateInfo blend = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.logicOpEnable = desc.logicOpEnabled;
    // A valid placeholder for when logic operations are off; desc.logicOp is converted only when
    // they are on.
    blend.logicOp = VK_LOGIC_OP_NO_OP;
    if (desc.logicOpEnabled && !toVk(desc.logicOp, &blend.logicOp)) {
        {
            refuse("RenderGraphicsPipelineDesc::logicOp", uint32_t(desc.logicOp));
            return;
        }
    }
    blend.attachmentCount = static_cast<uint32_t>(blends.size());
    blend.pAttachments = blends.data();

    // Depth bias must stay last, because the count of 2 or 3 below is what leaves it out or
    // includes it. Viewport and scissor always have to be set while recording commands.
    VkDynamicState dynamicStates[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                       VK_DYNAMIC_STATE_DEPTH_BIAS};
    VkPipelineDynamicStateCreateInfo dynamic = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = desc.dynamicDepthBiasEnabled ? 3 : 2;
    dynamic.pDynamicStates = dynamicStates;

    auto& formats = scratch<VkFormat, FormatScratch>();
    for (uint32_t i = 0; i < desc.renderTargetCount; i++) {
        const VkFormat f = toVk(desc.renderTargetFormat[i]);
        // A gap between colour targets is not allowed: each format up to renderTargetCount must
        // convert to a real Vulkan format.
        if (f == VK_FORMAT_UNDEFINED) {
            refuse("RenderGraphicsPipelineDesc::renderTargetFormat", uint32_t(desc.renderTargetFormat[i]));
            return;
        }
        formats.push_back(f);
    }
    const VkFormat depthFormat = toVk(desc.depthTargetFormat);
    // An undefined format is accepted only if the description says UNKNOWN, which means there is
    // no depth target. Any other value that fails to convert is an error.
    if (depthFormat == VK_FORMAT_UNDEFINED && desc.depthTargetFormat != RenderFormat::UNKNOWN) {
        {
            refuse("RenderGraphicsPipelineDesc::depthTargetFormat", uint32_t(desc.depthTargetFormat));
            return;
        }
    }
    // Made only after the checks above, so a refused description costs no Vulkan object. This
    // object owns the pass, and its destructor frees it even when the pipeline call below fails.
    renderPass = createRenderPass(device, formats.data(), static_cast<uint32_t>(formats.size()), depthFormat, samples);
    if (renderPass == VK_NULL_HANDLE) return;

    VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = static_cast<uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = layoutOf(desc.pipelineLayout);
    info.renderPass = renderPass;
    std::shared_lock cacheLock(device->pipelineCacheMutex);
    const VkResult res = vkCreateGraphicsPipelines(device->device, device->pipelineCache, 1, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateGraphicsPipelines", res);
        vk = VK_NULL_HANDLE;
    }
}

// Runs before the base destructor, so the render pass goes before the pipeline. Vulkan permits
// this, as a pipeline does not access the render pass again after its creation.
VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device->device, renderPass, nullptr);
}

VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* dev, const RenderRaytracingPipelineDesc& desc)
    : VulkanPipeline(dev, RenderPipelineType::RAYTRACING) {
    // The ray tracing entry points and structs used below exist only with their extensions, so
    // nothing may be built without this capability.
    if (!device->capabilities.raytracing) {
        platform::log_error("Ray tracing is not supported by this device.");
        return;
    }
    // A first pass over all libraries to learn the totals, which lets the second pass append
    // without moving anything.
    uint32_t constantCount = 0, symbolCount = 0;
    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        for (uint32_t s = 0; s < desc.libraries[l].symbolsCount; s++) {
            constantCount += desc.libraries[l].symbols[s].specConstantsCount;
            symbolCount++;
        }
    }
    // Sized up front: the stages point into these arrays.
    auto& entries = scratch<VkSpecializationMapEntry, SpecEntryScratch>();
    auto& data = scratch<uint32_t, SpecDataScratch>();
    auto& specInfos = scratch<VkSpecializationInfo, SpecInfoScratch>();
    entries.reserve(constantCount);
    data.reserve(constantCount);
    // Resized rather than reserved, since each stage takes the address of its own element, picked
    // by symbolIndex.
    specInfos.resize(symbolCount);

    auto& stages = scratch<VkPipelineShaderStageCreateInfo, StageScratch>();
    auto& groups = scratch<VkRayTracingShaderGroupCreateInfoKHR, GroupScratch>();
    // Maps a symbol name to its index in stages, for the hit groups to look up. If two symbols
    // share a name, the later one wins.
    std::unordered_map<std::string, uint32_t> stageOfName;
    uint32_t symbolIndex = 0;
    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const auto& library = desc.libraries[l];
        const auto* shader = static_cast<const VulkanShader*>(library.shader);
        for (uint32_t s = 0; s < library.symbolsCount; s++, symbolIndex++) {
            const auto& symbol = library.symbols[s];
            // Other parts of the description refer to a symbol by its export name, or by its
            // import name when no export name is given. The shader entry point passed to Vulkan
            // remains the import name in both cases.
            const std::string name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
            using T = RenderRaytracingPipelineLibrarySymbolType;
            VkShaderStageFlagBits stage;
            switch (symbol.type) {
            case T::RAYGEN: stage = VK_SHADER_STAGE_RAYGEN_BIT_KHR; break;
            case T::MISS: stage = VK_SHADER_STAGE_MISS_BIT_KHR; break;
            case T::CLOSEST_HIT: stage = VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR; break;
            case T::ANY_HIT: stage = VK_SHADER_STAGE_ANY_HIT_BIT_KHR; break;
            case T::INTERSECTION: stage = VK_SHADER_STAGE_INTERSECTION_BIT_KHR; break;
            case T::CALLABLE: stage = VK_SHADER_STAGE_CALLABLE_BIT_KHR; break;
            default:
                reportInvalidValue("RenderRaytracingPipelineLibrarySymbol::type", uint32_t(symbol.type));
                // Drops the names gathered so far, so that a refused pipeline offers no group
                // index for them.
                nameProgramMap.clear();
                return;
            }
            if (symbol.type == T::RAYGEN || symbol.type == T::MISS) {
                // Stage and group indices are counted separately. Raygen, miss and closest-hit
                // symbols in that order become stages 0, 1 and 2, but only the first two form
                // groups here, 0 and 1; a hit group added later gets 2.
                nameProgramMap[name] = static_cast<uint32_t>(groups.size());
                VkRayTracingShaderGroupCreateInfoKHR group = {
                    VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
                group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
                group.generalShader = static_cast<uint32_t>(stages.size());
                group.closestHitShader = group.anyHitShader = group.intersectionShader = VK_SHADER_UNUSED_KHR;
                groups.push_back(group);
            }
            stageOfName[name] = static_cast<uint32_t>(stages.size());
            VkPipelineShaderStageCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
            info.stage = stage;
            info.module = shader != nullptr ? shader->vk : VK_NULL_HANDLE;
            info.pName = symbol.importName;
            info.pSpecializationInfo =
                specialisation(symbol.specConstants, symbol.specConstantsCount, entries, data, specInfos[symbolIndex]);
            stages.push_back(info);
        }
    }
    // A null name means that the hit group has no shader of that kind. A name not found among the
    // symbols gives the same unused marker, without a message.
    auto stageOf = [&](const char* name) {
        if (name == nullptr) return VK_SHADER_UNUSED_KHR;
        auto it = stageOfName.find(name);
        return it != stageOfName.end() ? it->second : VK_SHADER_UNUSED_KHR;
    };
    for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
        const auto& hit = desc.hitGroups[h];
        VkRayTracingShaderGroupCreateInfoKHR group = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
        group.generalShader = VK_SHADER_UNUSED_KHR;
        group.closestHitShader = stageOf(hit.closestHitName);
        group.anyHitShader = stageOf(hit.anyHitName);
        group.intersectionShader = stageOf(hit.intersectionName);
        // Numbering continues after the groups made in the symbol loop, so programs and hit groups
        // share one index space and one name map.
        nameProgramMap[hit.hitGroupName] = static_cast<uint32_t>(groups.size());
        groups.push_back(group);
    }
    const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    // A missing layout counts as zero descriptor sets.
    descriptorSetCount = layout != nullptr ? static_cast<uint32_t>(layout->descriptorSetLayouts.size()) : 0;

    VkRayTracingPipelineCreateInfoKHR info = {VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR};
    info.stageCount = static_cast<uint32_t>(stages.size());
    info.pStages = stages.data();
    info.groupCount = static_cast<uint32_t>(groups.size());
    info.pGroups = groups.data();
    info.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    info.layout = layoutOf(desc.pipelineLayout);
    std::shared_lock cacheLock(device->pipelineCacheMutex);
    const VkResult res =
        vkCreateRayTracingPipelinesKHR(device->device, VK_NULL_HANDLE, device->pipelineCache, 1, &info, nullptr, &vk);
    if (res != VK_SUCCESS) {
        reportFailure("vkCreateRayTracingPipelinesKHR", res);
        vk = VK_NULL_HANDLE;
        return;
    }
    // Set only once the pipeline exists, so it is not updated after any of the early returns.
    groupCount = static_cast<uint32_t>(groups.size());
}

// Returns the group's index in the order in which the constructor built the groups. An unknown
// name gives 0, which is also the index of the first group, so the result alone does not tell the
// two cases apart.
RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string& name) const {
    auto it = nameProgramMap.find(name);
    return {it != nameProgramMap.end() ? it->second : 0u};
}

} // namespace grael
