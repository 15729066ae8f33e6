#pragma once
// Four-lane vectors for the hot vertex and triangle paths, through the
// compiler's vector extensions. Each lane takes the same IEEE operations, in
// the same order, as the scalar code it replaces would, so results are equal.
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "prismo/types.h"

namespace Prismo::vec4 {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = s32 __attribute__((vector_size(16)));

inline Float4 load(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void store(float* p, Float4 v) { std::memcpy(p, &v, sizeof(v)); }
inline Int4 bits(Float4 v) { return reinterpret_cast<Int4>(v); }
inline Float4 floats(Int4 v) { return reinterpret_cast<Float4>(v); }
// Lane-wise std::min and std::max: b when it compares below (above) a, else a.
// minps and maxps give their second operand when the comparison fails (NaN
// included), which is the same choice; the compiler does not always see it.
#if defined(__SSE__)
inline Float4 min(Float4 a, Float4 b) { return _mm_min_ps(b, a); }
inline Float4 max(Float4 a, Float4 b) { return _mm_max_ps(b, a); }
#else
inline Float4 min(Float4 a, Float4 b) { return b < a ? b : a; }
inline Float4 max(Float4 a, Float4 b) { return a < b ? b : a; }
#endif
inline Int4 min(Int4 a, Int4 b) { return b < a ? b : a; }
inline Int4 max(Int4 a, Int4 b) { return a < b ? b : a; }
// (a0, a1, b2, b3): the minimum edges of one rectangle with the maximum ones of another.
inline Int4 lowHigh(Int4 a, Int4 b) { return __builtin_shufflevector(a, b, 0, 1, 6, 7); }
inline Int4 minMax(Int4 a, Int4 b) { return lowHigh(min(a, b), max(a, b)); }
// NaN lanes become +0.
inline Float4 zeroNaN(Float4 v) { return floats(bits(v) & (v == v)); }

} // namespace Prismo::vec4
