/*
 * Decides how a world transform of the current workload relates to one of the previous workload.
 * scoreTransformPair rates a candidate pair by distance, orientation and projected distance;
 * matchTransform records a pair, derives which parts may be interpolated, and writes vertex and
 * texture coordinate velocities. The history needed for this, the last translation delta and two
 * decompositions, travels from frame to frame inside TransformMatch through carryFrom. The group's
 * settings can force or forbid most of these choices.
 */
#include <algorithm>
#include <cmath>

#include <xxhash.h>

#include "frame/frame_match.h"
#include "math/matrix.h"

namespace Prismo {

namespace {
// Largest translation distance for a pair, in the units of the world matrices. Scoring measures it
// from the predicted position, matchTransform from the plain previous one.
constexpr float MaxMatchDistance = 256.0f;

float length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float translationDistance(const Mat4& a, const Mat4& b) {
    const float d[3] = {a.m[3][0] - b.m[3][0], a.m[3][1] - b.m[3][1], a.m[3][2] - b.m[3][2]};
    return length3(d);
}

// Determinant of the upper 3x3; its sign tells a mirrored matrix from an unmirrored one.
float det3(const Mat4& m) {
    return m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
           m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
           m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
}

// The upper 3x3 with each row divided by its length; a row of length 0 stays as it is.
void normalizedLinearPart(const Mat4& m, float out[3][3]) {
    for (int i = 0; i < 3; i++) {
        const float len = length3(m.m[i]);
        for (int j = 0; j < 3; j++) out[i][j] = len > 0 ? m.m[i][j] / len : m.m[i][j];
    }
}

// Hashes the bytes of elements [begin, end), so equality means the same bits: 0.0 and -0.0 count
// as different.
u64 hashFloats(const std::vector<float>& v, size_t begin, size_t end) {
    return XXH3_64bits(v.data() + begin, (end - begin) * sizeof(float));
}

// The vertex range [start, end) of world transform t, or false when the
// recorded starts are out of order or past the vertex arrays.
bool vertexRange(const Workload& w, u32 t, u32& start, u32& end) {
    const DrawData& d = w.drawData;
    if (t >= d.worldVertexStarts.size()) return false;
    const u32 count = d.vertexCount();
    start = d.worldVertexStarts[t];
    // The last transform has no following start, so its range runs to the vertex count.
    end = t + 1 < d.worldVertexStarts.size() ? d.worldVertexStarts[t + 1] : count;
    if (end < start || end > count) return false;
    const size_t e = end;
    return d.posVector.size() >= 3 * e && d.velVector.size() >= 3 * e && d.tcVector.size() >= 2 * e &&
           d.tcVelVector.size() >= 2 * e;
}

// Takes the shorter way round a wrapping texture. With period 32, a delta of 30 becomes 30 - 1 *
// 32 = -2, while 16, exactly half, stays. A period of 0 or less turns wrapping off.
float unwrapTexCoordDelta(float delta, float period) {
    if (period > 0 && std::fabs(delta) > 0.5f * period) delta -= std::round(delta / period) * period;
    return delta;
}
} // namespace

// Takes over the previous frame's history but keeps this entry's own pairing, prevIndex and
// matched.
void TransformMatch::carryFrom(const TransformMatch& from) {
    const u32 index = prevIndex;
    const u8 wasMatched = matched;
    *this = from;
    prevIndex = index;
    matched = wasMatched;
}

// In automatic mode, allows interpolation for a small move or one in line with the last. e is the
// length divided by the cosine between both moves, so a change of direction makes it large. After
// a move of 2, a move of 15 the same way gives 15 / 2 = 7.5 and passes; one of 30 gives 15 and
// does not.
void TransformMatch::testPosition(TransformMatch& t, const Mat4& previous, const Mat4& current, u8 mode) {
    if (mode != ModeAutomatic) {
        t.interpolatePosition = mode == ModeOn;
        // A forced mode clears the history, so a later automatic frame does not compare against an
        // old move.
        for (float& v : t.lastTranslationDelta) v = 0;
        return;
    }
    float d[4];
    for (int i = 0; i < 4; i++) d[i] = current.m[3][i] - previous.m[3][i];
    const float L = length3(d);
    const float Lp = length3(t.lastTranslationDelta);
    float u[3], v[3];
    for (int i = 0; i < 3; i++) {
        u[i] = d[i] / std::max(L, 1e-6f);
        v[i] = t.lastTranslationDelta[i] / std::max(Lp, 1e-6f);
    }
    const float c = dot3(u, v);
    const float e = L / std::max(c, 1e-6f);
    t.interpolatePosition = (e < 5.0f || e / std::max(Lp, 1e-6f) < 10.0f) ? 1 : 0;
    // Stored even when the move was refused. After rest, a first move of 1 has cosine 0 and is
    // refused, but a second equal one has cosine 1 and passes.
    for (int i = 0; i < 4; i++) t.lastTranslationDelta[i] = d[i];
}

void TransformMatch::testRotation(TransformMatch& t, const Mat4& previous, const Mat4& current, u8 rotationMode,
                                  u8 scaleMode, u8 skewMode) {
    // Automatic scale and skew start at 0 here and are raised at the end, which is reached just
    // when rotation is automatic as well.
    t.interpolateScale = scaleMode == ModeOn;
    t.interpolateSkew = skewMode == ModeOn;
    if (rotationMode != ModeAutomatic) {
        t.interpolateRotation = rotationMode == ModeOn;
        t.rotationAngle = 0;
        return;
    }
    float Pn[3][3], Cn[3][3], Pinv[3][3];
    normalizedLinearPart(previous, Pn);
    normalizedLinearPart(current, Cn);
    float angle = 0;
    if (inverseMatrix3(Pn, Pinv)) {
        // trace(Pinv x Cn)
        float trace = 0;
        // A rotation by angle x has trace 1 + 2 cos x. A quarter turn gives trace 1, cosine 0 and
        // an angle of pi / 2.
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++) trace += Pinv[i][k] * Cn[k][i];
        // Rounding puts the cosine of a near-identity rotation just past 1.
        const float cosine = std::clamp((trace - 1.0f) * 0.5f, -1.0f, 1.0f);
        angle = std::acos(cosine);
        if (!std::isfinite(angle)) angle = 0;
    }
    t.rotationAngle = angle;
    t.interpolateRotation = 1;
    if (scaleMode == ModeAutomatic) t.interpolateScale = 1;
    if (skewMode == ModeAutomatic) t.interpolateSkew = 1;
}

