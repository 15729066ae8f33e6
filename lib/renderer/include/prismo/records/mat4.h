#pragma once
// 4x4 float matrices as the workload records them, in the console's row-vector
// convention: a point p is transformed as p x M, and A x B applies A first.
// Row 3 holds the translation. The arithmetic on them is the interpreter's.
#include "prismo/types.h"

namespace Prismo {

struct alignas(16) Mat4 {
    float m[4][4] = {};

    static Mat4 identity() {
        Mat4 r;
        for (int i = 0; i < 4; i++) r.m[i][i] = 1.0f;
        return r;
    }
    static Mat4 zero() { return Mat4(); }
    bool operator==(const Mat4& o) const;
};

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
};

} // namespace Prismo
