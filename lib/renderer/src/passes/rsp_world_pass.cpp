/*
 * Computes world-space positions, normals and velocities for the vertices of a frame that have not
 * been handled yet. prepare derives the range from the output buffers' fill levels, advances them
 * and binds inputs and outputs; record then dispatches exactly that range, so it must follow
 * prepare. The fill level of the position buffer serves as the cursor for all three outputs.
 */
#include "passes/rsp_world_pass.h"

#include <algorithm>

#include "prismo/records/mat4.h"
#include "shaders/gpu_formats.h"
#include "shaders/shader_library.h"

namespace Prismo {

RSPWorldPass::RSPWorldPass(grael::RenderDevice& device)
    : descriptorSet(std::make_unique<RSPWorldDescriptorSet>(&device)) {}

RSPWorldPass::~RSPWorldPass() = default;

// The comparison is made in 64 bits before anything is narrowed, so a large fill level cannot turn
// into a small start. With 364 vertices, 4800 bytes give start 300 and count 64, while 8000 bytes
// give start 364 and count 0.
void RSPWorldPass::vertexRange(u64 filledBytes, u32 frameVertexCount, u32& start, u32& count) {
    const u64 first = filledBytes / 16;
    start = static_cast<u32>(std::min<u64>(first, frameVertexCount));
    count = first < frameVertexCount ? frameVertexCount - static_cast<u32>(first) : 0;
}

void RSPWorldPass::prepare(const DrawData& d, const DrawBuffers& b, OutputBuffers& out, float prevWeight,
                           float curWeight) {
    // Must run before the fill levels are raised below; afterwards the range would come out empty.
    vertexRange(out.worldPosBuffer.used, d.vertexCount(), vertexStart, vertexCount);
    prevFrameWeight = prevWeight;
    curFrameWeight = curWeight;
    const u64 bytes = 16ull * vertexCount;
    out.worldPosBuffer.used += bytes;
    out.worldNormBuffer.used += bytes;
    out.worldVelBuffer.used += bytes;
    // record needs these for its barriers. They do not own the buffers, which must stay alive and
    // in place until the list has run.
    outputs[0] = out.worldPosBuffer.buffer.get();
    outputs[1] = out.worldNormBuffer.buffer.get();
    outputs[2] = out.worldVelBuffer.buffer.get();

    using S = DrawBufferSlot;
    const auto formatted = [](const UploadBuffers& slot, size_t view) {
        return view < slot.formattedViews.size() ? slot.formattedViews[view].get() : nullptr;
    };
    const auto structured = [](grael::RenderDescriptorSet& set, u32 index, const grael::RenderBuffer* buffer,
                               u32 stride) {
        const grael::RenderBufferStructuredView view{stride, 0};
        set.setBuffer(index, buffer, 0, &view, nullptr);
    };
    RSPWorldDescriptorSet& s = *descriptorSet;
    grael::RenderDescriptorSet& set = *s.descriptorSet;
    set.setBuffer(s.srcPosIndex, b[S::Pos].gpuBuffer.get(), 0, nullptr, formatted(b[S::Pos], 0));
    set.setBuffer(s.srcVelIndex, b[S::Vel].gpuBuffer.get(), 0, nullptr, formatted(b[S::Vel], 0));
    // View 1 reads the normals out of the array that also holds the colours; view 0 would read the
    // same bytes in the colour format.
    set.setBuffer(s.srcNormIndex, b[S::NormCol].gpuBuffer.get(), 0, nullptr, formatted(b[S::NormCol], 1));
    set.setBuffer(s.srcIndicesIndex, b[S::WorldIndices].gpuBuffer.get(), 0, nullptr, formatted(b[S::WorldIndices], 0));
    structured(set, s.worldMatsIndex, b[S::WorldTransforms].gpuBuffer.get(), sizeof(Mat4));
    structured(set, s.invTWorldMatsIndex, b[S::InvTWorldTransforms].gpuBuffer.get(), sizeof(Mat4));
    structured(set, s.prevWorldMatsIndex, b[S::PrevWorldTransforms].gpuBuffer.get(), sizeof(Mat4));
    // Each output takes 16 bytes per vertex, matching the step of the fill levels and the divisor
    // in vertexRange.
    structured(set, s.dstPosIndex, outputs[0], 16);
    structured(set, s.dstNormIndex, outputs[1], 16);
    structured(set, s.dstVelIndex, outputs[2], 16);
}

void RSPWorldPass::record(grael::RenderCommandList& list, const ShaderLibrary& library) {
    // Before the first prepare the count is 0 and the outputs are null, so recording then does
    // nothing.
    if (vertexCount == 0 || outputs[0] == nullptr) return;
    using grael::RenderBufferAccess::READ;
    using grael::RenderBufferAccess::WRITE;
    const grael::RenderBufferBarrier write[3] = {{outputs[0], WRITE}, {outputs[1], WRITE}, {outputs[2], WRITE}};
    list.barriers(grael::RenderBarrierStage::COMPUTE, write, 3, nullptr, 0);
    list.setPipeline(library.rspWorld.pipeline.get());
    list.setComputePipelineLayout(library.rspWorld.pipelineLayout.get());
    const RSPWorldCB constants{vertexStart, vertexCount, prevFrameWeight, curFrameWeight};
    list.setComputePushConstants(0, &constants);
    list.setComputeDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    list.dispatch((vertexCount + 63) / 64, 1, 1);
    const grael::RenderBufferBarrier read[3] = {{outputs[0], READ}, {outputs[1], READ}, {outputs[2], READ}};
    // The results are released to compute as well as graphics, so a later dispatch may read them
    // without another barrier.
    list.barriers(grael::RenderBarrierStage::COMPUTE | grael::RenderBarrierStage::GRAPHICS, read, 3, nullptr, 0);
}

} // namespace Prismo
