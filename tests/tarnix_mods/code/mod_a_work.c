/* The computing part of mod A, built for the console inside the mod and for
   the host by the test: both builds must give the same results. */

#include "mod_a_work.h"

struct __attribute__((packed)) unaligned_word {
    char pad;
    int value;
};

int a_pick(int k) {
    switch (k) {
    case 0: return 7;
    case 1: return 19;
    case 2: return -3;
    case 3: return 44;
    case 4: return 1000;
    case 5: return 6;
    case 6: return 81;
    default: return -1;
    }
}

double a_blend(double x, float y) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum = sum * 0.5 + x * (double)(y + (float)i);
    return sum / 3.0;
}

/* Copies n bytes between unaligned places, a word at a time where it can. */
int a_copy(char* dst, const char* src, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const struct unaligned_word* s = (const struct unaligned_word*)(src + i - 1);
        struct unaligned_word* d = (struct unaligned_word*)(dst + i - 1);
        d->value = s->value;
    }
    for (; i < n; ++i) dst[i] = src[i];
    unsigned check = 0;
    for (int k = 0; k < n; ++k) check = check * 31u + (unsigned char)dst[k];
    return (int)check;
}

int a_count_down(int n) {
    int steps = 0;
    do {
        n = (n & 1) ? 3 * n + 1 : n / 2;
        ++steps;
    } while (n != 1 && steps < 500);
    return steps;
}

__attribute__((noinline)) static int add_two(int x) { return x + 2; }
__attribute__((noinline)) static int square(int x) { return x * x; }
__attribute__((noinline)) static int halve(int x) { return x / 2; }
static int (*const steps[3])(int) = {add_two, square, halve};

int a_chain(int x, int mask) {
    for (int i = 0; i < 3; ++i) {
        if (mask & (1 << i)) x = steps[i](x) + 0;
    }
    return x;
}
