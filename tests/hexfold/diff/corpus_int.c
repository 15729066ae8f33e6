/* Integer corpus: arithmetic, 64-bit values, branches, loops, switches,
 * calls and multiply/divide corners. */
#include "corpus.h"

typedef unsigned int u32;
typedef long long s64;
typedef unsigned long long u64;

/* Defines the function under its suffixed name and registers it. The expansion brings its own
   semicolon, so uses are written without one. */
#define I2(n, expr)                                                                                                \
    int DIFF_NAME(n)(int a, int b) { return (expr); }                                                              \
    DIFF_REGISTER(n, K_I2);
/* Same signature as I2, but the separate kind marks functions that divide by b as given and so
   need it non-zero. */
#define DIV(n, expr)                                                                                               \
    int DIFF_NAME(n)(int a, int b) { return (expr); }                                                              \
    DIFF_REGISTER(n, K_DIV);
#define I1(n, expr)                                                                                                \
    int DIFF_NAME(n)(int a) { return (expr); }                                                                     \
    DIFF_REGISTER(n, K_I1);
/* Arguments and result are 64 bits wide; a comparison used as the expression widens to 0 or 1. */
#define L2(n, expr)                                                                                                \
    s64 DIFF_NAME(n)(s64 a, s64 b) { return (expr); }                                                              \
    DIFF_REGISTER(n, K_L2);

/* Variable shift counts in this list are masked with 31, because C leaves a shift by 32 or more
   undefined. In i_rot the second mask handles a count of 0: (32 - 0) & 31 is 0, so both halves
   equal a and the result is a. */
I2(i_add, a + b)
I2(i_sub, a - b)
I2(i_addu, (int)((u32)a + (u32)b))
I2(i_mul, a * b)
I2(i_and, a & b)
I2(i_or, a | b)
I2(i_xor, a ^ b)
I2(i_nor, ~(a | b))
I2(i_sll, a << (b & 31))
I2(i_sra, a >> (b & 31))
I2(i_srl, (int)((u32)a >> (b & 31)))
I2(i_slt, a < b)
I2(i_sltu, (u32)a < (u32)b)
I2(i_min, a < b ? a : b)
I2(i_max, a > b ? a : b)
I2(i_umax, (int)((u32)a > (u32)b ? (u32)a : (u32)b))
I2(i_eq, a == b ? 11 : 22)
I2(i_mulhi, (int)(((s64)a * b) >> 32))
I2(i_mulhu, (int)(((u64)(u32)a * (u32)b) >> 32))
I2(i_madd, a * 3 + b * 5 - (a ^ b))
I2(i_imm, (a + 0x7fff) ^ (b - 0x8000) ^ 0x12345678)
I2(i_lui, (a & 0xffff0000) | (b & 0xffff))
I2(i_sext8, (signed char)a + (short)b)
I2(i_zext, (unsigned char)a + (unsigned short)b)
I2(i_rot, (int)(((u32)a << (b & 31)) | ((u32)a >> ((32 - (b & 31)) & 31))))
I2(i_mul64lo, (int)((s64)a * (s64)b))
I1(i_neg, -a)
I1(i_not, ~a)
I1(i_abs, a < 0 ? -a : a)
I1(i_sll7, a << 7)
I1(i_sra13, a >> 13)
I1(i_srl31, (int)((u32)a >> 31))
I1(i_bool, !a)
I1(i_sign, (a > 0) - (a < 0))
I1(i_mul10, a * 10)
I1(i_div7, a / 7)
I1(i_mod7, a % 7)
I1(i_udiv3, (int)((u32)a / 3))

DIV(dv_div, a / b)
DIV(dv_mod, a % b)
DIV(dv_udiv, (int)((u32)a / (u32)b))
DIV(dv_umod, (int)((u32)a % (u32)b))
DIV(dv_divmod, a / b + (a % b) * 3)

L2(l_add, a + b)
L2(l_sub, a - b)
L2(l_mul, a * b)
L2(l_and, a & b)
L2(l_or, a | b)
L2(l_xor, a ^ b)
L2(l_slt, a < b)
L2(l_ult, (u64)a < (u64)b)
L2(l_eq, a == b)
L2(l_neg, -a + ~b)
L2(l_min, a < b ? a : b)
L2(l_shl32, (a << 32) | ((u64)b >> 32))
L2(l_shr1, (a >> 1) + (s64)((u64)b >> 3))
L2(l_mix, (a + 0x100000001LL) * 3 - (b ^ 0x5555555555555555LL))
L2(l_wide, (s64)(int)a * (s64)(int)b)