// Overwrites the older of the two slots and makes it the newest, so the carried decomposition of
// the previous frame becomes the older one. With flag 0 the slot gets an empty decomposition.
void TransformMatch::decomposeCurrent(TransformMatch& t, const Mat4& current, u8 flag) {
    const u8 s = 1 - (t.newestSlot & 1);
    t.decomposed[s] = flag != 0 ? DecomposedTransform(current) : DecomposedTransform();
    t.newestSlot = s;
    t.decompose = flag;
}

void matchTransform(Workload& W, const Workload& P, WorkloadMatch& cm, const WorkloadMatch* pm, u32 a, u32 b,
                    ChangeFlags& flags) {
    DrawData& wd = W.drawData;
    const DrawData& pd = P.drawData;
    if (a >= wd.worldTransforms.size() || b >= pd.worldTransforms.size() || a >= cm.worldTransforms.size() ||
        b >= cm.prevWorldTransformUsed.size())
        return;
    const Mat4& C = wd.worldTransforms[a];
    const Mat4& Q = pd.worldTransforms[b];
    // Written as a negated <= so that a NaN distance is refused too.
    if (!(translationDistance(C, Q) <= MaxMatchDistance)) return;
    const TransformGroup* group = worldGroup(W, a);
    if (group == nullptr) return;
    const u8* g = group->settings;

    TransformMatch& t = cm.worldTransforms[a];
    // Must come before the tests: testPosition reads the carried delta and decomposeCurrent the
    // carried slots. Entry b of the previous match describes the same object one frame earlier.
    if (pm != nullptr && b < pm->worldTransforms.size()) t.carryFrom(pm->worldTransforms[b]);
    TransformMatch::testPosition(t, Q, C, g[GroupSetting::Position]);
    TransformMatch::testRotation(t, Q, C, g[GroupSetting::Rotation], g[GroupSetting::Scale], g[GroupSetting::Skew]);
    TransformMatch::setPerspective(t, g[GroupSetting::Perspective]);
    TransformMatch::decomposeCurrent(t, C, g[GroupSetting::Decompose]);
    t.prevIndex = b;
    t.matched = 1;
    cm.prevWorldTransformUsed[b] = true;

    u32 sa, ea, sb, eb;
    if (!vertexRange(W, a, sa, ea) || !vertexRange(P, b, sb, eb)) return;
    const u32 n = ea - sa;
    // Velocities pair vertices by position in the range, so they need equal counts. The transform
    // itself remains matched.
    if (eb - sb != n) return;
    const u8 vert = g[GroupSetting::Vertices];
    const u8 tc = g[GroupSetting::TexCoords];
    // Both stay 0, and so equal, when no hash is needed; the texture coordinate test below relies
    // on that.
    u64 hc = 0, hp = 0;
    if (vert != 0 || tc == ModeAutomatic) {
        hc = hashFloats(wd.posVector, 3 * size_t(sa), 3 * size_t(ea));
        hp = hashFloats(pd.posVector, 3 * size_t(sb), 3 * size_t(eb));
    }
    if (vert != 0 && hc != hp) {
        for (size_t k = 0; k < 3 * size_t(n); k++)
            wd.velVector[3 * size_t(sa) + k] = wd.posVector[3 * size_t(sa) + k] - pd.posVector[3 * size_t(sb) + k];
        flags.positions = true;
    }
    if (tc == 0) return;
    // In automatic mode, coordinates get velocities only if the positions are unchanged, the case
    // of a texture scrolling over a still mesh.
    if (!(tc == ModeAutomatic && hc != hp) && hashFloats(wd.tcVector, 2 * size_t(sa), 2 * size_t(ea)) !=
                                                  hashFloats(pd.tcVector, 2 * size_t(sb), 2 * size_t(eb))) {
        for (u32 i = 0; i < n; i++) {
            const size_t c = 2 * size_t(sa + i), p = 2 * size_t(sb + i);
            wd.tcVelVector[c] = unwrapTexCoordDelta(wd.tcVector[c] - pd.tcVector[p], W.tcWrapPeriod[0]);
            wd.tcVelVector[c + 1] = unwrapTexCoordDelta(wd.tcVector[c + 1] - pd.tcVector[p + 1], W.tcWrapPeriod[1]);
        }
    }
    flags.texCoords = true;
}

