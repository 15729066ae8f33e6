/*
 * Collects what one submission draws: a workload holds framebuffer pairs, a pair holds
 * projections, a projection holds draw calls and lights, and DrawData holds the vertex, transform
 * and tile arrays. Workload::reset or resetForSubmission comes first, then addFramebufferPair
 * opens a pair that addProjection and addDrawCall fill. Pairs, projections, draw calls and lights
 * are recycled: a reset zeroes their counts but keeps the elements, so only the first entries, up
 * to the count, are live. LightEstimate gathers light samples and turns the strongest direction
 * into a LightRecord.
 */
#include "prismo/records/workload.h"

#include <cmath>
#include <cstring>

#include "interpreter/rdram.h"

namespace Prismo {

bool TransformGroup::operator==(const TransformGroup& o) const {
    return id == o.id && std::memcmp(settings, o.settings, sizeof(settings)) == 0;
}

void LightEstimate::clear() {
    samples.clear();
    second.clear();
    for (float& a : ambient) a = 0;
    ambientSamples = 0;
}

// Groups lights by direction. Each light is weighted by its squared brightness, so bright lights
// dominate both the choice of direction and the mean colour. An index past the light count, or a
// missing light table, adds nothing.
void LightEstimate::addDirectional(const InterpreterLights& lights, u32 lightIndex, bool skipPointLights) {
    if (lights.lights == nullptr || lightIndex >= lights.count) return;
    const u8* l = lights.lights[lightIndex];
    // A nonzero byte 3 marks a point light.
    if (skipPointLights && hostByte(l, 3) != 0) return;
    const float r = hostByte(l, 0) / 255.0f, g = hostByte(l, 1) / 255.0f, b = hostByte(l, 2) / 255.0f;
    const float d[3] = {static_cast<s8>(hostByte(l, 8)) / 127.0f, static_cast<s8>(hostByte(l, 9)) / 127.0f,
                        static_cast<s8>(hostByte(l, 10)) / 127.0f};
    const float w = r * r + g * g + b * b;
    // Exact float comparison works here because the components come from single bytes divided by
    // the same constant: equal bytes give equal floats.
    for (DirectionalSample& s : samples) {
        if (s.direction[0] == d[0] && s.direction[1] == d[1] && s.direction[2] == d[2]) {
            s.color[0] += r * w;
            s.color[1] += g * w;
            s.color[2] += b * w;
            s.weight += w;
            return;
        }
    }
    DirectionalSample s;
    s.direction[0] = d[0];
    s.direction[1] = d[1];
    s.direction[2] = d[2];
    s.color[0] = r * w;
    s.color[1] = g * w;
    s.color[2] = b * w;
    s.weight = w;
    samples.push_back(s);
}

// Keeps a plain sum and a sample count; unlike the directional colours, the ambient ones are not
// weighted.
void LightEstimate::addAmbient(const InterpreterLights& lights, u32 lightIndex) {
    if (lights.lights == nullptr || lightIndex >= lights.count) return;
    const u8* l = lights.lights[lightIndex];
    ambient[0] += hostByte(l, 0) / 255.0f;
    ambient[1] += hostByte(l, 1) / 255.0f;
    ambient[2] += hostByte(l, 2) / 255.0f;
    ambientSamples++;
}

LightRecord LightEstimate::toLightRecord(float intensity, float distance) const {
    // The first of equally heavy samples wins. With no samples, or only black lights, whose weight
    // is 0, the default colour and direction below stay in use.
    const DirectionalSample* best = nullptr;
    for (const DirectionalSample& s : samples)
        if (best == nullptr || s.weight > best->weight) best = &s;
    float color[3] = {0.8f, 0.7f, 0.6f};
    float dir[3] = {0.5f, 1.0f, 0.0f};
    if (best != nullptr && best->weight > 0) {
        for (int i = 0; i < 3; i++) {
            // Undoes the weighting from addDirectional. Pure reds of 1.0 and 0.5 from one
            // direction have weights 1 and 0.25, a colour sum of 1.125 and a weight of 1.25, so
            // the result is 0.9 rather than the plain mean of 0.75.
            color[i] = best->color[i] / best->weight;
            dir[i] = best->direction[i];
        }
    }
    LightRecord r;
    const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    for (int i = 0; i < 3; i++) {
        // The light is placed at the given distance along the normalized direction; a zero
        // direction puts it at the origin instead of dividing by zero. The direction field below
        // keeps its original length.
        r.position[i] = (len > 0 ? dir[i] / len : 0.0f) * distance;
        r.direction[i] = dir[i];
        r.diffuseColor[i] = color[i] * intensity;
        r.specularColor[i] = r.diffuseColor[i] * 0.5f;
    }
    r.attenuationRadius = 1e11f;
    r.pointRadius = distance * 0.01f;
    r.spotFalloffCosine = r.spotMaxCosine = 1.0f;
    r.shadowOffset = 0;
    r.attenuationExponent = 1;
    r.flickerIntensity = 0;
    r.groupBits = 1;
    return r;
}

// Leaves the draw call and light vectors at their size so that their storage is reused; the zeroed
// counts make the old entries dead.
void Projection::reset() {
    type = ProjectionType::None;
    transformIndex = 0;
    drawCallCount = 0;
    lightEstimate.clear();
    lightCount = 0;
    drawArea.reset();
    reserved = 0;
}

// Overwrites a dead entry when there is one and grows the vector only when each entry is live.
// Readers must go by lightCount, not by lights.size().
void Projection::addLight(const LightRecord& light) {
    if (lights.size() <= lightCount) lights.resize(lightCount + 1);
    lights[lightCount++] = light;
}

void FramebufferPair::reset() {
    projectionCount = 0;
    drawCallCount = 0;
    depthFill = false;
    for (u32& c : ditherCounts) c = 0;
    displayListAddress = 0;
    displayListCount = 0;
    // Starts true and can only be cleared, by the first draw call that is not a fill rectangle, so
    // a pair without draw calls reports true.
    fillRectsOnly = true;
    scissorArea.reset();
    drawColorArea.reset();
    drawDepthArea.reset();
    discardedFramebuffers.clear();
    startOperations.clear();
    endOperations.clear();
    depthRead = depthWrite = needsSync = false;
    flushReason = FlushReason::None;
}

// Returns the index of the new projection, which becomes the one addDrawCall appends to. Growing
// the vector can move the projections, so references taken earlier must not be kept across this
// call.
u32 FramebufferPair::addProjection(u32 transformIndex, ProjectionType type) {
    projectionCount++;
    if (projections.capacity() < projectionCount) projections.reserve(projectionCount * 2);
    if (projections.size() < projectionCount) projections.resize(projectionCount);
    Projection& p = projections[projectionCount - 1];
    // The slot may still hold a projection from an earlier use, so it is reset before it is
    // filled.
    p.reset();
    p.transformIndex = transformIndex;
    p.type = type;
    return projectionCount - 1;
}

void FramebufferPair::addDrawCall(const DrawCall& call) {
    // A draw call that arrives before any projection opens one with transform index 0 and the
    // call's own type.
    if (projectionCount == 0) addProjection(0, call.projectionType);
    Projection& p = projections[projectionCount - 1];
    p.drawCallCount++;
    // The size doubles (1, 2, 4, 8), so drawCalls usually has more elements than drawCallCount;
    // the surplus is not live.
    if (p.drawCalls.size() < p.drawCallCount)
        p.drawCalls.resize(std::max<size_t>(p.drawCallCount, p.drawCalls.size() * 2));
    p.drawCalls[p.drawCallCount - 1] = call;
    // A null scissor is left out of the merged draw area.
    if (!call.scissor.isNull()) p.drawArea.merge(call.scissor);
    const u32 omL = call.otherMode[0], omH = call.otherMode[1];
    depthRead |= (omL & 0x10) != 0;
    depthWrite |= (omL & 0x20) != 0;
    // Bits 20 and 21 of the high mode word hold the cycle type, and 3 is the fill type: 0x300000
    // >> 20 is 3. One call of another type, or in another kind of projection, clears the flag for
    // the whole pair.
    fillRectsOnly = fillRectsOnly && p.type == ProjectionType::Rectangles && ((omH >> 20) & 3) == 3;
    drawCallCount++;
    ditherCounts[(omH >> 6) & 3]++;
}

// A pair that only carries start or end operations is not empty, so addFramebufferPair will not
// reuse it and lose them.
bool FramebufferPair::isEmpty() const { return drawCallCount == 0 && startOperations.empty() && endOperations.empty(); }

// Only a pair whose single draw call is a rectangle can be refused, and then only when its blend
// settings match one of the two patterns below.
bool FramebufferPair::isDisplayCandidate() const {
    if (drawCallCount != 1) return true;
    for (u32 i = 0; i < projectionCount; i++) {
        const Projection& p = projections[i];
        if (p.drawCallCount == 0) continue;
        if (p.type != ProjectionType::Rectangles) return true;
        const DrawCall& d = p.drawCalls[0];
        const u32 omL = d.otherMode[0], cycle = (d.otherMode[1] >> 20) & 3;
        // Counts the blend cycles to test. Cycle type 0 has one and type 1 has two, less one when
        // bit 0x4000 is clear: type 1 without that bit leaves 1, so only the first pattern is
        // tested.
        u32 cycles = cycle == 0 ? 1 : cycle == 1 ? 2 : 0;
        if (!(omL & 0x4000) && cycles > 0) cycles--;
        if (cycles == 0) return true;
        // The mask selects three two-bit fields. The test after it is the same one for the second
        // cycle, whose fields sit two bits lower: 0x0C840000 >> 2 is 0x03210000.
        if ((omL & 0x0CCC0000) == 0x0C840000) return false;
        if (cycles == 2 && (omL & 0x03330000) == 0x03210000) return false;
        return true;
    }
    return true;
}

// Empties the arrays, then puts a default entry at index 0 of the transform, viewport and group
// arrays, so index 0 is valid before anything has been loaded. Arrays that run in parallel, such
// as worldTransforms, its group indices, its addresses and its vertex starts, each get one entry
// and must go on growing together.
void DrawData::reset() {
    posVector.clear();
    velVector.clear();
    tcVector.clear();
    tcVelVector.clear();
    normColVector.clear();
    viewProjIndices.clear();
    worldIndices.clear();
    fogIndices.clear();
    lightIndices.clear();
    lightCounts.clear();
    lookAtIndices.clear();
    faceIndices.clear();
    modifyPosUints.clear();
    posTransformed.clear();
    posScreen.clear();
    rdpParams.clear();
    extraParams.clear();
    renderParams.clear();
    viewTransforms.clear();
    projTransforms.clear();
    viewProjTransforms.clear();
    interpViewTransforms.clear();
    interpProjTransforms.clear();
    interpViewProjTransforms.clear();
    prevInterpViewTransforms.clear();
    prevInterpProjTransforms.clear();
    prevInterpViewProjTransforms.clear();
    worldTransforms.clear();
    prevWorldTransforms.clear();
    invWorldTransforms.clear();
    interpWorldTransforms.clear();
    rdpTiles.clear();
    interpTiles.clear();
    gpuTiles.clear();
    callTiles.clear();
    rspViewportVector.clear();
    viewportClipRatios.clear();
    viewportOrigins.clear();
    rspFogVector.clear();
    rspLightVector.clear();
    rspLookAtVector.clear();
    interpLookAts.clear();
    loadOperations.clear();
    extendedPosVector.clear();
    extendedTcVector.clear();
    extendedColVector.clear();
    transformGroups.clear();
    worldTransformGroupIndices.clear();
    viewProjTransformGroupIndices.clear();
    worldTransformSegmentedAddresses.clear();
    worldTransformAddresses.clear();
    worldVertexStarts.clear();
    transformAddressMap.clear();

    viewportClipRatios.insert(viewportClipRatios.end(), {1, 1, -1, -1});
    RSPViewport vp;
    vp.scale[0] = vp.scale[1] = vp.scale[2] = 1.0f;
    rspViewportVector.push_back(vp);
    viewTransforms.push_back(Mat4::identity());
    projTransforms.push_back(Mat4::identity());
    viewProjTransforms.push_back(Mat4::identity());
    worldTransforms.push_back(Mat4::identity());
    transformGroups.push_back(TransformGroup());
    worldTransformGroupIndices.push_back(0);
    viewProjTransformGroupIndices.push_back(0);
    worldTransformSegmentedAddresses.push_back(0);
    worldTransformAddresses.push_back(0);
    worldVertexStarts.push_back(0);
    viewportOrigins.push_back(0);
    for (PendingRange& r : pendingRanges) r = PendingRange();
}

// Sets the end of each pending range to the present size of its array, and markUploaded then moves
// the begin up to it. With 100 entries uploaded and 140 present, the range is 100 to 140. The
// position in the list ties an array to its range, so the order must not change; slot 19 is always
// 0 and its range stays empty.
void DrawData::updateCounts() {
    const u64 counts[29] = {
        posVector.size(),          velVector.size(),         tcVector.size(),          tcVelVector.size(),
        normColVector.size(),      viewProjIndices.size(),   worldIndices.size(),      fogIndices.size(),
        lightIndices.size(),       lightCounts.size(),       lookAtIndices.size(),     faceIndices.size(),
        modifyPosUints.size(),     rdpParams.size(),         extraParams.size(),       renderParams.size(),
        viewProjTransforms.size(), worldTransforms.size(),   rdpTiles.size(),          0,
        callTiles.size(),          rspViewportVector.size(), rspFogVector.size(),      rspLightVector.size(),
        rspLookAtVector.size(),    loadOperations.size(),    extendedPosVector.size(), extendedTcVector.size(),
        extendedColVector.size()};
    for (int i = 0; i < 29; i++) pendingRanges[i].end = counts[i];
}

void DrawData::markUploaded() {
    for (PendingRange& r : pendingRanges) r.begin = r.end;
}

void Workload::reset() {
    submissionId = 0;
    fbPairCount = 0;
    closedPairCount = 0;
    drawCallCount = 0;
    frameRate = 0;
    workloadId = 0;
    presentId = 0;
    testZIndexCount = 0;
    ditherNoiseStrength = 1.0f;
    tcWrapPeriod[0] = tcWrapPeriod[1] = 8092.0f;
    paused = false;
    diagnostics.clear();
    s2dCommands.clear();
    presetLights.clear();
    ramLog.clear();
    // At least one pair has to exist because the first is reset right below, even though
    // fbPairCount is 0. Later pairs are reset when addFramebufferPair reaches them.
    if (fbPairs.capacity() == 0) fbPairs.reserve(2);
    if (fbPairs.empty()) fbPairs.resize(1);
    fbPairs[0].reset();
    drawData.reset();
    lastLoadOperationCount = 0;
    startFaceIndexCount = 0;
    startExtendedCount = 0;
    for (u32& v : viOutput) v = 0;
}

// The id is set after reset, which zeroes it.
void Workload::resetForSubmission(u64 id) {
    reset();
    submissionId = id;
}

// An empty last pair is taken over instead of being left behind, so changing the target several
// times without drawing makes only one pair. Growing fbPairs can move the pairs and invalidates
// references to them.
void Workload::addFramebufferPair(u32 colorAddress, u8 colorFmt, u8 colorSiz, u16 colorWidth, u32 depthAddress) {
    if (fbPairCount == 0 || !fbPairs[fbPairCount - 1].isEmpty()) {
        fbPairCount++;
        if (fbPairs.capacity() < fbPairCount) fbPairs.reserve(fbPairCount * 2);
        if (fbPairs.size() < fbPairCount) fbPairs.resize(fbPairCount);
    } else if (closedPairCount >= fbPairCount) {
        // The reused pair was closed without drawing; it is open again.
        closedPairCount = fbPairCount - 1;
    }
    FramebufferPair& p = fbPairs[fbPairCount - 1];
    p.reset();
    p.colorAddress = colorAddress;
    p.colorFmt = colorFmt;
    p.colorSiz = colorSiz;
    p.colorWidth = colorWidth;
    p.depthAddress = depthAddress;
    // FramebufferPair::reset does not touch these two flags or the addresses and formats above, so
    // a recycled pair would carry over old values without these lines.
    p.colorReset = false;
    p.depthReset = false;
}

} // namespace Prismo
