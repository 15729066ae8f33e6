/* Float corpus: single and double arithmetic, compares, conversions and
 * rounding modes. */
#include "corpus.h"

#define F2(n, expr)                                                                                                \
    float DIFF_NAME(n)(float a, float b) { return (expr); }                                                        \
    DIFF_REGISTER(n, K_F2);
#define D2(n, expr)                                                                                                \
    double DIFF_NAME(n)(double a, double b) { return (expr); }                                                     \
    DIFF_REGISTER(n, K_D2);

F2(f_add, a + b)
F2(f_sub, a - b)
F2(f_mul, a * b)
F2(f_div, a / (b == 0.0f ? 3.0f : b))
F2(f_neg, -a + b)
F2(f_fma, a * b + a)
F2(f_lt, a < b ? a : b)
F2(f_le, a <= b ? 1.0f : 2.0f)
F2(f_eq, a == b ? 1.0f : 2.0f)
F2(f_abs, (a < 0 ? -a : a) + b)
F2(f_poly, ((a * 0.5f + 1.25f) * a - b) * 0.75f)
D2(d_add, a + b)
D2(d_sub, a - b)
D2(d_mul, a * b)
D2(d_div, a / (b == 0.0 ? 3.0 : b))
D2(d_neg, -a - b)
D2(d_lt, a < b ? a : b)
D2(d_le, a <= b ? 1.0 : 2.0)
D2(d_eq, a == b ? 1.0 : 2.0)
D2(d_poly, ((a * 0.5 + 1.25) * a - b) * 0.75)
D2(d_mixed, (double)((float)a * 2.0f) + b)

double DIFF_NAME(d_loop)(double a, double b) {
    double s = 0;
    for (int i = 0; i < 10; ++i) s = s * 0.5 + a - b * i;
    return s;
}
DIFF_REGISTER(d_loop, K_D2);

float DIFF_NAME(f_sqrt)(float a, float b) {
    float x = a < 0 ? -a : a;
    float r;
    __asm__("sqrt.s %0, %1" : "=f"(r) : "f"(x));
    return r + b;
}
DIFF_REGISTER(f_sqrt, K_F2);

double DIFF_NAME(d_sqrt)(double a, double b) {
    double x = a < 0 ? -a : a;
    double r;
    __asm__("sqrt.d %0, %1" : "=f"(r) : "f"(x));
    return r - b;
}
DIFF_REGISTER(d_sqrt, K_D2);

float DIFF_NAME(cv_i2f)(int a) { return (float)a; }
DIFF_REGISTER(cv_i2f, K_I2F);
double DIFF_NAME(cv_i2d)(int a) { return (double)a * 0.25; }
DIFF_REGISTER(cv_i2d, K_I2D);
int DIFF_NAME(cv_f2i)(float a) { return (a > -1e9f && a < 1e9f) ? (int)a : -5; }
DIFF_REGISTER(cv_f2i, K_F2I);
int DIFF_NAME(cv_d2i)(double a) { return (a > -1e9 && a < 1e9) ? (int)a : -5; }
DIFF_REGISTER(cv_d2i, K_D2I);
double DIFF_NAME(cv_f2d)(float a) { return (double)a * 3.0; }
DIFF_REGISTER(cv_f2d, K_F2D);
float DIFF_NAME(cv_d2f)(double a) { return (float)a; }
DIFF_REGISTER(cv_d2f, K_D2F);

/* Conversions under each rounding mode; the mode is put back before return. */
#define ROUNDED(n, mode, type, kind, insn)                                                                         \
    int DIFF_NAME(n)(type a) {                                                                                     \
        int r;                                                                                                     \
        if (!(a > -1e9 && a < 1e9)) return -7;                                                                     \
        __asm__ volatile("ctc1 %1, $31\n\t" insn " %0, %2\n\tctc1 $0, $31"                                         \
                         : "=&f"(r) : "r"(mode), "f"(a));                                                          \
        return r;                                                                                                  \
    }                                                                                                              \
    DIFF_REGISTER(n, kind);

ROUNDED(rm_nearest_s, 0, float, K_F2I, "cvt.w.s")
ROUNDED(rm_zero_s, 1, float, K_F2I, "cvt.w.s")
ROUNDED(rm_up_s, 2, float, K_F2I, "cvt.w.s")
ROUNDED(rm_down_s, 3, float, K_F2I, "cvt.w.s")
ROUNDED(rm_nearest_d, 0, double, K_D2I, "cvt.w.d")
ROUNDED(rm_zero_d, 1, double, K_D2I, "cvt.w.d")
ROUNDED(rm_up_d, 2, double, K_D2I, "cvt.w.d")
ROUNDED(rm_down_d, 3, double, K_D2I, "cvt.w.d")
ROUNDED(rd_round_s, 3, float, K_F2I, "round.w.s")
ROUNDED(rd_trunc_s, 0, float, K_F2I, "trunc.w.s")
ROUNDED(rd_ceil_d, 0, double, K_D2I, "ceil.w.d")
ROUNDED(rd_floor_d, 0, double, K_D2I, "floor.w.d")

