#pragma once
// The GPU side of a workload: the buffers its draw arrays are mirrored in,
// the buffers the compute passes write, and the pool of change textures that
// receive RAM contents of its framebuffers. Each of the workload queue's four
// slots keeps one next to its Workload record; the buffers survive resets and
// only grow, so a steady game creates none per frame.
#include <vector>

#include <grael/render_interface.h>

#include "gpu/buffer_uploader.h"
#include "prismo/records/workload.h"
#include "targets/render_target_caches.h"

namespace Prismo {

struct RenderWorker;

// Slots in order; Reserved14 and Reserved15 are kept for arrays that are not
// uploaded yet, so that the numbering stays that of the shaders' tables.
enum class DrawBufferSlot : u32 {
    Pos, Vel, Tc, TcVel, NormCol, ViewProjIndices, WorldIndices, FogIndices, LightIndices, LightCounts,
    LookAtIndices, FaceIndices, ModifyPos, RDPParams, Reserved14, Reserved15, RenderParams, RDPTiles, GPUTiles,
    Viewport, Fog, Light, LookAt, WorldTransforms, CurWorldTransforms, ViewProjTransforms, PrevWorldTransforms,
    InvTWorldTransforms, ExtendedPos, ExtendedTc, ExtendedCol, Count
};

class DrawBuffers {
public:
    static constexpr u32 SlotCount = static_cast<u32>(DrawBufferSlot::Count);

    UploadBuffers& operator[](DrawBufferSlot slot) { return slots[static_cast<u32>(slot)]; }
    const UploadBuffers& operator[](DrawBufferSlot slot) const { return slots[static_cast<u32>(slot)]; }

    // Submits the pending ranges of the 23 arrays uploaded at a full sync to
    // the uploader; the caller then records the uploader's barriers and
    // copies on the worker and waits for it (see BufferUploader).
    void uploadDrawData(RenderWorker& worker, BufferUploader& uploader, const DrawData& drawData);
    // The batch the last uploadDrawData made.
    const std::vector<BufferUpload>& batch() const { return uploads; }

    UploadBuffers slots[SlotCount];

private:
    std::vector<BufferUpload> uploads;
};

// A buffer written by a compute pass: its capacity and the bytes already produced.
struct OutputBuffer {
    std::unique_ptr<grael::RenderBuffer> buffer;
    u64 capacity = 0;
    u64 used = 0;
};

class OutputBuffers {
public:
    // Recreates the buffers too small for the frame's vertices and test-Z
    // indices with half again the needed size (in 256-byte steps); a
    // recreated buffer starts with nothing produced. Buffers never shrink.
    void ensureCapacity(grael::RenderDevice& device, u32 vertexCount, u32 testZIndexCount);
    void resetScreenCounters() { screenPosBuffer.used = screenTcBuffer.used = screenColBuffer.used = 0; }
    void resetWorldCounters() { worldPosBuffer.used = worldNormBuffer.used = worldVelBuffer.used = 0; }

    OutputBuffer screenPosBuffer;
    OutputBuffer screenTcBuffer;
    OutputBuffer screenColBuffer;
    OutputBuffer worldPosBuffer;
    OutputBuffer worldNormBuffer;
    OutputBuffer worldVelBuffer;
    OutputBuffer testZIndexBuffer;
};

struct WorkloadBuffers {
    // At a full sync, after DrawData::updateCounts: the draw arrays go to the
    // uploader and the output buffers grow to the frame's vertex count.
    void prepare(RenderWorker& worker, BufferUploader& uploader, const Workload& workload);
    // On a workload reset: the compute passes start from the first vertex.
    void resetCounters();

    DrawBuffers drawBuffers;
    OutputBuffers outputBuffers;
    RenderTargetPool changePool;
};

} // namespace Prismo
