#pragma once

// Host routines that generated code calls for the conversions to integers
// that the host has no instruction for. Each takes its float in xmm0 and
// gives its integer in eax or rax, as the System V convention has it. They
// run with the guest's rounding mode in MXCSR, and none depends on it.

#include <cstdint>

namespace Hexfold {

// Out of range and NaN give the MIPS default for a word, 0x7FFFFFFF, as the
// word conversions of the generated code do (the console raises an
// unimplemented-operation exception instead), and the host's integer
// indefinite for a doubleword, as its own conversions do. Round: to nearest, halfway cases away from zero. The console
// rounds them to even; the away-from-zero rule is kept on purpose, so round.w
// of 2.5 gives 3 here and 2 there (the differential corpus marks such inputs
// as ties).
std::int32_t round_w_s(float x);
std::int32_t round_w_d(double x);
std::int64_t round_l_s(float x);
std::int64_t round_l_d(double x);
std::int32_t ceil_w_s(float x);
std::int32_t ceil_w_d(double x);
std::int64_t ceil_l_s(float x);
std::int64_t ceil_l_d(double x);
std::int32_t floor_w_s(float x);
std::int32_t floor_w_d(double x);
std::int64_t floor_l_s(float x);
std::int64_t floor_l_d(double x);

} // namespace Hexfold
