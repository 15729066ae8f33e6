/*
 * Builds, combines, inverts, compares and takes apart 4x4 matrices for points held as row vectors,
 * so a * b applies a first. The general inverse serves the view and projection split, which then
 * uses the NaN test to decide whether its result can be kept. Fixed-point records become floats
 * through division by 65536, and the element setters go back to the same 32-bit form to replace
 * one half of a value. No state is kept between calls; the random generator's state belongs to the
 * caller.
 */
#include "math/matrix.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace Prismo {

// Exact comparison without tolerance: 0 equals -0, and a matrix holding a NaN does not even equal
// itself. isIdentityMatrix inherits this.
bool Mat4::operator==(const Mat4& o) const {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (m[i][j] != o.m[i][j]) return false;
    return true;
}

Mat4 operator*(const Mat4& a, const Mat4& b) {
    // Four-wide rows: result row i = sum_k a[i][k] * b row k.
    Mat4 r;
    for (int i = 0; i < 4; i++) {
        float r0 = 0, r1 = 0, r2 = 0, r3 = 0;
        for (int k = 0; k < 4; k++) {
            const float s = a.m[i][k];
            r0 += s * b.m[k][0];
            r1 += s * b.m[k][1];
            r2 += s * b.m[k][2];
            r3 += s * b.m[k][3];
        }
        r.m[i][0] = r0;
        r.m[i][1] = r1;
        r.m[i][2] = r2;
        r.m[i][3] = r3;
    }
    return r;
}

bool matrixHasNaN(const Mat4& m) {
    for (auto& row : m.m)
        for (float v : row)
            if (std::isnan(v)) return true;
    return false;
}

bool matrixIsFinite(const Mat4& m) {
    for (const auto& row : m.m)
        for (const float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

bool isIdentityMatrix(const Mat4& m) { return m == Mat4::identity(); }

// With this last column transformPoint yields w = 1 for every finite point, so no perspective
// divide is needed.
bool isAffineMatrix(const Mat4& m) {
    return m.m[0][3] == 0.0f && m.m[1][3] == 0.0f && m.m[2][3] == 0.0f && m.m[3][3] == 1.0f;
}

// True when m[3][3] is neither 0 nor 1 within 1e-6. A plain perspective projection has 0 there and
// an affine matrix has 1; multiplying a view with an offset in depth into a perspective gives
// other values. A NaN fails both comparisons and returns false.
bool isCombinedViewProjection(const Mat4& m) {
    return std::fabs(m.m[3][3]) >= 1e-6f && std::fabs(1.0f - m.m[3][3]) >= 1e-6f;
}

// The three cross products of row pairs become the columns of the inverse, and the first also
// gives the determinant. For diag(2, 4, 5), c0 is (20, 0, 0) and det is 40, so out[0][0] is 0.5.
// On failure out is left untouched. All of a is read before out is written, so both may be the
// same array.
bool inverseMatrix3(const float a[3][3], float out[3][3]) {
    const float c0[3] = {a[1][1] * a[2][2] - a[1][2] * a[2][1], a[1][2] * a[2][0] - a[1][0] * a[2][2],
                         a[1][0] * a[2][1] - a[1][1] * a[2][0]};
    const float c1[3] = {a[2][1] * a[0][2] - a[2][2] * a[0][1], a[2][2] * a[0][0] - a[2][0] * a[0][2],
                         a[2][0] * a[0][1] - a[2][1] * a[0][0]};
    const float c2[3] = {a[0][1] * a[1][2] - a[0][2] * a[1][1], a[0][2] * a[1][0] - a[0][0] * a[1][2],
                         a[0][0] * a[1][1] - a[0][1] * a[1][0]};
    const float det = a[0][0] * c0[0] + a[0][1] * c0[1] + a[0][2] * c0[2];
    if (det == 0 || !std::isfinite(det)) return false;
    const float inv = 1.0f / det;
    for (int i = 0; i < 3; i++) {
        out[i][0] = c0[i] * inv;
        out[i][1] = c1[i] * inv;
        out[i][2] = c2[i] * inv;
    }
    return true;
}

// Elements are addressed flat as row * 4 + column. Each inv entry is a cofactor already in its
// transposed place, which is why the determinant pairs the first row of m with inv[0], inv[4],
// inv[8] and inv[12]. There is no singularity test here, so a caller must check the determinant
// first or inspect the result.
Mat4 inverseMatrix(const Mat4& mat) {
    const float* m = &mat.m[0][0];
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
              m[8] * m[2] * m[5];
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    Mat4 r;
    const float invDet = 1.0f / det;
    for (int i = 0; i < 16; i++) (&r.m[0][0])[i] = inv[i] * invDet;
    return r;
}

// The offsets go in row 3 because that row is multiplied by the point's implicit 1.
Mat4 translationMatrix(float x, float y, float z) {
    Mat4 r = Mat4::identity();
    r.m[3][0] = x;
    r.m[3][1] = y;
    r.m[3][2] = z;
    return r;
}

// The angle is in radians. At a quarter turn the y axis (0, 1, 0) maps to (0, 0, -1).
Mat4 rotationMatrixX(float a) {
    Mat4 r = Mat4::identity();
    r.m[1][1] = std::cos(a);
    r.m[1][2] = -std::sin(a);
    r.m[2][1] = std::sin(a);
    r.m[2][2] = std::cos(a);
    return r;
}

// At a quarter turn the x axis (1, 0, 0) maps to (0, 0, 1).
Mat4 rotationMatrixY(float a) {
    Mat4 r = Mat4::identity();
    r.m[0][0] = std::cos(a);
    r.m[0][2] = std::sin(a);
    r.m[2][0] = -std::sin(a);
    r.m[2][2] = std::cos(a);
    return r;
}

// Leaves out m[3][3]. For a pure rotation the sum is 1 + 2 cos(angle).
float matrixTrace(const Mat4& m) { return m.m[0][0] + m.m[1][1] + m.m[2][2]; }

float matrixDistance(const Mat4& a, const Mat4& b) {
    float d = 0;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) d += std::fabs(a.m[i][j] - b.m[i][j]);
    return d;
}

// t is not clamped, so values outside 0 to 1 extrapolate.
Mat4 lerpMatrix(const Mat4& a, const Mat4& b, float t) {
    Mat4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) r.m[i][j] = a.m[i][j] + (b.m[i][j] - a.m[i][j]) * t;
    return r;
}