/* Branches and likely branches. */
int DIFF_NAME(b_chain)(int a, int b) {
    if (a > b) return a - b;
    if (a == b) return 0;
    /* Here a < b is already known. The unsigned compare accepts only 0 to 99, as a negative a
       becomes huge: a = -5, b = 3 falls through and returns -5 ^ 3 = -8. */
    if ((u32)a < 100u) return b + 1;
    return a ^ b;
}
DIFF_REGISTER(b_chain, K_I2);

/* Each comparison with zero owns one bit, so a wrong branch shows up in the result: a = 0, b = 1
   gives 1 + 8 + 32 + 64 = 105, and a = -3, b = 0 gives 2 + 4 + 8 = 14. */
int DIFF_NAME(b_zero)(int a, int b) {
    int r = 0;
    if (a == 0) r |= 1;
    if (a != 0) r |= 2;
    if (a < 0) r |= 4;
    if (a <= 0) r |= 8;
    if (a > 0) r |= 16;
    if (a >= 0) r |= 32;
    if (b & 1) r |= 64;
    return r;
}
DIFF_REGISTER(b_zero, K_I2);

/* Limits a to the range from -|b| to |b|, whatever the sign of b: a = 9, b = -4 gives lo = -4, hi
   = 4 and the result 4. */
int DIFF_NAME(b_clamp)(int a, int b) {
    int lo = b < 0 ? b : -b;
    int hi = b < 0 ? -b : b;
    return a < lo ? lo : a > hi ? hi : a;
}
DIFF_REGISTER(b_clamp, K_I2);

/* Loops. */
int DIFF_NAME(lp_sum)(int a, int b) {
    /* Bounds the loop to 0 to 49 passes for any a, negative ones included. With a = 5, b = 3 the
       sum is 0 + 3 + 6 + 9 + 12 = 30. */
    int n = (u32)a % 50u;
    int s = 0;
    for (int i = 0; i < n; ++i) s += i * b;
    return s;
}
DIFF_REGISTER(lp_sum, K_I2);

int DIFF_NAME(lp_popcount)(int a, int b) {
    u32 x = (u32)a ^ (u32)b;
    int n = 0;
    while (x) {
        /* Clears the lowest set bit, so the loop runs once per set bit: 1100 becomes 1000, then 0,
           giving 2. */
        x &= x - 1;
        ++n;
    }
    return n;
}
DIFF_REGISTER(lp_popcount, K_I2);

int DIFF_NAME(lp_collatz)(int a) {
    /* Setting bit 0 rules out a start of 0, which would stay 0 and run to the step limit. For a =
       6 the start is 7, which takes 16 steps to reach 1. */
    u32 x = ((u32)a & 0xffff) | 1;
    int steps = 0;
    while (x != 1 && steps < 500) {
        x = (x & 1) ? 3 * x + 1 : x >> 1;
        ++steps;
    }
    return steps;
}
DIFF_REGISTER(lp_collatz, K_I1);

/* Euclid's method on unsigned values. A zero b returns a without dividing, and when x < y the
   first pass only swaps them: 12 and 18 go to (18, 12), (12, 6), (6, 0) and give 6. */
int DIFF_NAME(lp_gcd)(int a, int b) {
    u32 x = (u32)a, y = (u32)b;
    while (y) {
        u32 t = x % y;
        x = y;
        y = t;
    }
    return (int)x;
}
DIFF_REGISTER(lp_gcd, K_I2);

