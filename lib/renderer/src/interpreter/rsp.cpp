// RSP state: segments, matrix stacks, modes, lights, viewport.
#include "interpreter/rsp.h"

#include <cmath>
#include <cstring>

#include "handlers.h"
#include "interpreter/gbi.h"
#include "interpreter/state.h"

namespace Prismo {

// Every level of every stack is filled here because reset() rewrites only entry 0 of the
// projection and group stacks. noN is cleared here and not in reset(), so a later reset keeps the
// value chosen by setGBI() or setNoN().
RSP::RSP(State* s) : state(s) {
    for (auto& m : modelViewStack) m = Mat4();
    for (int i = 0; i < ProjectionStackLimit; i++)
        viewStack[i] = projStack[i] = viewProjStack[i] = invViewProjStack[i] = Mat4();
    for (auto& g : modelViewGroups) g = TransformGroup();
    for (auto& g : projectionGroups) g = TransformGroup();
    noN = 0;
    reset();
}

Workload& RSP::workload() { return state->workload(); }
DrawData& RSP::drawData() { return state->workload().drawData; }

void RSP::reset() {
    viewportRectValid = false;
    // A size of 1 means that the base entry is in use. The top is read as stack[size - 1]
    // throughout, so no size may fall below 1, and the pop methods stop there.
    modelViewStackSize = projectionStackSize = viewportStackSize = otherModeStackSize = geometryModeStackSize = 1;
    for (auto& m : modelViewStack) m = Mat4();
    std::memset(modelViewSegmentedAddresses, 0, sizeof(modelViewSegmentedAddresses));
    std::memset(modelViewAddresses, 0, sizeof(modelViewAddresses));
    viewStack[0] = projStack[0] = viewProjStack[0] = invViewProjStack[0] = Mat4();
    projSegmentedAddresses[0] = projAddresses[0] = 0;
    std::memset(vertices, 0, sizeof(vertices));
    std::memset(vertexIndices, 0, sizeof(vertexIndices));
    std::memset(usedVertices, 0, sizeof(usedVertices));
    std::memset(lights, 0, sizeof(lights));
    lightCount = 0;
    std::memset(segments, 0, sizeof(segments));
    viewportStack[0] = RSPViewport();
    clipRatio[0] = clipRatio[1] = 1;
    clipRatio[2] = clipRatio[3] = -1;
    textureTile = textureLevels = textureOn = 0;
    textureScaleS = textureScaleT = 0;
    curViewProjIndex = curWorldIndex = curFogIndex = curLightIndex = curLookAtIndex = 0;
    curLightCount = 0;
    projectionIndex = -1;
    projectionChanged = invViewProjValid = viewportChanged = lightsChanged = 0;
    modelViewProj = Mat4();
    modelViewProjChanged = modelViewProjInserted = 0;
    fog.mul = fog.offset = 0;
    fogRecordIndex = lightRecordIndex = lightRecordCount = lookAtRecordIndex = 0;
    vertexColorBaseAddress = 0;
    for (int i = 0; i < 3; i++) lookAtX[i] = lookAtY[i] = 0;
    otherModeStack[0] = OtherMode();
    geometryModeStack[0] = 0x00800000;
    // Fog and look-at start out as changed, unlike the projection, viewport and light flags
    // cleared above, so their reset values count as new even if no command sets them.
    fogChanged = lookAtChanged = 1;
    resetExtendedState();
}

void RSP::resetExtendedState() {
    vertexTestZMode = 0;
    vertexTestZIndex = 0;
    modelViewGroupsSize = 1;
    modelViewGroups[0] = TransformGroup();
    modelViewGroupsChanged = 0;
    modelViewGroupIndex = 0;
    projectionGroupsSize = 1;
    projectionGroups[0] = TransformGroup();
    projectionGroupsChanged = 0;
    projectionGroupIndex = 0;
    viewportOrigin = 0x0800;
    viewportOffsetX = viewportOffsetY = 0;
    viewportOrigins[0] = 0x0800;
    // Identity matrices leave anything multiplied by them unchanged. The product, its inverses and
    // the 3x3 copy are reset together because setExtraMatrix() derives them from one another.
    extraMatrixFirst = extraMatrixSecond = extraMatrixProduct = Mat4::identity();
    extraMatrixFirstInverse = extraMatrixSecondInverse = extraMatrixProductInverse = Mat4::identity();
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) extraMatrixProduct3x3[r][c] = r == c ? 1.0f : 0.0f;
    for (int i = 0; i < 2; i++) {
        vertexArrayOverrideEnabled[i] = 0;
        vertexArrayOverrideAddress[i] = vertexArrayOverrideBase[i] = 0;
    }
    forceBranch = 0;
}

