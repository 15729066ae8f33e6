/*
 * Declares the descriptor set layouts used by the renderer's shaders, one constructor per set.
 * Each constructor opens the builder, adds its ranges with explicit binding numbers, closes it and
 * creates the set if a device was given. The value the builder returns for a range is stored in a
 * member, and that member, not the binding number, identifies the range afterwards. Binding
 * numbers and types are a contract with the shader, so a change here needs the same change there.
 */
#include "shaders/descriptor_sets.h"

#include "shaders/shader_library.h"

namespace Prismo {

namespace {

using Type = grael::RenderDescriptorRangeType;

// The returned index comes from the builder and can differ from the binding, as many sets start at
// binding 1 or skip numbers.
u32 add(grael::DescriptorSetBuilder& builder, Type type, u32 binding, u32 count = 1) {
    return builder.addRange({type, count, binding, nullptr});
}

// The builder takes an array of sampler pointers, so the parameter's own address serves as an
// array of one. That address is good only until this function returns.
u32 addSampler(grael::DescriptorSetBuilder& builder, u32 binding, const grael::RenderSampler* sampler) {
    return builder.addImmutableSampler(binding, &sampler, 1);
}

// Has to come after the last range. With a null device the layout is described but no set is
// created, which suits callers that need just the description.
void finish(grael::DescriptorSetBuilder& builder, grael::RenderDevice* device) {
    builder.end();
    if (device != nullptr) builder.create(device);
}

} // namespace

// The sampler pointer is read from the library during construction, so the library's nearest
// samplers must exist before this runs.
FilterDescriptorSet::FilterDescriptorSet(const ShaderLibrary& library, grael::RenderDevice* device) {
    begin();
    gInputIndex = add(*this, Type::TEXTURE, 1);
    gOutputIndex = add(*this, Type::READ_WRITE_TEXTURE, 2);
    gSamplerIndex = addSampler(*this, 3, library.nearestSamplers.clampClamp.get());
    finish(*this, device);
}

// The sampler takes binding 0 here, ahead of the textures at 1 to 7, and it is the linear one,
// unlike in FilterDescriptorSet.
ComposeDescriptorSet::ComposeDescriptorSet(const ShaderLibrary& library, grael::RenderDevice* device) {
    begin();
    gSamplerIndex = addSampler(*this, 0, library.linearSamplers.clampClamp.get());
    unusedIndex = add(*this, Type::TEXTURE, 1);
    gDiffuseIndex = add(*this, Type::TEXTURE, 2);
    gDirectLightIndex = add(*this, Type::TEXTURE, 3);
    gIndirectLightIndex = add(*this, Type::TEXTURE, 4);
    gReflectionIndex = add(*this, Type::TEXTURE, 5);
    gRefractionIndex = add(*this, Type::TEXTURE, 6);
    gTransparentIndex = add(*this, Type::TEXTURE, 7);
    finish(*this, device);
}

FbChangesClearDescriptorSet::FbChangesClearDescriptorSet(grael::RenderDevice* device) {
    begin();
    gOutputCountIndex = add(*this, Type::READ_WRITE_STRUCTURED_BUFFER, 0);
    finish(*this, device);
}

// The count buffer sits at binding 3 here but at 0 in FbChangesClearDescriptorSet, so an index
// from one set must not be used with the other.
FbReadAnyDescriptorSet::FbReadAnyDescriptorSet(grael::RenderDevice* device) {
    begin();
    gNewInputIndex = add(*this, Type::FORMATTED_BUFFER, 1);
    gCurInputIndex = add(*this, Type::FORMATTED_BUFFER, 2);
    gOutputCountIndex = add(*this, Type::READ_WRITE_STRUCTURED_BUFFER, 3);
    finish(*this, device);
}

// Colour, depth and boolean are writable here from binding 0. FbChangesDrawDescriptorSet lists
// them in the same order, but as read-only textures from binding 1.
FbChangesDescriptorSet::FbChangesDescriptorSet(grael::RenderDevice* device) {
    begin();
    gOutputChangeColorIndex = add(*this, Type::READ_WRITE_TEXTURE, 0);
    gOutputChangeDepthIndex = add(*this, Type::READ_WRITE_TEXTURE, 1);
    gOutputChangeBooleanIndex = add(*this, Type::READ_WRITE_TEXTURE, 2);
    finish(*this, device);
}

// The set holds no sampler, so both inputs are meant for direct texel loads unless another set
// supplies one.
FbReinterpretDescriptorSet::FbReinterpretDescriptorSet(grael::RenderDevice* device) {
    begin();
    gInputColorIndex = add(*this, Type::TEXTURE, 1);
    gInputTLUTIndex = add(*this, Type::TEXTURE, 2);
    gOutputIndex = add(*this, Type::READ_WRITE_TEXTURE, 3);
    finish(*this, device);
}

FbWriteBufferDescriptorSet::FbWriteBufferDescriptorSet(grael::RenderDevice* device) {
    begin();
    gOutputIndex = add(*this, Type::READ_WRITE_FORMATTED_BUFFER, 1);
    finish(*this, device);
}

// No output range is declared, so the shader's result has to leave by another route than this set.
FbWriteTextureDescriptorSet::FbWriteTextureDescriptorSet(grael::RenderDevice* device) {
    begin();
    gInputIndex = add(*this, Type::TEXTURE, 0);
    finish(*this, device);
}

// Reads the histogram that HistogramClearDescriptorSet and LuminanceHistogramDescriptorSet expose
// for writing. The buffer's binding differs in all three: 1 here, 0 for the clear and 2 for the
// fill.
HistogramAverageDescriptorSet::HistogramAverageDescriptorSet(grael::RenderDevice* device) {
    begin();
    LuminanceHistogramIndex = add(*this, Type::BYTE_ADDRESS_BUFFER, 1);
    LuminanceOutputIndex = add(*this, Type::READ_WRITE_TEXTURE, 2);
    finish(*this, device);
}

HistogramClearDescriptorSet::HistogramClearDescriptorSet(grael::RenderDevice* device) {
    begin();
    LuminanceHistogramIndex = add(*this, Type::READ_WRITE_BYTE_ADDRESS_BUFFER, 0);
    finish(*this, device);
}

// Takes no histogram: the luminance output is its sole range, at binding 1 rather than the 2 used
// for averaging.
HistogramSetDescriptorSet::HistogramSetDescriptorSet(grael::RenderDevice* device) {
    begin();
    LuminanceOutputIndex = add(*this, Type::READ_WRITE_TEXTURE, 1);
    finish(*this, device);
}

LuminanceHistogramDescriptorSet::LuminanceHistogramDescriptorSet(grael::RenderDevice* device) {
    begin();
    HDRTextureIndex = add(*this, Type::TEXTURE, 1);
    LuminanceHistogramIndex = add(*this, Type::READ_WRITE_BYTE_ADDRESS_BUFFER, 2);
    finish(*this, device);
}

// The screen positions are both read and written through one range, so the modification can happen
// in place.
RSPModifyDescriptorSet::RSPModifyDescriptorSet(grael::RenderDevice* device) {
    begin();
    srcModifyPosIndex = add(*this, Type::FORMATTED_BUFFER, 1);
    screenPosIndex = add(*this, Type::READ_WRITE_STRUCTURED_BUFFER, 2);
    finish(*this, device);
}

// Bindings 1 to 12 are formatted vertex inputs, 13 to 18 structured tables and 19 to 21 the
// outputs. The read-only buffer at 22 comes after the outputs, so position in the list does not
// tell inputs from outputs; the range type does.
RSPProcessDescriptorSet::RSPProcessDescriptorSet(grael::RenderDevice* device) {
    begin();
    srcPosIndex = add(*this, Type::FORMATTED_BUFFER, 1);
    srcVelIndex = add(*this, Type::FORMATTED_BUFFER, 2);
    srcTcIndex = add(*this, Type::FORMATTED_BUFFER, 3);
    srcTcVelIndex = add(*this, Type::FORMATTED_BUFFER, 4);
    srcColIndex = add(*this, Type::FORMATTED_BUFFER, 5);
    srcNormIndex = add(*this, Type::FORMATTED_BUFFER, 6);
    srcViewProjIndicesIndex = add(*this, Type::FORMATTED_BUFFER, 7);
    srcWorldIndicesIndex = add(*this, Type::FORMATTED_BUFFER, 8);
    srcFogIndicesIndex = add(*this, Type::FORMATTED_BUFFER, 9);
    srcLightIndicesIndex = add(*this, Type::FORMATTED_BUFFER, 10);
    srcLightCountsIndex = add(*this, Type::FORMATTED_BUFFER, 11);
    srcLookAtIndicesIndex = add(*this, Type::FORMATTED_BUFFER, 12);
    rspViewportVectorIndex = add(*this, Type::STRUCTURED_BUFFER, 13);
    rspFogVectorIndex = add(*this, Type::STRUCTURED_BUFFER, 14);
    rspLightVectorIndex = add(*this, Type::STRUCTURED_BUFFER, 15);
    rspLookAtVectorIndex = add(*this, Type::STRUCTURED_BUFFER, 16);
    viewProjTransformsIndex = add(*this, Type::STRUCTURED_BUFFER, 17);
    worldTransformsIndex = add(*this, Type::STRUCTURED_BUFFER, 18);
    dstPosIndex = add(*this, Type::READ_WRITE_STRUCTURED_BUFFER, 19);
    dstTcIndex = add(*this, Type::READ_WRITE_STRUCTURED_BUFFER, 20);
    dstColIndex = add(*this, Type::READ_WRITE_STRUCTURED_BUFFER, 21);
    curWorldTransformsIndex = add(*this, Type::STRUCTURED_BUFFER, 22);
    finish(*this, device);
}

// Colours are a structured buffer here, whereas RSPProcessDescriptorSet reads its source colours
// as a formatted one, so the two need different views.
RSPSmoothNormalDescriptorSet::RSPSmoothNormalDescriptorSet(grael::RenderDevice* device) {
    begin();
    srcWorldPosIndex = add(*this, Type::STRUCTURED_BUFFER, 1);
    srcColIndex = add(*this, Type::STRUCTURED_BUFFER, 2);
    srcFaceIndicesIndex = add(*this, Type::STRUCTURED_BUFFER, 3);
    dstWorldNormIndex = add(*this, Type::READ_WRITE_STRUCTURED_BUFFER, 4);
    finish(*this, device);
}

// Vertex inputs at 1 to 4 are formatted, the matrices at 5 to 7 structured, and the results at 8
// to 10 writable.
RSPWorldDescriptorSet::RSPWorldDescriptorSet(grael::RenderDevice* device) {
    begin();
    srcPosIndex = add(*this, Type::FORMATTED_BUFFER, 1);
    srcVelIndex = add(*this, Type::FORMATTED_BUFFER, 2);
    srcNormIndex = add(*this, Type::FORMATTED_BUFFER, 3);
    srcIndicesIndex = add(*this, Type::FORMATTED_BUFFER, 4);
    worldMatsIndex = add(*this, Type::STRUCTURED_BUFFER, 5);
    invTWorldMatsIndex = add(*this, Type::STRUCTURED_BUFFER, 6);
    prevWorldMatsIndex = add(*this, Type::STRUCTURED_BUFFER, 7);
    dstPosIndex = add(*this, Type::READ_WRITE_STRUCTURED_BUFFER, 8);
    dstNormIndex = add(*this, Type::READ_WRITE_STRUCTURED_BUFFER, 9);
    dstVelIndex = add(*this, Type::READ_WRITE_STRUCTURED_BUFFER, 10);
    finish(*this, device);
}

// Source and destination face indices are separate ranges, so the input indices are left intact
// for other readers.
RSPVertexTestZDescriptorSet::RSPVertexTestZDescriptorSet(grael::RenderDevice* device) {
    begin();
    screenPosIndex = add(*this, Type::STRUCTURED_BUFFER, 1);
    srcFaceIndicesIndex = add(*this, Type::STRUCTURED_BUFFER, 2);
    dstFaceIndicesIndex = add(*this, Type::READ_WRITE_STRUCTURED_BUFFER, 3);
    finish(*this, device);
}

TextureCopyDescriptorSet::TextureCopyDescriptorSet(grael::RenderDevice* device) {
    begin();
    gInputIndex = add(*this, Type::TEXTURE, 1);
    finish(*this, device);
}

FbChangesDrawDescriptorSet::FbChangesDrawDescriptorSet(grael::RenderDevice* device) {
    begin();
    gColorIndex = add(*this, Type::TEXTURE, 1);
    gDepthIndex = add(*this, Type::TEXTURE, 2);
    gBooleanIndex = add(*this, Type::TEXTURE, 3);
    finish(*this, device);
}

// The same RtParams member name stands for binding 0 here and binding 25 in
// FramebufferRendererDescriptorSet.
PostProcessDescriptorSet::PostProcessDescriptorSet(const ShaderLibrary& library, grael::RenderDevice* device) {
    begin();
    RtParamsIndex = add(*this, Type::CONSTANT_BUFFER, 0);
    gInputIndex = add(*this, Type::TEXTURE, 1);
    gFlowIndex = add(*this, Type::TEXTURE, 2);
    gLumaAvgIndex = add(*this, Type::TEXTURE, 3);
    gSamplerIndex = addSampler(*this, 4, library.linearSamplers.clampClamp.get());
    finish(*this, device);
}

FramebufferParamsDescriptorSet::FramebufferParamsDescriptorSet(grael::RenderDevice* device) {
    begin();
    FbParamsIndex = add(*this, Type::CONSTANT_BUFFER, 0);
    unusedIndex = add(*this, Type::TEXTURE, 1);
    gBackgroundDepthIndex = add(*this, Type::TEXTURE, 2);
    finish(*this, device);
}
// The loops place arrays at fixed starting bindings, so each count must fit the gap to the next
// start: at most 9 samplers of each kind (7 to 15 and 16 to 24), 9 byte address buffers (27 to
// 35), 5 structured buffers (36 to 40), 4 formatted buffers (41 to 44) and 22 writable textures
// (45 to 66). A larger count would collide with the next group.
FramebufferRendererDescriptorSet::FramebufferRendererDescriptorSet(const ShaderLibrary& library, bool rayTracing,
                                                                   grael::RenderDevice* device) {
    begin();
    FrParamsIndex = add(*this, Type::CONSTANT_BUFFER, 1);
    instanceRDPParamsIndex = add(*this, Type::STRUCTURED_BUFFER, 2);
    RDPTilesIndex = add(*this, Type::STRUCTURED_BUFFER, 3);
    GPUTilesIndex = add(*this, Type::STRUCTURED_BUFFER, 4);
    instanceRenderIndicesIndex = add(*this, Type::STRUCTURED_BUFFER, 5);
    DynamicRenderParamsIndex = add(*this, Type::STRUCTURED_BUFFER, 6);
    for (u32 i = 0; i < kSamplerCount; i++)
        linearSamplerIndices[i] = addSampler(*this, 7 + i, library.linearSamplers[i].get());
    for (u32 i = 0; i < kSamplerCount; i++)
        nearestSamplerIndices[i] = addSampler(*this, 16 + i, library.nearestSamplers[i].get());
    RtParamsIndex = add(*this, Type::CONSTANT_BUFFER, 25);
    // Without ray tracing binding 26 is left out and the member keeps its initial value. Later
    // bindings are explicit, so they stay the same in both variants.
    if (rayTracing) accelerationStructureIndex = add(*this, Type::ACCELERATION_STRUCTURE, 26);
    for (u32 i = 0; i < kByteAddressBufferCount; i++)
        byteAddressBufferIndices[i] = add(*this, Type::BYTE_ADDRESS_BUFFER, 27 + i);
    for (u32 i = 0; i < kStructuredBufferCount; i++)
        structuredBufferIndices[i] = add(*this, Type::STRUCTURED_BUFFER, 36 + i);
    for (u32 i = 0; i < kReadWriteFormattedBufferCount; i++)
        readWriteFormattedBufferIndices[i] = add(*this, Type::READ_WRITE_FORMATTED_BUFFER, 41 + i);
    for (u32 i = 0; i < kReadWriteTextureCount; i++)
        readWriteTextureIndices[i] = add(*this, Type::READ_WRITE_TEXTURE, 45 + i);
    textureIndex = add(*this, Type::TEXTURE, 67);
    finish(*this, device);
}

// The range is declared with kTextureSlots entries, while the count for this set goes to end().
TextureArrayDescriptorSet::TextureArrayDescriptorSet(grael::RenderDevice* device, u32 count) : textureCount(count) {
    begin();
    texturesIndex = add(*this, Type::TEXTURE, 0, kTextureSlots);
    // This is why finish() is not used here: it calls end() without arguments, which would lose
    // the count.
    end(true, textureCount);
    if (device != nullptr) create(device);
}

} // namespace Prismo
