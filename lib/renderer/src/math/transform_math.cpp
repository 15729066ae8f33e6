/*
 * Splits a matrix into rotation, scale, skew, translation and perspective, blends two such sets,
 * and builds a matrix from the parts. Decomposition peels the row axes apart one after another and
 * turns what remains into a quaternion; composition applies the parts as row operations. Blending
 * works on the parts instead of the elements, so a rotation stays a rotation between two frames.
 * The spherical blend takes its angle and weights from the polynomial acos and sine. Blending does
 * not look at the valid flags of its inputs, so they have to be checked beforehand.
 */
#include "math/transform_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Prismo {

namespace {
constexpr float Epsilon = 1.0f / 8388608.0f; // 2^-23
float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length3(const float a[3]) { return std::sqrt(dot3(a, a)); }
} // namespace

DecomposedTransform::DecomposedTransform(const Mat4& m) { valid = decomposeMatrix(m, *this) ? 1 : 0; }

// Returns false before any part is written, leaving out at its defaults, if m[3][3] or the
// determinant is nearly zero. A perspective projection with m[3][3] = 0 is thus refused.
bool decomposeMatrix(const Mat4& input, DecomposedTransform& out) {
    out = DecomposedTransform();
    Mat4 m = input;
    if (std::fabs(m.m[3][3]) < Epsilon) return false;
    // A homogeneous matrix means the same at any overall factor, so it is brought to m[3][3] = 1
    // before the parts are measured.
    const float inv33 = 1.0f / m.m[3][3];
    for (auto& row : m.m)
        for (float& v : row) v *= inv33;
    Mat4 p = m;
    p.m[0][3] = p.m[1][3] = p.m[2][3] = 0;
    p.m[3][3] = 1;
    // det(p) of the upper 3x3 (column 3 is (0, 0, 0, 1)).
    const float det = p.m[0][0] * (p.m[1][1] * p.m[2][2] - p.m[1][2] * p.m[2][1]) -
                      p.m[0][1] * (p.m[1][0] * p.m[2][2] - p.m[1][2] * p.m[2][0]) +
                      p.m[0][2] * (p.m[1][0] * p.m[2][1] - p.m[1][1] * p.m[2][0]);
    // This keeps the divisions by row length below away from zero. The limit applies to volume: a
    // uniform scale of 0.004 has determinant 6.4e-8 and is refused, being under about 1.19e-7.
    if (std::fabs(det) < Epsilon) return false;
    if (std::fabs(m.m[0][3]) < Epsilon && std::fabs(m.m[1][3]) < Epsilon && std::fabs(m.m[2][3]) < Epsilon) {
        out.perspective[0] = out.perspective[1] = out.perspective[2] = 0;
        out.perspective[3] = 1;
    } else {
        const Mat4 inv = inverseMatrix(p);
        const float rhs[4] = {m.m[0][3], m.m[1][3], m.m[2][3], m.m[3][3]};
        // (P^-1)^T x rhs
        for (int i = 0; i < 4; i++) {
            float s = 0;
            for (int k = 0; k < 4; k++) s += inv.m[k][i] * rhs[k];
            out.perspective[i] = s;
        }
    }
    for (int i = 0; i < 3; i++) out.translation[i] = m.m[3][i];
    float r[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i][j] = m.m[i][j];
    // Gram-Schmidt on the rows: each is stripped of its share along the earlier ones, then
    // measured and normalised, so the order of the steps matters. Rows (2, 0, 0) and (3, 4, 0)
    // give scale[0] = 2, a projection of 3, scale[1] = 4 and skew[2] = 3 / 4.
    out.scale[0] = length3(r[0]);
    for (float& v : r[0]) v /= out.scale[0];
    out.skew[2] = dot3(r[0], r[1]);
    for (int j = 0; j < 3; j++) r[1][j] -= out.skew[2] * r[0][j];
    out.scale[1] = length3(r[1]);
    for (float& v : r[1]) v /= out.scale[1];
    // Skew is stored relative to the row's own scale because composeMatrix adds the skew before it
    // multiplies by the scale.
    out.skew[2] /= out.scale[1];
    out.skew[1] = dot3(r[0], r[2]);
    for (int j = 0; j < 3; j++) r[2][j] -= out.skew[1] * r[0][j];
    out.skew[0] = dot3(r[1], r[2]);
    for (int j = 0; j < 3; j++) r[2][j] -= out.skew[0] * r[1][j];
    out.scale[2] = length3(r[2]);
    for (float& v : r[2]) v /= out.scale[2];
    out.skew[1] /= out.scale[2];
    out.skew[0] /= out.scale[2];
    const float cross[3] = {r[1][1] * r[2][2] - r[1][2] * r[2][1], r[1][2] * r[2][0] - r[1][0] * r[2][2],
                            r[1][0] * r[2][1] - r[1][1] * r[2][0]};
    // A negative triple product means the axes are mirrored, which no quaternion can express.
    // Negating all three rows and scales moves the mirroring into the scales: diag(1, 1, -1)
    // becomes scales of -1 and a half turn about z.
    if (dot3(r[0], cross) < 0) {
        out.flipped = 1;
        for (int i = 0; i < 3; i++) {
            out.scale[i] = -out.scale[i];
            for (int j = 0; j < 3; j++) r[i][j] = -r[i][j];
        }
    }
    const float trace = r[0][0] + r[1][1] + r[2][2];
    Quaternion& q = out.rotation;
    // The trace equals 4w^2 - 1, so here w exceeds one half and dividing by s is well conditioned.
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f);
        q.w = s / 2;
        s = 0.5f / s;
        q.x = (r[1][2] - r[2][1]) * s;
        q.y = (r[2][0] - r[0][2]) * s;
        q.z = (r[0][1] - r[1][0]) * s;
    } else {
        // With w small, the largest diagonal element picks the largest of x, y and z. Its square
        // is at least 1/4, so s stays near 1 or above and the division holds.
        int i = 0;
        if (r[1][1] > r[0][0]) i = 1;
        if (r[2][2] > r[i][i]) i = 2;
        static const int next[3] = {1, 2, 0};
        const int j = next[i], k = next[j];
        float s = std::sqrt(r[i][i] - r[j][j] - r[k][k] + 1.0f);
        float qv[3];
        qv[i] = s / 2;
        s = 0.5f / s;
        qv[j] = (r[i][j] + r[j][i]) * s;
        qv[k] = (r[i][k] + r[k][i]) * s;
        q.w = (r[j][k] - r[k][j]) * s;
        q.x = qv[0];
        q.y = qv[1];
        q.z = qv[2];
    }
    out.valid = 1;
    return true;
}