// Raises the flags without touching the values: state set during the previous workload is still
// current, but has to be treated as new for this one.
void RSP::onNewWorkload() {
    fogChanged = lightsChanged = lookAtChanged = 1;
    projectionChanged = 1;
}

// Caches the bits that differ between microcodes. applyMatrix() tests these cached masks, so a GBI
// must be set before the first matrix command, and gbi must not be null because it is read at
// once.
void RSP::setGBI(const GBI* gbi) {
    currentGBI = gbi;
    cullBothMask = gbi->constant(GBIConstant::CullBoth);
    cullFrontMask = gbi->constant(GBIConstant::CullFront);
    mtxProjectionBit = gbi->constant(GBIConstant::MtxProjection);
    mtxLoadBit = gbi->constant(GBIConstant::MtxLoad);
    mtxPushBit = gbi->constant(GBIConstant::MtxPush);
    shadingSmoothMask = gbi->constant(GBIConstant::ShadingSmooth);
    noN = gbi->variantFlags[1];
}

// Bits 24 to 27 pick one of 16 segments and the low 24 bits are added to its base. With
// segments[6] = 0x200000, 0x06001234 becomes 0x201234. With extended addresses on, an address with
// the top bit set bypasses the table. The sum is not masked here.
u32 RSP::fromSegmented(u32 a) const {
    if ((a & 0x80000000u) && state->extendedAddresses) return a;
    return (a & 0xFFFFFF) + segments[(a >> 24) & 0xF];
}

// Gives an offset for RdramView. An extended address only loses its top bit, while an ordinary one
// is cut to 24 bits and rounded down to 8 bytes, so 0x201234 becomes 0x201230.
u32 RSP::fromSegmentedMasked(u32 a) const {
    const u32 r = fromSegmented(a);
    if (state->extendedAddresses && (r & 0x80000000u)) return r & 0x7FFFFFFF;
    return r & 0xFFFFF8;
}

// Common end of loadMatrix() and loadFloatMatrix(). New matrices are multiplied on the left, so
// with row vectors the latest one acts first. The projection side keeps the combined matrix as
// well as separate view and projection parts. The segmented and resolved addresses stored with an
// entry are those of the last matrix applied to it.
void RSP::applyMatrix(const Mat4& m, u32 a, u32 params) {
    if (params & mtxProjectionBit) {
        const int e = projectionStackSize - 1;
        if (params & mtxLoadBit) {
            viewProjStack[e] = m;
            // Some matrices arrive with the camera already multiplied in. Those are split by
            // estimation; otherwise the whole matrix counts as projection and the view restarts at
            // identity, which discards the view part of the earlier matrix.
            if (isCombinedViewProjection(m)) {
                estimateViewProjection(m, viewStack[e], projStack[e]);
            } else {
                projStack[e] = m;
                viewStack[e] = Mat4::identity();
            }
        } else {
            viewProjStack[e] = m * viewProjStack[e];
            // A multiplied matrix that is affine and not identity is taken as a camera transform
            // and goes to the view part. Anything else, including identity, goes to the projection
            // part.
            if (isAffineMatrix(m) && !isIdentityMatrix(m))
                viewStack[e] = m * viewStack[e];
            else
                projStack[e] = m * projStack[e];
        }
        projSegmentedAddresses[e] = a;
        projAddresses[e] = fromSegmentedMasked(a);
        projectionChanged = 1;
        // The stored inverse belongs to the old matrix, so it must not be used until it has been
        // computed again.
        invViewProjValid = 0;
    } else {
        // The push copies the top before the new matrix is applied, so the entry below keeps the
        // old value for popMatrix(). When the stack is full the push is skipped, and the matrix
        // then changes the current top in place.
        if ((params & mtxPushBit) && modelViewStackSize <= ModelViewStackLimit - 1) {
            modelViewStack[modelViewStackSize] = modelViewStack[modelViewStackSize - 1];
            modelViewSegmentedAddresses[modelViewStackSize] = modelViewSegmentedAddresses[modelViewStackSize - 1];
            modelViewAddresses[modelViewStackSize] = modelViewAddresses[modelViewStackSize - 1];
            modelViewStackSize++;
        }
        const int t = modelViewStackSize - 1;
        if (params & mtxLoadBit)
            modelViewStack[t] = m;
        else
            modelViewStack[t] = m * modelViewStack[t];
        modelViewSegmentedAddresses[t] = a;
        modelViewAddresses[t] = fromSegmentedMasked(a);
    }
    // The combined matrix depends on the tops of both stacks, so either branch makes it stale.
    modelViewProjChanged = 1;
}

