/*
 * Mirrors a workload's CPU draw arrays into GPU buffers and sizes the buffers that compute passes
 * write. The upload half describes each array as a batch entry (data, pending range, element size,
 * usage flags, view formats, target slot) and submits the batch in one call. The output half
 * compares capacities with the vertex and index counts and replaces a buffer that is too small,
 * which loses its contents. WorkloadBuffers runs both halves for one workload, and its counter
 * reset lets the same buffers be filled again.
 */
#include "draw_data/draw_buffers.h"

#include "gpu/render_worker.h"

namespace Prismo {

namespace {

using F = grael::RenderFormat;
namespace Flag = grael::RenderBufferFlag;

// Multiples of 256 stay as they are and other sizes go up to the next one: 24000 becomes 24064, 0
// stays 0.
u64 roundUp256(u64 v) { return (v + 255) & ~u64(255); }

// The entry holds the vector's data pointer, so the vector must not reallocate while the batch is
// still being read.
template <typename T>
BufferUpload arrayUpload(const std::vector<T>& v, const PendingRange& range, u32 flags, std::vector<F> formats,
                         UploadBuffers& target) {
    return BufferUpload{v.data(), range.begin, range.end, sizeof(T), flags, std::move(formats), &target};
}

// Tests against needed but allocates wanted, which leaves headroom. For 1000 vertices at 16 bytes,
// 16000 are needed and 24000 wanted, giving 24064 bytes; the buffer is then kept up to 1504
// vertices. With needed at 0 it returns at once, so a buffer that was never created stays null.
void grow(grael::RenderDevice& device, OutputBuffer& b, u64 needed, u64 wanted, u32 flags) {
    if (b.capacity >= needed) return;
    // Releasing the old buffer first avoids holding both at once. Nothing is copied over, so the
    // GPU must be done with the old one by now.
    b.buffer.reset();
    b.capacity = roundUp256(wanted);
    b.buffer = device.createBuffer({b.capacity, grael::RenderHeapType::DEFAULT, flags, false});
    b.used = 0;
}

} // namespace

void DrawBuffers::uploadDrawData(RenderWorker& worker, BufferUploader& uploader, const DrawData& d) {
    using S = DrawBufferSlot;
    // Ranges are numbered by array, not by slot. The two agree up to 13, then part: range 15
    // belongs to slot 16 (RenderParams) and range 26 to slot 28 (ExtendedPos).
    const PendingRange* r = d.pendingRanges;
    const u32 formatted = Flag::FORMATTED, index = Flag::STORAGE | Flag::FORMATTED, storage = Flag::STORAGE;
    // Faces serve as an index buffer and as shader input; the ray tracing usage is requested just
    // where the device supports it.
    const u32 faces = Flag::INDEX | Flag::STORAGE |
                      (worker.device->getCapabilities().raytracing ? u32(Flag::ACCELERATION_STRUCTURE_INPUT) : 0u);
    auto& s = *this;
    // Without this the previous call's entries would be submitted again.
    uploads.clear();
    uploads.push_back(arrayUpload(d.posVector, r[0], formatted, {F::R32_FLOAT}, s[S::Pos]));
    uploads.push_back(arrayUpload(d.velVector, r[1], formatted, {F::R32_FLOAT}, s[S::Vel]));
    uploads.push_back(arrayUpload(d.tcVector, r[2], formatted, {F::R32_FLOAT}, s[S::Tc]));
    uploads.push_back(arrayUpload(d.tcVelVector, r[3], formatted, {F::R32_FLOAT}, s[S::TcVel]));
    // Colours read as unsigned bytes, normals as signed ones.
    uploads.push_back(arrayUpload(d.normColVector, r[4], index, {F::R8_UINT, F::R8_SINT}, s[S::NormCol]));
    uploads.push_back(arrayUpload(d.viewProjIndices, r[5], index, {F::R16_UINT}, s[S::ViewProjIndices]));
    uploads.push_back(arrayUpload(d.worldIndices, r[6], index, {F::R16_UINT}, s[S::WorldIndices]));
    uploads.push_back(arrayUpload(d.fogIndices, r[7], index, {F::R16_UINT}, s[S::FogIndices]));
    uploads.push_back(arrayUpload(d.lightIndices, r[8], index, {F::R16_UINT}, s[S::LightIndices]));
    uploads.push_back(arrayUpload(d.lightCounts, r[9], index, {F::R8_UINT}, s[S::LightCounts]));
    uploads.push_back(arrayUpload(d.lookAtIndices, r[10], index, {F::R16_UINT}, s[S::LookAtIndices]));
    uploads.push_back(arrayUpload(d.faceIndices, r[11], faces, {}, s[S::FaceIndices]));
    uploads.push_back(arrayUpload(d.modifyPosUints, r[12], formatted, {F::R32_UINT}, s[S::ModifyPos]));
    uploads.push_back(arrayUpload(d.rdpParams, r[13], storage, {}, s[S::RDPParams]));
    uploads.push_back(arrayUpload(d.renderParams, r[15], storage, {}, s[S::RenderParams]));
    uploads.push_back(arrayUpload(d.rdpTiles, r[18], storage, {}, s[S::RDPTiles]));
    uploads.push_back(arrayUpload(d.rspViewportVector, r[21], storage, {}, s[S::Viewport]));
    uploads.push_back(arrayUpload(d.rspFogVector, r[22], storage, {}, s[S::Fog]));
    uploads.push_back(arrayUpload(d.rspLightVector, r[23], storage, {}, s[S::Light]));
    uploads.push_back(arrayUpload(d.rspLookAtVector, r[24], storage, {}, s[S::LookAt]));
    uploads.push_back(arrayUpload(d.extendedPosVector, r[26], Flag::VERTEX, {}, s[S::ExtendedPos]));
    uploads.push_back(arrayUpload(d.extendedTcVector, r[27], Flag::VERTEX, {}, s[S::ExtendedTc]));
    uploads.push_back(arrayUpload(d.extendedColVector, r[28], Flag::VERTEX, {}, s[S::ExtendedCol]));
    uploader.submit(&worker, uploads);
}

void OutputBuffers::ensureCapacity(grael::RenderDevice& device, u32 vertexCount, u32 testZIndexCount) {
    // Widened before multiplying, since 16 * n no longer fits 32 bits from 268435456 vertices on.
    const u64 n = vertexCount;
    const u32 screen = Flag::VERTEX | Flag::STORAGE | Flag::UNORDERED_ACCESS;
    const u32 world = Flag::STORAGE | Flag::UNORDERED_ACCESS;
    const u32 worldPos = world | (device.getCapabilities().raytracing ? u32(Flag::ACCELERATION_STRUCTURE_INPUT) : 0u);
    // The two sizes are the bytes needed per vertex and one and a half times that.
    grow(device, screenPosBuffer, 16 * n, 24 * n, screen);
    grow(device, screenTcBuffer, 8 * n, 12 * n, screen);
    grow(device, screenColBuffer, 16 * n, 24 * n, screen);
    grow(device, worldPosBuffer, 16 * n, 24 * n, worldPos);
    grow(device, worldNormBuffer, 16 * n, 24 * n, world);
    grow(device, worldVelBuffer, 16 * n, 24 * n, world);
    grow(device, testZIndexBuffer, 4 * u64(testZIndexCount), 6 * u64(testZIndexCount),
         Flag::INDEX | Flag::STORAGE | Flag::UNORDERED_ACCESS);
}

void WorkloadBuffers::prepare(RenderWorker& worker, BufferUploader& uploader, const Workload& workload) {
    drawBuffers.uploadDrawData(worker, uploader, workload.drawData);
    outputBuffers.ensureCapacity(*worker.device, workload.drawData.vertexCount(), workload.testZIndexCount);
}

// Sets byte counts to zero but keeps buffers and capacities, so the next prepare allocates just
// for what has outgrown them.
void WorkloadBuffers::resetCounters() {
    outputBuffers.resetScreenCounters();
    outputBuffers.resetWorldCounters();
}

} // namespace Prismo
