/*
 * Converts floats to 32- or 64-bit integers in two steps: the value is rounded in double
 * precision, then range-checked before the cast, which C++ leaves undefined for values that do not
 * fit.
 */
#include "emit/fpu_control.h"

#include <climits>
#include <cmath>

namespace Hexfold {

namespace {

std::int32_t to_w(double v) {
    // NaN fails both comparisons and so takes the default. The check sees the rounded value: the
    // ceiling of 2147483647.5 is 2147483648, just past the range, and gives INT32_MAX.
    return v >= -2147483648.0 && v < 2147483648.0 ? static_cast<std::int32_t>(v) : INT32_MAX;
}
std::int64_t to_l(double v) {
    // The upper bound is 2^63 itself, which a double holds exactly, as it could not INT64_MAX.
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? static_cast<std::int64_t>(v) : INT64_MIN;
}

} // namespace

std::int32_t round_w_s(float x) { return to_w(std::round(static_cast<double>(x))); }
std::int32_t round_w_d(double x) { return to_w(std::round(x)); }
std::int64_t round_l_s(float x) { return to_l(std::round(static_cast<double>(x))); }
std::int64_t round_l_d(double x) { return to_l(std::round(x)); }
std::int32_t ceil_w_s(float x) { return to_w(std::ceil(static_cast<double>(x))); }
std::int32_t ceil_w_d(double x) { return to_w(std::ceil(x)); }
std::int64_t ceil_l_s(float x) { return to_l(std::ceil(static_cast<double>(x))); }
std::int64_t ceil_l_d(double x) { return to_l(std::ceil(x)); }
std::int32_t floor_w_s(float x) { return to_w(std::floor(static_cast<double>(x))); }
std::int32_t floor_w_d(double x) { return to_w(std::floor(x)); }
std::int64_t floor_l_s(float x) { return to_l(std::floor(static_cast<double>(x))); }
std::int64_t floor_l_d(double x) { return to_l(std::floor(x)); }

} // namespace Hexfold