void RSP::loadMatrix(u32 a, u32 params) {
    applyMatrix(fixedPointMatrixToFloat(state->rdram, fromSegmentedMasked(a)), a, params);
}

// Reads 16 IEEE floats row by row instead of the fixed-point layout. memcpy reinterprets the bits
// without breaking aliasing rules. Words outside the RAM window read as 0.
void RSP::loadFloatMatrix(u32 a, u32 params) {
    Mat4 m;
    const u32 address = fromSegmentedMasked(a);
    for (u32 i = 0; i < 16; i++) {
        const u32 bitsValue = state->rdram.read32(address + 4 * i);
        float f;
        std::memcpy(&f, &bitsValue, 4);
        m.m[i / 4][i % 4] = f;
    }
    applyMatrix(m, a, params);
}

// A count larger than the depth is harmless: the loop stops at the base entry, and the changed
// flag is raised only if something was popped.
void RSP::popMatrix(u32 count) {
    for (u32 i = 0; i < count && modelViewStackSize > 1; i++) {
        modelViewStackSize--;
        modelViewProjChanged = 1;
    }
}

// Copies the inverse along with the rest, so invViewProjValid still holds for the new top. No
// changed flag is needed because the top has the same value as before; popProjection() does raise
// them, since the entry it uncovers may differ.
void RSP::pushProjection() {
    if (projectionStackSize > ProjectionStackLimit - 1) return;
    const int e = projectionStackSize - 1;
    viewStack[e + 1] = viewStack[e];
    projStack[e + 1] = projStack[e];
    viewProjStack[e + 1] = viewProjStack[e];
    invViewProjStack[e + 1] = invViewProjStack[e];
    projSegmentedAddresses[e + 1] = projSegmentedAddresses[e];
    projAddresses[e + 1] = projAddresses[e];
    projectionStackSize++;
}

void RSP::popProjection() {
    if (projectionStackSize <= 1) return;
    projectionStackSize--;
    modelViewProjChanged = 1;
    projectionChanged = 1;
    invViewProjValid = 0;
}

// Overwrites two neighbouring 16-bit halves of a matrix in place. Adding 128 and wrapping to 16
// bits puts three 64-byte matrices in a row: 0 to 63 is model-view, 64 to 127 view-projection and
// 128 to 191 the combined matrix. So where = 0 selects the combined matrix and where = 0xFF80 the
// model-view one.
void RSP::insertMatrix(u32 where, u32 value) {
    u32 d = (where + 128) & 0xFFFF;
    if (d > 191) return;
    Mat4* target;
    if (d >= 128) {
        target = &modelViewProj;
        modelViewProjInserted = 1;
        d -= 128;
    } else if (d >= 64) {
        target = &viewProjStack[projectionStackSize - 1];
        projectionChanged = 1;
        invViewProjValid = 0;
        d -= 64;
    } else {
        target = &modelViewStack[modelViewStackSize - 1];
    }
    // d counts bytes of the fixed-point matrix; each 32-bit word holds two elements.
    const u32 e = (d < 32 ? d : d - 32) / 2;
    // The first 32 bytes hold the integer halves and the next 32 the fractions, two bytes per
    // element. For d = 36, e = (36 - 32) / 2 = 2, so the fractions of row 0, columns 2 and 3 are
    // written. If e falls on column 3, the second half is dropped instead of running past the row.
    const int row = static_cast<int>(e >> 2), column = static_cast<int>(e & 3);
    const u16 first = static_cast<u16>(value >> 16), second = static_cast<u16>(value & 0xFFFF);
    if (d < 32) {
        setMatrixElementInteger(*target, row, column, first);
        if (column + 1 < 4) setMatrixElementInteger(*target, row, column + 1, second);
    } else {
        setMatrixElementFraction(*target, row, column, first);
        if (column + 1 < 4) setMatrixElementFraction(*target, row, column + 1, second);
    }
}