/* Float values live across a loop, and across a loop with a call in it: the
 * callee reads and writes the float registers the caller keeps. */
float DIFF_NAME(f_live_loop)(float a, float b) {
    float s = a;
    for (int i = 0; i < 7; ++i) {
        s = s * 0.875f + b;
        b = b * 0.5f - 0.25f;
    }
    return s + b;
}
DIFF_REGISTER(f_live_loop, K_F2);

static float __attribute__((noinline)) DIFF_NAME(f_step)(float x, float y) { return x * 0.5f + y * 0.25f; }
float DIFF_NAME(f_live_call)(float a, float b) {
    float s = a, t = b;
    for (int i = 0; i < 5; ++i) {
        s = s * 0.75f + t;
        t = DIFF_NAME(f_step)(t, s) - s * 0.125f;
    }
    return s + t;
}
DIFF_REGISTER(f_live_call, K_F2);

/* A float carried round a loop in a general register, its bits being the
 * result: the loop's head moves it into a float register and its end back.
 * In the second loop the branch's delay slot changes the bits in between. */
int DIFF_NAME(f_bits_loop)(int n, int bits) {
    union {
        float f;
        int i;
    } v;
    v.i = (bits & 0x007FFFFF) | 0x3F800000; /* a float in [1, 2) */
    int count = n & 15;
    for (int i = 0; i < count; ++i) v.f = v.f * 0.999f + 0.5f;
    for (int i = 0; i < count; ++i) {
        v.f = v.f * 0.75f + 0.25f;
        v.i ^= 1;
    }
    return v.i;
}
DIFF_REGISTER(f_bits_loop, K_I2);

static double __attribute__((noinline)) DIFF_NAME(d_step)(double x) { return x * 0.5 + 1.0; }
double DIFF_NAME(d_live_call)(double a, double b) {
    double s = a, t = b;
    for (int i = 0; i < 5; ++i) {
        s = s * 0.75 + t;
        t = DIFF_NAME(d_step)(t) - s * 0.125;
    }
    return s - t;
}
DIFF_REGISTER(d_live_call, K_D2);

/* A double result read back as its two words, the words swapped by moves into
 * the same pair, and the pair used as a double again: under FR = 0 the odd
 * register is the pair's upper half, under FR = 1 a register of its own. */
int DIFF_NAME(fr_pair_views)(double a) {
    int r;
    __asm__ volatile("mtc1 $0, $f3\n\t"
                     "mtc1 $0, $f5\n\t"
                     "add.d $f2, %1, %1\n\t"
                     "mfc1 $8, $f3\n\t"
                     "mfc1 $9, $f2\n\t"
                     "mtc1 $8, $f2\n\t"
                     "mtc1 $9, $f3\n\t"
                     "add.d $f4, $f2, $f2\n\t"
                     "mfc1 $10, $f5\n\t"
                     "mfc1 $11, $f4\n\t"
                     "xor %0, $10, $8\n\t"
                     "addu %0, %0, $11\n\t"
                     "addu %0, %0, $9"
                     : "=&r"(r)
                     : "f"(a)
                     : "$8", "$9", "$10", "$11", "$f2", "$f3", "$f4", "$f5");
    return r;
}
DIFF_REGISTER(fr_pair_views, K_D2I);

/* Word conversions with no guard: out of range, and for a NaN, the result is
 * the MIPS default 0x7FFFFFFF (the console raises an unimplemented-operation
 * exception instead). */
#define UNGUARDED(n, type, kind, insn)                                                                             \
    int DIFF_NAME(n)(type a) {                                                                                     \
        int r;                                                                                                     \
        __asm__(insn " %0, %1" : "=f"(r) : "f"(a));                                                                \
        return r;                                                                                                  \
    }                                                                                                              \
    DIFF_REGISTER(n, kind);

UNGUARDED(wide_cvt_s, float, K_F2I, "cvt.w.s")
UNGUARDED(wide_trunc_s, float, K_F2I, "trunc.w.s")
UNGUARDED(wide_floor_s, float, K_F2I, "floor.w.s")
UNGUARDED(wide_cvt_d, double, K_D2I, "cvt.w.d")
UNGUARDED(wide_trunc_d, double, K_D2I, "trunc.w.d")
UNGUARDED(wide_ceil_d, double, K_D2I, "ceil.w.d")

/* The control register as read back: only the rounding bits are compared. */
int DIFF_NAME(rm_readback)(int a) {
    int r;
    __asm__ volatile("ctc1 %1, $31\n\tcfc1 %0, $31\n\tctc1 $0, $31" : "=r"(r) : "r"(a & 3));
    return r & 3;
}
DIFF_REGISTER(rm_readback, K_I1);
