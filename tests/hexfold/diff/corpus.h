/* Shared by the corpus sources and the QEMU-side runner. Each corpus source
 * is compiled once per optimisation level; DIFF_SUFFIX names its copy. */
#ifndef HEXFOLD_DIFF_CORPUS_H
#define HEXFOLD_DIFF_CORPUS_H

/* How a function takes its arguments and returns its result (o32). */
enum diff_kind {
    K_I1 = 1,  /* int f(int) */
    K_I2 = 2,  /* int f(int, int) */
    K_DIV = 3, /* int f(int, int) dividing by its second argument */
    K_L2 = 4,  /* long long f(long long, long long) */
    K_F2 = 5,  /* float f(float, float) */
    K_D2 = 6,  /* double f(double, double) */
    K_I2F = 7, /* float f(int) */
    K_F2I = 8, /* int f(float) */
    K_I2D = 9, /* double f(int) */
    K_D2I = 10, /* int f(double) */
    K_F2D = 11, /* double f(float) */
    K_D2F = 12, /* float f(double) */
    K_MEM = 13, /* int f(int, int) on diff_buf */
    K_ASM = 14, /* int f(int, int), hand-written */
};

struct diff_entry {
    const char* name;
    void* fn;
    unsigned kind;
};

#define DIFF_CAT2(a, b) a##b
#define DIFF_CAT(a, b) DIFF_CAT2(a, b)
#define DIFF_STR2(a) #a
#define DIFF_STR(a) DIFF_STR2(a)
#define DIFF_NAME(n) DIFF_CAT(n, DIFF_SUFFIX)

/* Registers a corpus function with the runner. */
#define DIFF_REGISTER(n, k)                                                                                        \
    static const struct diff_entry DIFF_CAT(entry_, DIFF_NAME(n))                                                  \
        __attribute__((section("diff_table"), used, aligned(4))) = {DIFF_STR(DIFF_NAME(n)), (void*)&DIFF_NAME(n), k}

#define DIFF_BUF_LEN 64
extern unsigned char diff_buf[DIFF_BUF_LEN];

#endif