// Replaces the combined matrix directly. Clearing modelViewProjChanged cancels a pending
// recomputation that would overwrite it; the next matrix load or pop sets the flag again, after
// which updateModelViewProjection() replaces the forced matrix.
void RSP::forceMatrix(u32 a) {
    modelViewProj = fixedPointMatrixToFloat(state->rdram, fromSegmentedMasked(a));
    modelViewProjChanged = 0;
    modelViewProjInserted = 1;
}

// Row-vector order: model-view first, then view-projection. This discards a matrix set by
// forceMatrix() or edited by insertMatrix(), which is why the inserted flag is cleared too.
void RSP::updateModelViewProjection() {
    modelViewProj = modelViewStack[modelViewStackSize - 1] * viewProjStack[projectionStackSize - 1];
    modelViewProjChanged = modelViewProjInserted = 0;
}

// Slot 0 is the first factor and any other value the second. The product and inverses are rebuilt
// on every call, so after setting just one slot they already combine it with the other slot's
// current matrix.
void RSP::setExtraMatrix(int slot, u32 a) {
    Mat4& m = slot == 0 ? extraMatrixFirst : extraMatrixSecond;
    const u32 address = fromSegmentedMasked(a);
    for (u32 i = 0; i < 16; i++) {
        const u32 v = state->rdram.read32(address + 4 * i);
        std::memcpy(&m.m[i / 4][i % 4], &v, 4);
    }
    (slot == 0 ? extraMatrixFirstInverse : extraMatrixSecondInverse) = inverseMatrix(m);
    extraMatrixProduct = extraMatrixFirst * extraMatrixSecond;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) extraMatrixProduct3x3[r][c] = extraMatrixProduct.m[r][c];
    extraMatrixProductInverse = inverseMatrix(extraMatrixProduct);
    // These four kinds of state are marked stale together, so that results made with the previous
    // extra matrices are not reused.
    projectionChanged = modelViewProjChanged = lightsChanged = lookAtChanged = 1;
}

// Branches when the vertex is nearer than the limit. z is 16.16 fixed point and is compared with
// screen depth times 1024: z = 0x02000000 gives 512, so a vertex at depth 0.25 (256) branches and
// one at 0.5 (512) does not. A forced branch skips the vertex lookup altogether.
void RSP::branchZ(u32 a, u32 vertex, u32 z, const u8*& cursor) {
    const u32 v = vertex & 0xFFFF;
    bool take = forceBranch || state->enhancement().forceBranch;
    if (!take) {
        if (v >= VertexCount) return;
        // vertexIndices maps a vertex slot to its row in the workload's arrays, which hold four
        // floats per row.
        const u32 row = vertexIndices[v];
        const DrawData& d = drawData();
        if (static_cast<size_t>(row) * 4 + 3 >= d.posScreen.size() + 1) return;
        take = static_cast<float>(z) / 65536.0f > d.posScreen[row * 4 + 2] * 1024.0f;
    }
    if (take) handlers::branchTo(*state, cursor, fromSegmentedMasked(a));
}

// Same scheme as branchZ(), but the limit is a plain integer compared with the transformed w, the
// fourth float of the row. An invalid slot or row means no branch.
void RSP::branchW(u32 a, u32 vertex, u32 w, const u8*& cursor) {
    const u32 v = vertex & 0xFFFF;
    bool take = forceBranch || state->enhancement().forceBranch;
    if (!take) {
        if (v >= VertexCount) return;
        const u32 row = vertexIndices[v];
        const DrawData& d = drawData();
        if (static_cast<size_t>(row) * 4 + 3 >= d.posTransformed.size()) return;
        take = static_cast<float>(w) > d.posTransformed[row * 4 + 3];
    }
    if (take) handlers::branchTo(*state, cursor, fromSegmentedMasked(a));
}