// Starts from the target, so a part whose flag is off jumps straight to its value in to. The three
// flags cover separate elements: the upper 3x3, the first three of row 3, and the whole of column
// 3 including m[3][3].
Mat4 interpolateTransform(const Mat4& from, const Mat4& to, bool translation, bool linear, bool projective, float t) {
    Mat4 r = to;
    const auto lerp = [&](int i, int j) { r.m[i][j] = from.m[i][j] + (to.m[i][j] - from.m[i][j]) * t; };
    if (linear)
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) lerp(i, j);
    if (translation)
        for (int j = 0; j < 3; j++) lerp(3, j);
    if (projective)
        for (int i = 0; i < 4; i++) lerp(i, 3);
    return r;
}

void estimateViewProjection(const Mat4& m, Mat4& view, Mat4& projection) {
    Mat4 v = Mat4::identity();
    Mat4 p = Mat4::identity();
    p.m[2][3] = -1.0f;
    p.m[3][3] = 0.0f;
    // The assumed projection has -1 at [2][3] and 0 at [3][3], so clip w is minus view z. The
    // view's z column can therefore be read off the w column of m.
    for (int r = 0; r < 4; r++) v.m[r][2] = -m.m[r][3];
    const float num = m.m[0][3] * m.m[0][2] + m.m[1][3] * m.m[1][2] + m.m[2][3] * m.m[2][2];
    const float den = m.m[0][3] * m.m[0][3] + m.m[1][3] * m.m[1][3] + m.m[2][3] * m.m[2][3];
    const float a = -num / den;
    p.m[2][2] = a;
    p.m[3][2] = m.m[3][2] - a * v.m[3][2];
    // The view's x and y axes are taken as unit length, so the length of each column of m over the
    // first three rows is the projection's scale on that axis.
    p.m[0][0] = std::sqrt(m.m[0][0] * m.m[0][0] + m.m[1][0] * m.m[1][0] + m.m[2][0] * m.m[2][0]);
    p.m[1][1] = std::sqrt(m.m[0][1] * m.m[0][1] + m.m[1][1] * m.m[1][1] + m.m[2][1] * m.m[2][1]);
    for (int r = 0; r < 4; r++) {
        v.m[r][0] = m.m[r][0] / p.m[0][0];
        v.m[r][1] = m.m[r][1] / p.m[1][1];
    }
    // Deriving the projection from the view moves whatever the estimate missed into it, so view
    // times projection gives m back up to rounding.
    p = inverseMatrix(v) * m;
    if (matrixHasNaN(v) || matrixHasNaN(p)) {
        view = Mat4::identity();
        projection = m;
        return;
    }
    view = v;
    projection = p;
}