TransformPairScore scoreTransformPair(const Mat4& C, const Mat4& camC, const Mat4& Q, const Mat4& camQ,
                                      const TransformMatch* prev) {
    TransformPairScore s;
    // Opposite handedness cannot be one object turning, so the pair is dropped. The early returns
    // come before valid is set.
    if (det3(C) * det3(Q) < 0) return s;
    float d[3];
    // Compares against where the previous transform would be if it repeated its last move. With x
    // at 100 and a last move of 10, a current x of 112 is 2 away.
    for (int i = 0; i < 3; i++)
        d[i] = C.m[3][i] - (Q.m[3][i] + (prev != nullptr ? prev->lastTranslationDelta[i] : 0.0f));
    s.distance = length3(d);
    if (s.distance > MaxMatchDistance) return s;
    float orientation = 0;
    // Sums one minus the cosine over the three axes: 0 for equal directions, 2 for each reversed
    // axis.
    for (int i = 0; i < 3; i++) orientation += 1.0f - dot3(C.m[i], Q.m[i]) / (length3(C.m[i]) * length3(Q.m[i]));
    s.orientation = orientation;
    // The fourth row as a four-element row vector through the camera, then the perspective divide.
    const auto project = [](const Mat4& m, const Mat4& cam, float out[3]) {
        float r[4];
        for (int j = 0; j < 4; j++)
            r[j] =
                m.m[3][0] * cam.m[0][j] + m.m[3][1] * cam.m[1][j] + m.m[3][2] * cam.m[2][j] + m.m[3][3] * cam.m[3][j];
        const float div = std::fabs(r[3]) < 1e-6f ? 1.0f : r[3];
        for (int j = 0; j < 3; j++) out[j] = r[j] / div;
    };
    float pc[3], pq[3];
    project(C, camC, pc);
    project(Q, camQ, pq);
    const float sd[3] = {pc[0] - pq[0], pc[1] - pq[1], pc[2] - pq[2]};
    s.screenDistance = length3(sd);
    s.valid = 1;
    return s;
}

} // namespace Prismo