void RSP::setGeometryMode(u32 bits) {
    geometryModeStack[geometryModeStackSize - 1] |= bits;
    state->setChanged(DrawAttribute::GeometryMode);
}
void RSP::clearGeometryMode(u32 bits) {
    geometryModeStack[geometryModeStackSize - 1] &= ~bits;
    state->setChanged(DrawAttribute::GeometryMode);
}
// The keep mask is applied before the new bits are added, so a bit in set ends up on even if keep
// clears it: mode 5 with keep 4 and set 2 gives 6.
void RSP::modifyGeometryMode(u32 keep, u32 set) {
    u32& g = geometryModeStack[geometryModeStackSize - 1];
    g = (g & keep) | set;
    state->setChanged(DrawAttribute::GeometryMode);
}
// Pushing duplicates the top, so the mode in effect stays the same and no change is reported.
// Popping may bring back a different mode and does report one.
void RSP::pushGeometryMode() {
    if (geometryModeStackSize > StackLimit - 1) return;
    geometryModeStack[geometryModeStackSize] = geometryModeStack[geometryModeStackSize - 1];
    geometryModeStackSize++;
}
void RSP::popGeometryMode() {
    if (geometryModeStackSize < 2) return;
    geometryModeStackSize--;
    state->setChanged(DrawAttribute::GeometryMode);
}

void RSP::setViewport(u32 a) { setViewportAligned(a, viewportOrigin, viewportOffsetX, viewportOffsetY); }

// Scale and translation are signed halfwords, with x and y in quarter pixels: a scale of 640
// becomes 160. The offsets are added before the division, so they use quarter pixels too and
// offsetY = 8 moves the viewport by 2. Depth is divided by 1024. The cached rectangle is dropped
// because it depends on these values.
void RSP::setViewportAligned(u32 a, u16 origin, s16 offsetX, s16 offsetY) {
    viewportRectValid = false;
    const u32 address = fromSegmentedMasked(a);
    const RdramView& r = state->rdram;
    const auto h = [&](u32 o) { return static_cast<s16>(r.read16(address + o)); };
    RSPViewport& v = viewportStack[viewportStackSize - 1];
    v.scale[0] = h(0) / 4.0f;
    v.scale[1] = h(2) / 4.0f;
    v.scale[2] = h(4) / 1024.0f;
    v.translate[0] = static_cast<float>(state->rdp->applyOrigin(h(8), origin) + offsetX) / 4.0f;
    v.translate[1] = static_cast<float>(h(10) + offsetY) / 4.0f;
    v.translate[2] = h(12) / 1024.0f;
    viewportOrigins[viewportStackSize - 1] = static_cast<s16>(origin);
    viewportChanged = 1;
}

// Only stores the defaults for later setViewport() calls; the viewport already on the stack is not
// moved.
void RSP::setViewportAlign(u16 origin, s16 offsetX, s16 offsetY) {
    viewportOrigin = static_cast<s16>(origin);
    viewportOffsetX = offsetX;
    viewportOffsetY = offsetY;
}

void RSP::pushViewport() {
    if (viewportStackSize > StackLimit - 1) return;
    viewportStack[viewportStackSize] = viewportStack[viewportStackSize - 1];
    viewportOrigins[viewportStackSize] = viewportOrigins[viewportStackSize - 1];
    viewportStackSize++;
}
void RSP::popViewport() {
    viewportRectValid = false;
    if (viewportStackSize <= 1) return;
    viewportStackSize--;
    viewportChanged = 1;
}

// The first two ratios are the positive limits and the last two the negative ones, so r = 2 gives
// 2, 2, -2, -2. setClipRatioComponent() can then change one without keeping this symmetry.
void RSP::setClipRatio(s16 r) {
    viewportRectValid = false;
    clipRatio[0] = clipRatio[1] = r;
    clipRatio[2] = clipRatio[3] = static_cast<s16>(-r);
    viewportChanged = 1;
}

void RSP::setClipRatioComponent(u32 index, s16 value) {
    // Only the four ratios exist (move-word offsets 4, 12, 20, 28).
    if (index >= 4) return;
    viewportRectValid = false;
    clipRatio[index] = value;
    viewportChanged = 1;
}

