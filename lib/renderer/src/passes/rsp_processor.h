#pragma once
// The RSP's vertex stage on the GPU: rspProcess transforms, fogs, lights and
// projects every vertex of the frame not processed yet into the three screen
// output buffers; rspModify then applies the frame's modify-vertex commands.
// Both run on the owner's thread (workload or interpreter); prepare rewrites the
// descriptor sets in place, so the list that used them last must have finished.
#include <grael/render_interface.h>

#include <memory>

#include "draw_data/draw_buffers.h"
#include "shaders/descriptor_sets.h"
#include "prismo/types.h"

namespace Prismo {

class ShaderLibrary;

// A GPU buffer bound whole, with the formatted view a binding reads it through.
struct FormattedInput {
    const grael::RenderBuffer* buffer = nullptr;
    const grael::RenderBufferFormattedView* view = nullptr;
};

// A screen output buffer and the bytes of it already written this display frame.
struct ScreenOutput {
    grael::RenderBuffer* buffer = nullptr;
    u64* used = nullptr;
};

// What prepare binds: the frame's draw buffers (already uploaded or queued before
// the passes run) and its screen output buffers.
struct RSPProcessInputs {
    FormattedInput srcPos, srcVel, srcTc, srcTcVel; // R32_FLOAT
    FormattedInput srcCol, srcNorm;                 // R8_UINT and R8_SINT views of the colour-or-normal array
    FormattedInput srcViewProjIndices, srcWorldIndices, srcFogIndices, srcLightIndices, srcLookAtIndices; // R16_UINT
    FormattedInput srcLightCounts;                                                                    // R8_UINT
    FormattedInput modifyPos;                                                                          // R32_UINT
    const grael::RenderBuffer* viewportBuffer = nullptr;
    const grael::RenderBuffer* fogBuffer = nullptr;
    const grael::RenderBuffer* lightBuffer = nullptr;
    const grael::RenderBuffer* lookAtBuffer = nullptr;
    const grael::RenderBuffer* viewProjTransformsBuffer = nullptr;
    const grael::RenderBuffer* worldTransformsBuffer = nullptr;
    const grael::RenderBuffer* curWorldTransformsBuffer = nullptr;
    ScreenOutput screenPos, screenTc, screenCol;
    u32 frameVertexCount = 0; // the element count of the frame's world indices
    u64 modifyUintCount = 0;  // u32 words of the frame's modify records
    float prevFrameWeight = 0;
    float curFrameWeight = 1;
};

// One display frame's view of a workload: its draw data (for the counts), the
// draw buffers the arrays and the frame's interpolated transforms were uploaded
// into, and the output buffers the passes write.
struct RSPProcessContext {
    const DrawData* drawData = nullptr;
    const DrawBuffers* drawBuffers = nullptr;
    OutputBuffers* outputBuffers = nullptr;
    float prevFrameWeight = 0;
    float curFrameWeight = 1;
};

// Each input from its draw-buffer slot (the normals through the colour array's
// second view; the current world transforms from their own slot), the screen
// outputs from the output buffers, whose used counts prepare advances.
RSPProcessInputs rspProcessInputs(const RSPProcessContext& context);

class RSPProcessor {
public:
    explicit RSPProcessor(grael::RenderDevice& device);
    ~RSPProcessor();
    RSPProcessor(const RSPProcessor&) = delete;
    RSPProcessor& operator=(const RSPProcessor&) = delete;

    // The vertex range (from the screen buffers' used counts, which it advances) and
    // the modify count; writes both descriptor sets.
    void prepare(const RSPProcessInputs& inputs);
    // The same on the workload's buffers; call it once the draw data are in
    // their GPU buffers or queued for upload.
    void prepare(const RSPProcessContext& context) { prepare(rspProcessInputs(context)); }
    // Records both passes; a pass without work records nothing.
    void record(grael::RenderCommandList& commandList, const ShaderLibrary& library);

    // Pushed as they lie, as the rspProcess push constants.
    u32 vertexStart = 0;
    u32 vertexCount = 0;
    float prevFrameWeight = 0;
    float curFrameWeight = 0;
    u32 modifyCount = 0;
    std::unique_ptr<RSPProcessDescriptorSet> processSet;
    std::unique_ptr<RSPModifyDescriptorSet> modifySet;

private:
    grael::RenderBuffer* screenPosBuffer = nullptr;
    grael::RenderBuffer* screenTcBuffer = nullptr;
    grael::RenderBuffer* screenColBuffer = nullptr;
};

} // namespace Prismo
