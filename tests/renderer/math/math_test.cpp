// Transform decomposition, composition and the four-lane approximations.
#include <cmath>

#include <gtest/gtest.h>

#include "math/transform_math.h"

namespace Prismo {
namespace {

// Only m[3][3] differs between the two matrices here: with the 1 of an identity the decomposition
// is valid, with 0 it must report itself invalid.
TEST(PrismoTransformMath, DecompositionOfTheIdentityAndOfAProjection) {
    DecomposedTransform d(Mat4::identity());
    ASSERT_TRUE(d.valid);
    EXPECT_FLOAT_EQ(d.scale[0], 1.0f);
    EXPECT_FLOAT_EQ(d.skew[2], 0.0f);
    EXPECT_FLOAT_EQ(d.rotation.w, 1.0f);
    EXPECT_FLOAT_EQ(d.perspective[3], 1.0f);
    Mat4 p = Mat4::identity();
    p.m[3][3] = 0;
    EXPECT_FALSE(DecomposedTransform(p).valid);
}

// The mirrored x gives the scale a determinant of -2 * 0.5 * 3 = -3, which `flipped` must report.
// The test compares the recomposed matrix, not the single components, because a mirror may be
// split between scale and rotation in more than one way.
TEST(PrismoTransformMath, ComposeUndoesDecomposeAlsoWhenMirrored) {
    const Mat4 rotation = rotationMatrixX(0.7f) * rotationMatrixY(-0.4f);
    Mat4 scale = Mat4::identity();
    scale.m[0][0] = -2.0f; // mirrored
    scale.m[1][1] = 0.5f;
    scale.m[2][2] = 3.0f;
    const Mat4 m = scale * rotation * translationMatrix(4, -5, 6);
    DecomposedTransform d(m);
    ASSERT_TRUE(d.valid);
    EXPECT_TRUE(d.flipped);
    const Mat4 back = composeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective);
    EXPECT_LT(matrixDistance(back, m), 1e-4f);
}

TEST(PrismoTransformMath, ApproximationsAndInterpolation) {
    // 1.5 lies outside the domain of acos and must give NaN instead of a clamped angle.
    const float in[4] = {1.5f, -1.0f, 0.0f, 1.0f};
    float out[4];
    approximateAcos(in, out);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_NEAR(out[1], 3.14159265f, 1e-4f);
    EXPECT_NEAR(out[2], 1.5707964f, 1e-6f);
    // -2.5 and 7.0 lie outside [-pi/2, pi/2], and 7.0 is past a full turn, so the range reduction
    // is tested too.
    const float angles[4] = {0.5f, -2.5f, 7.0f, 0.0f};
    approximateSin(angles, out);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(out[i], std::sin(angles[i]), 1e-3f);

    DecomposedTransform a(translationMatrix(1, 2, 3)), b(rotationMatrixY(1.0f) * translationMatrix(5, 6, 7));
    DecomposedTransform r = interpolateDecomposedTransform(a, b, 0.0f, true, true, false, false, false, true);
    EXPECT_FLOAT_EQ(r.translation[0], 1.0f);
    EXPECT_NEAR(r.rotation.w, 1.0f, 1e-5f);
    r = interpolateDecomposedTransform(a, b, 0.5f, true, false, false, false, false, false);
    // Halfway between z = 3 and z = 7.
    EXPECT_FLOAT_EQ(r.translation[2], 5.0f);
    EXPECT_FLOAT_EQ(r.rotation.y, b.rotation.y); // rotation switch off: taken from `to`
    // Halfway along a 1 radian turn about y is a 0.5 radian turn: half angle 0.25.
    const Quaternion half = quaternionSlerp(Quaternion{0, 0, 0, 1}, b.rotation, 0.5f);
    // The sign of y follows the handedness of rotationMatrixY, so it is copied from b and only the
    // size, sin(0.25) = 0.2474, is checked.
    EXPECT_NEAR(half.y, std::copysign(std::sin(0.25f), b.rotation.y), 2e-3f);
    EXPECT_NEAR(half.w, std::cos(0.25f), 2e-3f);
    EXPECT_NEAR(half.x * half.x + half.y * half.y + half.z * half.z + half.w * half.w, 1.0f, 2e-3f);
}

} // namespace
} // namespace Prismo