void RSP::setLight(u32 index, u32 a) {
    if (index >= LightSlots) return;
    // The 16 bytes are kept in host word order, so a console byte offset into a light needs the
    // same swap as hostByte().
    state->rdram.copyRaw(fromSegmentedMasked(a), lights[index], 16);
    lightsChanged = 1;
}

// A light record holds its colour twice, in words 0 and 1, and both copies are kept equal. The
// word is stored in host order, matching what setLight() copies.
void RSP::setLightColor(u32 index, u32 rgba) {
    if (index >= LightSlots) return;
    std::memcpy(lights[index] + 0, &rgba, 4);
    std::memcpy(lights[index] + 4, &rgba, 4);
    lightsChanged = 1;
}

void RSP::setLightCount(u32 count) {
    // The recorded light set is the directional lights plus the ambient slot
    // after them, so at most seven directional lights fit the eight slots.
    lightCount = static_cast<s32>(std::min<u32>(count & 0xFF, LightSlots - 1));
    lightsChanged = 1;
}

// The direction is three signed bytes at offsets 8 to 10, scaled to unit length. When x and y are
// both 0, only the sign of z matters, and an all-zero direction stays zero instead of dividing by
// a zero length.
void RSP::setLookAt(bool y, u32 a) {
    const u32 address = fromSegmentedMasked(a);
    const float x = static_cast<s8>(state->rdram.read8(address + 8));
    const float yy = static_cast<s8>(state->rdram.read8(address + 9));
    const float z = static_cast<s8>(state->rdram.read8(address + 10));
    float v[3] = {0, 0, 0};
    if (x == 0 && yy == 0) {
        if (z != 0) v[2] = z / std::fabs(z);
    } else {
        const float len = std::sqrt(x * x + yy * yy + z * z);
        v[0] = x / len;
        v[1] = yy / len;
        v[2] = z / len;
    }
    float* out = y ? lookAtY : lookAtX;
    for (int i = 0; i < 3; i++) out[i] = v[i];
    lookAtChanged = 1;
}

void RSP::setLookAtVectors(const float x[3], const float y[3]) {
    for (int i = 0; i < 3; i++) {
        lookAtX[i] = x[i];
        lookAtY[i] = y[i];
    }
    lookAtChanged = 1;
}

// Only the low 16 bits of each argument count and they are signed, so 0xFFFF becomes -1.
void RSP::setFog(u32 mul, u32 offset) {
    fog.mul = static_cast<float>(static_cast<s16>(mul));
    fog.offset = static_cast<float>(static_cast<s16>(offset));
    fogChanged = 1;
}

void RSP::setTexture(u8 tile, u8 level, u8 on, u16 scaleS, u16 scaleT) {
    textureTile = tile;
    // Stored as a count, so level 0 means one level.
    textureLevels = static_cast<u8>(level + 1);
    textureOn = on;
    textureScaleS = scaleS;
    textureScaleT = scaleT;
}

void RSP::setObjRenderMode(u32 mode) {
    objRenderMode = mode;
    state->setChanged(DrawAttribute::ObjRenderMode);
}

void RSP::setNoN(bool n) {
    if (static_cast<u8>(n) == noN) return;
    // The flush must come before the assignment, so that it still runs with the old value. The
    // early return above avoids a needless flush when nothing changes.
    state->flush();
    noN = n;
}

void RSP::setOtherMode(u32 h, u32 l) {
    OtherMode& t = otherModeStack[otherModeStackSize - 1];
    t.l = l;
    t.h = h;
    state->rdp->setOtherMode(h, l);
}

// Builds the mask in 64 bits, since shifting a 32-bit value by 32 would be undefined. Length 2 at
// shift 3 gives 0x18, and a length of 32 or more covers every bit from shift upwards.
static u32 fieldMask(u32 length, u32 shift) {
    const u64 m = ((length >= 32 ? ~0ULL : ((1ULL << length) - 1)) << (shift & 63));
    return static_cast<u32>(m);
}

// data must already be shifted into place. It is not masked, so bits outside the field would be
// ORed into the rest of the word.
void RSP::setOtherModeL(u32 length, u32 shift, u32 data) {
    OtherMode& t = otherModeStack[otherModeStackSize - 1];
    t.l = (t.l & ~fieldMask(length, shift)) | data;
    state->rdp->setOtherMode(t.h, t.l);
}

