#pragma once
// The rspWorld compute pass: the frame's vertices into world-space positions,
// normals and motion vectors, with the world transforms of the display frame.
// Owned by the workload renderer and used on its thread only; prepare rewrites
// the descriptor set in place, so the list that used it last must have finished.
#include <memory>

#include "draw_data/draw_buffers.h"
#include "shaders/descriptor_sets.h"

namespace Prismo {

class ShaderLibrary;

class RSPWorldPass {
public:
    explicit RSPWorldPass(grael::RenderDevice& device);
    ~RSPWorldPass();
    RSPWorldPass(const RSPWorldPass&) = delete;
    RSPWorldPass& operator=(const RSPWorldPass&) = delete;

    // The vertices still to process: from the world position buffer's fill level
    // (16 bytes a vertex) to the frame's vertex count. A fill level at or past the
    // count leaves none; the count never wraps.
    static void vertexRange(u64 filledBytes, u32 frameVertexCount, u32& start, u32& count);

    // Takes the range, advances the three world buffers' fill levels by it and
    // binds the frame's arrays and outputs.
    void prepare(const DrawData& drawData, const DrawBuffers& drawBuffers, OutputBuffers& outputBuffers,
                 float prevFrameWeight, float curFrameWeight);
    // Nothing when there are no vertices to process.
    void record(grael::RenderCommandList& list, const ShaderLibrary& library);

    // The push constants, as they lie.
    u32 vertexStart = 0;
    u32 vertexCount = 0;
    float prevFrameWeight = 0;
    float curFrameWeight = 0;
    std::unique_ptr<RSPWorldDescriptorSet> descriptorSet;

private:
    grael::RenderBuffer* outputs[3] = {};
};

} // namespace Prismo