int DIFF_NAME(lp_isqrt)(int a) {
    /* Finds the root bit by bit, with bit going down through powers of four. For 10 it starts at
       4: x becomes 6 and r 4, then bit 1 leaves x = 1 and r = 3. For 0, bit shifts down to 0 and
       the main loop is skipped. */
    u32 x = (u32)a, r = 0, bit = 1u << 30;
    while (bit > x) bit >>= 2;
    while (bit) {
        if (x >= r + bit) {
            x -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return (int)r;
}
DIFF_REGISTER(lp_isqrt, K_I1);

s64 DIFF_NAME(lp_fib)(s64 a, s64 b) {
    /* Uses the low 32 bits of a and stops at 79 steps, so the values stay well inside 64 bits. a =
       10 gives 55 ^ b. */
    int n = (int)((u32)a % 80u);
    s64 x = 0, y = 1;
    for (int i = 0; i < n; ++i) {
        s64 t = x + y;
        x = y;
        y = t;
    }
    return x ^ b;
}
DIFF_REGISTER(lp_fib, K_L2);

/* Switches: dense ones become jump tables. */
int DIFF_NAME(sw_dense)(int a, int b) {
    /* The unsigned remainder is 0 to 10, so only 10 reaches the default; a = -1 gives 3 and
       returns b ^ 0x55. */
    switch ((u32)a % 11u) {
    case 0: return b + 1;
    case 1: return b * 3;
    case 2: return b - 7;
    case 3: return b ^ 0x55;
    case 4: return b << 2;
    case 5: return b >> 1;
    case 6: return ~b;
    case 7: return b & 0xff;
    case 8: return -b;
    case 9: return b | 0x100;
    default: return 42;
    }
}
DIFF_REGISTER(sw_dense, K_I2);

int DIFF_NAME(sw_range)(int a, int b) {
    /* The labels start below zero and skip 6 and 7, so a table needs a biased index and default
       entries in its holes: a sum of 6 returns -1. */
    switch (a + b) {
    case -1: return 10;
    case 0: return 20;
    case 1: return 30;
    case 2: return 40;
    case 3: return 50;
    case 4: return 60;
    case 5: return 70;
    case 8: return 80;
    default: return -1;
    }
}
DIFF_REGISTER(sw_range, K_I2);

int DIFF_NAME(sw_sparse)(int a) {
    /* These labels are too far apart for a compact table and include a negative value and the
       largest int. */
    switch (a) {
    case 1: return 5;
    case 7: return 6;
    case 0x1234: return 7;
    case -13: return 8;
    case 0x7fffffff: return 9;
    default: return 0;
    }
}
DIFF_REGISTER(sw_sparse, K_I1);

/* Calls between corpus functions and through function pointers. */
static int __attribute__((noinline)) DIFF_NAME(helper_twice)(int x) { return x * 2 + 1; }
/* noinline keeps both calls real, so x ^ y has to survive the nested call to helper_twice. */
static int __attribute__((noinline)) DIFF_NAME(helper_mix)(int x, int y) { return (x ^ y) - DIFF_NAME(helper_twice)(y); }

int DIFF_NAME(c_direct)(int a, int b) { return DIFF_NAME(helper_twice)(a) + DIFF_NAME(helper_mix)(b, a); }
DIFF_REGISTER(c_direct, K_I2);

/* Recurses at most 11 deep, and the + 1 after the call keeps it from being a plain tail call. a =
   2, b = 1 passes b as 4, then 13, and returns 15. */
int DIFF_NAME(c_recursive)(int a, int b) {
    u32 n = (u32)a % 12u;
    if (n == 0) return b;
    return DIFF_NAME(c_recursive)((int)n - 1, b * 3 + 1) + 1;
}
DIFF_REGISTER(c_recursive, K_I2);

typedef int (*binop)(int, int);
static int DIFF_NAME(op_add)(int x, int y) { return x + y; }
static int DIFF_NAME(op_sub)(int x, int y) { return x - y; }
static int DIFF_NAME(op_mul)(int x, int y) { return x * y; }
static int DIFF_NAME(op_mix)(int x, int y) { return DIFF_NAME(helper_mix)(x, y); }
/* The suffixed names tie each table to the functions of its own optimisation level. Callers mask
   the index with 3 to stay within the four entries. */
static binop const DIFF_NAME(ops)[4] = {DIFF_NAME(op_add), DIFF_NAME(op_sub), DIFF_NAME(op_mul), DIFF_NAME(op_mix)};

int DIFF_NAME(c_pointer)(int a, int b) {
    binop f = DIFF_NAME(ops)[(u32)a & 3];
    return f(a, b) + f(b, 1);
}
DIFF_REGISTER(c_pointer, K_I2);

int DIFF_NAME(c_many_args)(int a, int b) {
    /* The order in which C evaluates the two arguments is open, but these functions have no side
       effects, so the result is fixed. a = 1, b = 2 multiplies 3 by 2 - 3 and adds 1, giving -2. */
    return DIFF_NAME(ops)[(u32)b & 3](DIFF_NAME(helper_twice)(a), DIFF_NAME(ops)[(u32)a & 3](b, 3)) + 1;
}
DIFF_REGISTER(c_many_args, K_I2);

/* r and both arguments must survive calls that pass 64-bit values: a = 1, b = 2 gives 3 * 0x1235 -
   0 = 13983. */
s64 DIFF_NAME(c_long_chain)(s64 a, s64 b) {
    s64 r = DIFF_NAME(l_add)(a, b);
    return DIFF_NAME(l_mul)(r, DIFF_NAME(l_xor)(a, 0x1234)) - DIFF_NAME(l_slt)(b, a);
}
DIFF_REGISTER(c_long_chain, K_L2);

/* A tail call through the table: at -O2 the loaded pointer goes to jr. */
int DIFF_NAME(c_table_tail)(int a, int b) { return DIFF_NAME(ops)[(u32)a & 3](b, a); }
DIFF_REGISTER(c_table_tail, K_I2);