void RSP::setOtherModeH(u32 length, u32 shift, u32 data) {
    OtherMode& t = otherModeStack[otherModeStackSize - 1];
    t.h = (t.h & ~fieldMask(length, shift)) | data;
    state->rdp->setOtherMode(t.h, t.l);
}

void RSP::pushOtherMode() {
    if (otherModeStackSize > StackLimit - 1) return;
    otherModeStack[otherModeStackSize] = otherModeStack[otherModeStackSize - 1];
    otherModeStackSize++;
}
// The RDP has to be given the restored words again, because it was last sent those of the entry
// being removed.
void RSP::popOtherMode() {
    if (otherModeStackSize <= 1) return;
    otherModeStackSize--;
    const OtherMode& t = otherModeStack[otherModeStackSize - 1];
    state->rdp->setOtherMode(t.h, t.l);
}

// Unlike the matrix and light loads, the address is not rounded to 8 bytes, and an extended
// address keeps its top bit.
void RSP::setColorImage(u32 format, u32 size, u32 width, u32 a) {
    const u32 address = ((a & 0x80000000u) && state->extendedAddresses) ? a : fromSegmented(a);
    state->rdp->setColorImage(static_cast<u8>(format), static_cast<u8>(size), static_cast<u16>(width), address);
}
void RSP::setTextureImage(u32 format, u32 size, u32 width, u32 a) {
    const u32 address = ((a & 0x80000000u) && state->extendedAddresses) ? a : fromSegmented(a);
    state->rdp->setTextureImage(static_cast<u8>(format), static_cast<u8>(size), static_cast<u16>(width), address);
}
void RSP::setDepthImage(u32 a) {
    u32 address = fromSegmented(a);
    address = ((address & 0x80000000u) && state->extendedAddresses) ? (address & 0x7FFFFFFF) : (address & 0xFFFFFF);
    // The changed flag is raised only for a different address, so repeating the same depth image
    // costs nothing.
    if (address != state->rdp->depthImageAddress) {
        state->rdp->depthImageAddress = address;
        state->rdp->depthImageChanged = 1;
    }
}

// Has two modes. Normally it writes the id and settings to the top group, after a push if asked;
// on a full stack the push is skipped and the top is overwritten. With editByAddress, id is
// instead a segmented matrix address, and groups already recorded in this workload are changed
// while the stacks stay as they are.
void RSP::matrixGroup(u32 id, bool push, bool projection, const u8 settings[13], bool editByAddress) {
    if (!editByAddress) {
        TransformGroup* stack = projection ? projectionGroups : modelViewGroups;
        s32& size = projection ? projectionGroupsSize : modelViewGroupsSize;
        if (push && size < GroupStackLimit) size++;
        TransformGroup& top = stack[size - 1];
        top.id = id;
        std::memcpy(top.settings, settings, 13);
        (projection ? projectionGroupsChanged : modelViewGroupsChanged) = 1;
        return;
    }
    const u32 a = fromSegmentedMasked(id);
    DrawData& d = drawData();
    // One address can have been recorded for several transforms, so every match is visited.
    auto range = d.transformAddressMap.equal_range(a);
    for (auto it = range.first; it != range.second; ++it) {
        const u32 i = it->second;
        u32 group;
        if (projection && i < d.viewProjTransformGroupIndices.size())
            group = d.viewProjTransformGroupIndices[i];
        else if (i < d.worldTransformGroupIndices.size())
            group = d.worldTransformGroupIndices[i];
        else
            continue;
        if (group >= d.transformGroups.size()) continue;
        TransformGroup& g = d.transformGroups[group];
        // Only groups whose byte 12 is 1 accept an edit. The copy replaces that byte as well, so
        // new settings without a 1 there close the group to further edits. The group's id is kept.
        if (g.settings[12] == 1) std::memcpy(g.settings, settings, 13);
    }
}

// The base group is never removed, and the changed flag is raised only when a group was really
// popped.
void RSP::popMatrixGroup(u32 count, bool projection) {
    s32& size = projection ? projectionGroupsSize : modelViewGroupsSize;
    for (u32 i = 0; i < count && size >= 2; i++) {
        size--;
        (projection ? projectionGroupsChanged : modelViewGroupsChanged) = 1;
    }
}

} // namespace Prismo