// Each step multiplies from the left, so a point meets scale first, then skew, rotation,
// translation and perspective. The quaternion must have unit length, or the rotation rows would
// also scale.
Mat4 composeMatrix(const Quaternion& q, const float scale[3], const float skew[3], const float t[3],
                   const float perspective[4]) {
    Mat4 m = Mat4::identity();
    for (int r = 0; r < 4; r++) m.m[r][3] = perspective[r];
    for (int c = 0; c < 4; c++) m.m[3][c] = t[0] * m.m[0][c] + t[1] * m.m[1][c] + t[2] * m.m[2][c] + m.m[3][c];
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                           {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                           {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
    // Each new row mixes all three old rows, so the results go to a copy.
    Mat4 rows = m;
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 4; c++) rows.m[i][c] = R[i][0] * m.m[0][c] + R[i][1] * m.m[1][c] + R[i][2] * m.m[2][c];
    m = rows;
    // skew[2] has to come last: row 2 must take up row 1 before row 1 gains its share of row 0.
    if (skew[0] != 0)
        for (int c = 0; c < 4; c++) m.m[2][c] += skew[0] * m.m[1][c];
    if (skew[1] != 0)
        for (int c = 0; c < 4; c++) m.m[2][c] += skew[1] * m.m[0][c];
    if (skew[2] != 0)
        for (int c = 0; c < 4; c++) m.m[1][c] += skew[2] * m.m[0][c];
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 4; c++) m.m[i][c] *= scale[i];
    return m;
}

// A polynomial times sqrt(1 - |x|) covers the positive half, giving half of pi at 0 and 0 at 1;
// negative inputs use acos(-x) = pi - acos(x). Inputs beyond 1 in size give NaN.
void approximateAcos(const float in[4], float out[4]) {
    for (int i = 0; i < 4; i++) {
        const float x = in[i], a = std::fabs(x);
        if (a > 1.0f) {
            const u32 nan = 0x7FFFFFFF;
            std::memcpy(&out[i], &nan, 4);
            continue;
        }
        const float r =
            std::sqrt(1.0f - a) *
            (((((-0.0043601324f * a + 0.019467467f) * a - 0.045130268f) * a + 0.087973088f) * a - 0.21453293f) * a +
             1.5707964f);
        out[i] = x < 0 ? 3.14159265f - r : r;
    }
}

