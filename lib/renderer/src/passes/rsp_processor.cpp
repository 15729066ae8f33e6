/*
 * Feeds a frame's vertex arrays to two compute passes and records them. rspProcessInputs gathers
 * buffers, views and counts from a workload context; prepare turns them into a vertex range, a
 * modify count and descriptor writes; record reads only what prepare left in the members. So the
 * order is prepare, then record, and a second prepare before record would replace the first range.
 * The used counters belong to the output buffers and are shared through pointers, which lets
 * successive calls within a frame continue where the last one stopped.
 */
#include "passes/rsp_processor.h"

#include <algorithm>

#include "prismo/records/mat4.h"
#include "prismo/records/workload.h"
#include "shaders/gpu_formats.h"
#include "shaders/shader_library.h"

namespace Prismo {

RSPProcessor::RSPProcessor(grael::RenderDevice& device)
    : processSet(std::make_unique<RSPProcessDescriptorSet>(&device)),
      modifySet(std::make_unique<RSPModifyDescriptorSet>(&device)) {}

RSPProcessor::~RSPProcessor() = default;

namespace {

void setFormatted(grael::RenderDescriptorSet& set, u32 index, const FormattedInput& input) {
    set.setBuffer(index, input.buffer, 0, nullptr, input.view);
}

void setStructured(grael::RenderDescriptorSet& set, u32 index, const grael::RenderBuffer* buffer, u32 stride) {
    const grael::RenderBufferStructuredView view{stride, 0};
    set.setBuffer(index, buffer, 0, &view, nullptr);
}

// A view index past the slot's list gives a null view instead of reading out of range; the buffer
// pointer is still passed on. View 1 of a slot with a single view yields {buffer, nullptr}.
FormattedInput formattedSlot(const UploadBuffers& slot, size_t view = 0) {
    return {slot.gpuBuffer.get(), view < slot.formattedViews.size() ? slot.formattedViews[view].get() : nullptr};
}

// Hands out the address of the fill level, not a copy, so that prepare's additions land in the
// output buffer itself. The OutputBuffer must therefore outlive the inputs built from it.
ScreenOutput screenOutput(OutputBuffer& output) { return {output.buffer.get(), &output.used}; }

} // namespace

// All three context pointers are dereferenced, so each must be set. Nothing is changed here; the
// fill levels move only in prepare.
RSPProcessInputs rspProcessInputs(const RSPProcessContext& context) {
    using S = DrawBufferSlot;
    const DrawBuffers& b = *context.drawBuffers;
    const DrawData& d = *context.drawData;
    RSPProcessInputs in;
    in.srcPos = formattedSlot(b[S::Pos]);
    in.srcVel = formattedSlot(b[S::Vel]);
    in.srcTc = formattedSlot(b[S::Tc]);
    in.srcTcVel = formattedSlot(b[S::TcVel]);
    in.srcCol = formattedSlot(b[S::NormCol], 0);
    in.srcNorm = formattedSlot(b[S::NormCol], 1);
    in.srcViewProjIndices = formattedSlot(b[S::ViewProjIndices]);
    in.srcWorldIndices = formattedSlot(b[S::WorldIndices]);
    in.srcFogIndices = formattedSlot(b[S::FogIndices]);
    in.srcLightIndices = formattedSlot(b[S::LightIndices]);
    in.srcLightCounts = formattedSlot(b[S::LightCounts]);
    in.srcLookAtIndices = formattedSlot(b[S::LookAtIndices]);
    in.modifyPos = formattedSlot(b[S::ModifyPos]);
    in.viewportBuffer = b[S::Viewport].gpuBuffer.get();
    in.fogBuffer = b[S::Fog].gpuBuffer.get();
    in.lightBuffer = b[S::Light].gpuBuffer.get();
    in.lookAtBuffer = b[S::LookAt].gpuBuffer.get();
    in.viewProjTransformsBuffer = b[S::ViewProjTransforms].gpuBuffer.get();
    in.worldTransformsBuffer = b[S::WorldTransforms].gpuBuffer.get();
    in.curWorldTransformsBuffer = b[S::CurWorldTransforms].gpuBuffer.get();
    OutputBuffers& out = *context.outputBuffers;
    in.screenPos = screenOutput(out.screenPosBuffer);
    in.screenTc = screenOutput(out.screenTcBuffer);
    in.screenCol = screenOutput(out.screenColBuffer);
    in.frameVertexCount = static_cast<u32>(d.worldIndices.size());
    in.modifyUintCount = d.modifyPosUints.size();
    in.prevFrameWeight = context.prevFrameWeight;
    in.curFrameWeight = context.curFrameWeight;
    return in;
}

// The start comes from the position buffer's fill level alone, read before the counters advance,
// so the three outputs must always be filled in step. With 1600 bytes used and 164 vertices in the
// frame, the start is 100 and the count 64; the counters then grow by 1024, 512 and 1024 bytes.
void RSPProcessor::prepare(const RSPProcessInputs& in) {
    // Vertices processed since the counters were reset are not processed again. A
    // used count past the frame's vertices (counters not reset for a shorter frame)
    // leaves nothing to do instead of wrapping around.
    vertexStart = static_cast<u32>(*in.screenPos.used / 16);
    vertexCount = in.frameVertexCount > vertexStart ? in.frameVertexCount - vertexStart : 0;
    prevFrameWeight = in.prevFrameWeight;
    curFrameWeight = in.curFrameWeight;
    *in.screenPos.used += 16ull * vertexCount;
    *in.screenTc.used += 8ull * vertexCount;
    *in.screenCol.used += 16ull * vertexCount;
    // Kept for the barriers in record. These are non-owning pointers, so the output buffers must
    // not be recreated between prepare and record.
    screenPosBuffer = in.screenPos.buffer;
    screenTcBuffer = in.screenTc.buffer;
    screenColBuffer = in.screenCol.buffer;

    RSPProcessDescriptorSet& p = *processSet;
    grael::RenderDescriptorSet& set = *p.descriptorSet;
    setFormatted(set, p.srcPosIndex, in.srcPos);
    setFormatted(set, p.srcVelIndex, in.srcVel);
    setFormatted(set, p.srcTcIndex, in.srcTc);
    setFormatted(set, p.srcTcVelIndex, in.srcTcVel);
    setFormatted(set, p.srcColIndex, in.srcCol);
    setFormatted(set, p.srcNormIndex, in.srcNorm);
    setFormatted(set, p.srcViewProjIndicesIndex, in.srcViewProjIndices);
    setFormatted(set, p.srcWorldIndicesIndex, in.srcWorldIndices);
    setFormatted(set, p.srcFogIndicesIndex, in.srcFogIndices);
    setFormatted(set, p.srcLightIndicesIndex, in.srcLightIndices);
    setFormatted(set, p.srcLightCountsIndex, in.srcLightCounts);
    setFormatted(set, p.srcLookAtIndicesIndex, in.srcLookAtIndices);
    setStructured(set, p.rspViewportVectorIndex, in.viewportBuffer, sizeof(RSPViewport));
    setStructured(set, p.rspFogVectorIndex, in.fogBuffer, sizeof(RSPFog));
    setStructured(set, p.rspLightVectorIndex, in.lightBuffer, sizeof(RSPLight));
    setStructured(set, p.rspLookAtVectorIndex, in.lookAtBuffer, sizeof(RSPLookAt));
    setStructured(set, p.viewProjTransformsIndex, in.viewProjTransformsBuffer, sizeof(Mat4));
    setStructured(set, p.worldTransformsIndex, in.worldTransformsBuffer, sizeof(Mat4));
    // The strides 16, 8 and 16 are the bytes per vertex used for the fill levels above. Changing
    // one without the other would make the start point at the wrong vertex.
    setStructured(set, p.dstPosIndex, in.screenPos.buffer, 16);
    setStructured(set, p.dstTcIndex, in.screenTc.buffer, 8);
    setStructured(set, p.dstColIndex, in.screenCol.buffer, 16);
    setStructured(set, p.curWorldTransformsIndex, in.curWorldTransformsBuffer, sizeof(Mat4));

    // Whole records only, kept to 31 bits.
    modifyCount = static_cast<u32>(std::min<u64>(in.modifyUintCount / 2, 0x7FFFFFFF));
    // Two words form a record, so 7 words give 3 records and the odd word is ignored. The modify
    // pass gets the same position buffer that the process pass writes, and its count does not
    // depend on the vertex range.
    RSPModifyDescriptorSet& m = *modifySet;
    setFormatted(*m.descriptorSet, m.srcModifyPosIndex, in.modifyPos);
    setStructured(*m.descriptorSet, m.screenPosIndex, in.screenPos.buffer, 16);
}

// The process pass has to come first: run after the modify pass, it would overwrite the modified
// positions of the vertices in its range.
void RSPProcessor::record(grael::RenderCommandList& list, const ShaderLibrary& library) {
    using grael::RenderBarrierStage::COMPUTE;
    using grael::RenderBarrierStage::GRAPHICS;
    using grael::RenderBufferAccess::READ;
    using grael::RenderBufferAccess::WRITE;
    if (vertexCount != 0) {
        const grael::RenderBufferBarrier write[3] = {
            {screenPosBuffer, WRITE}, {screenTcBuffer, WRITE}, {screenColBuffer, WRITE}};
        list.barriers(COMPUTE, write, 3, nullptr, 0);
        list.setPipeline(library.rspProcess.pipeline.get());
        list.setComputePipelineLayout(library.rspProcess.pipelineLayout.get());
        const RSPProcessCB constants{vertexStart, vertexCount, prevFrameWeight, curFrameWeight};
        list.setComputePushConstants(0, &constants);
        list.setComputeDescriptorSet(processSet->descriptorSet.get(), 0);
        // One group per started block of 64 vertices: 64 vertices take 1 group, 65 take 2. The
        // exact count travels in the constants because the last group may be only partly filled.
        list.dispatch((vertexCount + 63) / 64, 1, 1);
        const grael::RenderBufferBarrier read[3] = {
            {screenPosBuffer, READ}, {screenTcBuffer, READ}, {screenColBuffer, READ}};
        list.barriers(GRAPHICS, read, 3, nullptr, 0);
    }
    // Tested separately from the vertex count, so modify records are still applied when no new
    // vertices were left to process.
    if (modifyCount != 0) {
        // After the process pass the positions are in the graphics read state. This barrier brings
        // them back to compute writes and makes the modify pass wait for the results it edits; the
        // other two outputs are not touched and stay readable.
        const grael::RenderBufferBarrier write{screenPosBuffer, WRITE};
        list.barriers(COMPUTE, &write, 1, nullptr, 0);
        list.setPipeline(library.rspModify.pipeline.get());
        list.setComputePipelineLayout(library.rspModify.pipelineLayout.get());
        const RSPModifyCB constants{modifyCount};
        list.setComputePushConstants(0, &constants);
        list.setComputeDescriptorSet(modifySet->descriptorSet.get(), 0);
        list.dispatch((modifyCount + 63) / 64, 1, 1);
        const grael::RenderBufferBarrier read{screenPosBuffer, READ};
        list.barriers(GRAPHICS, &read, 1, nullptr, 0);
    }
}

} // namespace Prismo
