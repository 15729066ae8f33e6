#pragma once
// Decomposition, composition and interpolation of transforms (frame
// interpolation and the inspector's camera), with four-lane approximations
// that keep a quaternion slerp free of library calls.
#include "math/matrix.h"

namespace Prismo {

struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
};

struct DecomposedTransform {
    Quaternion rotation;
    float scale[3] = {};
    float skew[3] = {};
    float translation[3] = {};
    float perspective[4] = {};
    u8 flipped = 0;
    u8 valid = 0;

    DecomposedTransform() = default;
    explicit DecomposedTransform(const Mat4& m);
};

bool decomposeMatrix(const Mat4& m, DecomposedTransform& out);
Mat4 composeMatrix(const Quaternion& rotation, const float scale[3], const float skew[3], const float translation[3],
                   const float perspective[4]);
DecomposedTransform interpolateDecomposedTransform(const DecomposedTransform& from, const DecomposedTransform& to,
                                                   float t, bool translation, bool rotation, bool scale, bool skew,
                                                   bool perspective, bool slerp);
// Spherical interpolation from a (u = 0) to b (u = 1), not normalised.
Quaternion quaternionSlerp(const Quaternion& a, const Quaternion& b, float u);
// Four lanes at once.
void approximateAcos(const float in[4], float out[4]);
void approximateSin(const float in[4], float out[4]);
Mat4 upperLeft3x3(const Mat4& m);
void normalizeMatrixAxes(float rows[3][4]);

} // namespace Prismo