void approximateSin(const float in[4], float out[4]) {
    const float pi = 3.14159265f;
    for (int i = 0; i < 4; i++) {
        float v = in[i];
        // Removes whole turns, then one more if at least about half a turn is left, giving -pi to
        // pi. The reflections below narrow this to a quarter turn either side, where the
        // polynomial fits. Input 4 becomes -2.283, then -0.858, with sine about -0.757.
        const float n = std::trunc(v * 0.15915494f);
        v = v - 6.2831855f * (n + std::trunc((v * 0.15915494f - n) * 1.9999999f));
        if (v > pi / 2) v = pi - v;
        if (v < -pi / 2) v = -pi - v;
        const float v2 = v * v;
        out[i] = v * (1 + v2 * (-0.16665578f + v2 * (0.0083109383f - 0.00018447748f * v2)));
    }
}

Quaternion quaternionSlerp(const Quaternion& a, const Quaternion& b, float u) {
    // a sin((1 - u) theta) / sin(theta) + b sin(u theta) / sin(theta), theta the
    // angle between the two; both weights are needed for the result to stay on
    // the arc (a single mix a + (b - a) w leaves it and overshoots the angle).
    const float d = std::clamp(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w, -1.0f, 1.0f);
    float in[4] = {d, 0, 0, 0}, theta[4];
    approximateAcos(in, theta);
    const float angles[4] = {(1 - u) * theta[0], u * theta[0], theta[0], 0};
    float sines[4];
    approximateSin(angles, sines);
    float wa = 1 - u, wb = u; // nearly equal rotations: the chord is the arc
    if (std::fabs(sines[2]) > 1e-6f) {
        wa = sines[0] / sines[2];
        wb = sines[1] / sines[2];
    }
    return Quaternion{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
}

DecomposedTransform interpolateDecomposedTransform(const DecomposedTransform& from, const DecomposedTransform& to,
                                                   float t, bool translation, bool rotation, bool scale, bool skew,
                                                   bool perspective, bool slerp) {
    // Parts whose flag is off keep the target's values.
    DecomposedTransform r = to;
    r.flipped = 0;
    r.valid = 1;
    const auto lerp = [t](float a, float b) { return a + (b - a) * t; };
    if (translation)
        for (int i = 0; i < 3; i++) r.translation[i] = lerp(from.translation[i], to.translation[i]);
    if (rotation) {
        const Quaternion& f = from.rotation;
        Quaternion target = to.rotation;
        // q and -q are the same rotation; flipping the target's sign makes the blend take the
        // shorter way round.
        if (f.x * target.x + f.y * target.y + f.z * target.z + f.w * target.w <= 0)
            target = Quaternion{-target.x, -target.y, -target.z, -target.w};
        Quaternion q =
            slerp ? quaternionSlerp(f, target, t)
                  : Quaternion{lerp(f.x, target.x), lerp(f.y, target.y), lerp(f.z, target.z), lerp(f.w, target.w)};
        // A straight blend cuts inside the unit sphere: halfway between perpendicular quaternions
        // its length is about 0.707. composeMatrix needs unit length.
        const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        if (len > 0) q = Quaternion{q.x / len, q.y / len, q.z / len, q.w / len};
        r.rotation = q;
    }
    if (scale)
        for (int i = 0; i < 3; i++) r.scale[i] = lerp(from.scale[i], to.scale[i]);
    if (skew)
        for (int i = 0; i < 3; i++) r.skew[i] = lerp(from.skew[i], to.skew[i]);
    if (perspective)
        for (int i = 0; i < 4; i++) r.perspective[i] = lerp(from.perspective[i], to.perspective[i]);
    return r;
}

Mat4 upperLeft3x3(const Mat4& m) {
    Mat4 r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r.m[i][j] = m.m[i][j];
    return r;
}

// The length covers the first three elements, but the fourth is divided too: (3, 0, 4, 10) becomes
// (0.6, 0, 0.8, 2). No row's first three elements may all be zero.
void normalizeMatrixAxes(float rows[3][4]) {
    for (int i = 0; i < 3; i++) {
        const float len = std::sqrt(rows[i][0] * rows[i][0] + rows[i][1] * rows[i][1] + rows[i][2] * rows[i][2]);
        for (int j = 0; j < 4; j++) rows[i][j] /= len;
    }
}

} // namespace Prismo