// With m[2][3] = -1 and m[3][3] = 0 this reduces to m[3][2] / (m[2][2] - 1). The floor comes first
// in std::max, so a NaN from 0 / 0 also returns the floor; the same holds for the two functions
// below.
float projectionNearPlane(const Mat4& m) { return std::max(1e-5f, (m.m[3][3] + m.m[3][2]) / (m.m[2][2] + m.m[2][3])); }
float projectionFarPlane(const Mat4& m) { return std::max(1e-4f, (m.m[3][2] - m.m[3][3]) / (m.m[2][2] - m.m[2][3])); }
// Full vertical angle in radians: m[2][3] = -1 and m[1][1] = 1 give 2 atan(1), a right angle.
float projectionFieldOfView(const Mat4& m) { return std::max(0.01f, 2.0f * std::atan(-m.m[2][3] / m.m[1][1])); }

Mat4 fixedPointMatrixToFloat(const u8* record) {
    Mat4 r;
    for (u32 i = 0; i < 16; i++) {
        const s16 integer = static_cast<s16>(hostHalf(record, i * 2));
        const u16 fraction = hostHalf(record, 32 + i * 2);
        // The integer half carries the sign and the fraction always adds upwards: -1.25 is stored
        // as -2 and 0xC000, joined to 0xFFFEC000. The shift is done unsigned so that negative
        // values are not shifted.
        const s32 fixed = static_cast<s32>((static_cast<u32>(static_cast<s32>(integer)) << 16) | fraction);
        r.m[i / 4][i % 4] = static_cast<float>(fixed) / 65536.0f;
    }
    return r;
}

Mat4 fixedPointMatrixToFloat(const RdramView& rdram, u32 address) {
    u8 record[64];
    rdram.copyRaw(address, record, 64);
    return fixedPointMatrixToFloat(record);
}

namespace {
// The element as s15.16, truncated towards zero; out-of-range values saturate.
s32 toFixed(float v) {
    const float f = v * 65536.0f;
    // Only a NaN differs from itself; it must be caught before the cast, which is undefined for
    // it.
    if (!(f == f)) return 0;
    // 2147483520 is the largest float below 2^31, so anything that reaches the cast fits an s32.
    if (f >= 2147483520.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return static_cast<s32>(f);
}
} // namespace

// Replaces the upper 16 bits and keeps the fraction bits: 1.5 is 0x00018000, and value 3 makes it
// 3.5. On negatives the kept fraction counts up from the floor, so -1.25 with value 0 becomes
// 0.75.
void setMatrixElementInteger(Mat4& m, int row, int column, u16 value) {
    const s32 fixed = toFixed(m.m[row][column]);
    const s32 combined = static_cast<s32>((static_cast<u32>(value) << 16) | (static_cast<u32>(fixed) & 0xFFFFu));
    m.m[row][column] = static_cast<float>(combined) / 65536.0f;
}

// Keeps the upper half, sign included: value 0x4000 turns 1.5 into 1.25 and -1.25 into -1.75.
void setMatrixElementFraction(Mat4& m, int row, int column, u16 value) {
    const s32 fixed = toFixed(m.m[row][column]);
    const s32 combined = static_cast<s32>((static_cast<u32>(fixed) & 0xFFFF0000u) | value);
    m.m[row][column] = static_cast<float>(combined) / 65536.0f;
}

void barycentricCoordinates(float px, float py, float ax, float ay, float bx, float by, float cx, float cy, float& u,
                            float& v) {
    // Twice the signed area of the triangle. Reversing the winding flips it together with both
    // numerators, so u and v keep their sign. It must not be zero; a's weight is 1 - u - v.
    const float d = (cx - bx) * ay - cx * by + (by - cy) * ax + bx * cy;
    u = ((cx * ay - cy * ax) + (cy - ay) * px + (ax - cx) * py) / d;
    v = ((by * ax - bx * ay) + (ay - by) * px + (bx - ax) * py) / d;
}

// Advances the caller's state modulo 2^32, so equal seeds repeat the same sequence. Only the low
// 24 bits are used, which a float holds exactly, keeping the result below 1. State 0 becomes
// 1013904223 and returns about 0.4334.
float randomUnitFloat(u32& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state & 0xFFFFFF) * (1.0f / 16777216.0f);
}

} // namespace Prismo
