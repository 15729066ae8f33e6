#pragma once
// Arithmetic on the recorded 4x4 matrices (see prismo/records/mat4.h for the
// convention) and the console's fixed-point matrix format.
#include <cmath>

#include "interpreter/rdram.h"
#include "prismo/records/mat4.h"
#include "prismo/types.h"

namespace Prismo {

Mat4 operator*(const Mat4& a, const Mat4& b);
// Row vector (x, y, z, 1) times m.
inline Vec4 transformPoint(const Mat4& m, float x, float y, float z) {
    Vec4 v;
    v.x = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0];
    v.y = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1];
    v.z = x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2];
    v.w = x * m.m[0][3] + y * m.m[1][3] + z * m.m[2][3] + m.m[3][3];
    return v;
}

bool matrixHasNaN(const Mat4& m);
// No element is infinite or NaN.
bool matrixIsFinite(const Mat4& m);
bool isIdentityMatrix(const Mat4& m);
bool isAffineMatrix(const Mat4& m);
bool isCombinedViewProjection(const Mat4& m);
// General inverse by cofactors; a singular matrix gives infinities or NaN.
Mat4 inverseMatrix(const Mat4& m);
// Inverse of a 3x3 through cross products; false when singular or not finite.
bool inverseMatrix3(const float a[3][3], float out[3][3]);
Mat4 translationMatrix(float x, float y, float z);
Mat4 rotationMatrixX(float a);
Mat4 rotationMatrixY(float a);
float matrixTrace(const Mat4& m);
float matrixDistance(const Mat4& a, const Mat4& b);
Mat4 lerpMatrix(const Mat4& a, const Mat4& b, float t);
Mat4 interpolateTransform(const Mat4& from, const Mat4& to, bool translation, bool linear, bool projective, float t);
// Splits a combined view-projection into view x projection; falls back to
// (identity, m) when the split yields a NaN.
void estimateViewProjection(const Mat4& m, Mat4& view, Mat4& projection);
float projectionNearPlane(const Mat4& m);
float projectionFarPlane(const Mat4& m);
float projectionFieldOfView(const Mat4& m);

// The console's fixed-point matrix: 16 s16 integer halves then 16 u16 fractions,
// read from RDRAM at a console address (halfwords at address ^ 2). Reads outside
// the window give 0.
Mat4 fixedPointMatrixToFloat(const RdramView& rdram, u32 address);
// The same from a 64-byte host-order copy.
Mat4 fixedPointMatrixToFloat(const u8* record);
void setMatrixElementInteger(Mat4& m, int row, int column, u16 value);
void setMatrixElementFraction(Mat4& m, int row, int column, u16 value);

// 2D barycentric weights (u, v) of b and c.
void barycentricCoordinates(float px, float py, float ax, float ay, float bx, float by, float cx, float cy, float& u,
                            float& v);
float randomUnitFloat(u32& state);

} // namespace Prismo
