/* QEMU side of the kernel benchmark: times each kernel inside the guest, so
 * QEMU's start-up and translation of the first iterations stay out of the
 * figure as far as possible. Prints "T <name> <k> <ns> <result>" per kernel. */

typedef unsigned u32;

u32 kb_arith(u32 k);
u32 kb_memory(u32 k);
u32 kb_float(u32 k);
u32 kb_calls(u32 k);
int diff_write(int fd, const void* data, u32 len);
/* clock_gettime(CLOCK_MONOTONIC) as nanoseconds, truncated to 32-bit halves. */
void kb_clock(u32* seconds_and_ns);

static char line[128];
static u32 used;

static void put_text(const char* s) {
    while (*s && used < sizeof(line)) line[used++] = *s++;
}
static void put_dec(unsigned long long v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    put_text(" ");
    while (n) {
        char one[2] = {digits[--n], 0};
        put_text(one);
    }
}

static unsigned long long now_ns(void) {
    u32 t[2];
    kb_clock(t);
    return (unsigned long long)t[0] * 1000000000ull + t[1];
}

/* Prints the result of the first timed run, which follows the warm-up. */
static void time_kernel(const char* name, u32 (*kernel)(u32), u32 k) {
    kernel(k / 16); /* let QEMU translate the loop first */
    /* The fastest of a few runs: the least disturbed by other load. */
    unsigned long long best = ~0ull;
    u32 result = 0;
    for (int run = 0; run < 5; ++run) {
        unsigned long long start = now_ns();
        u32 r = kernel(k);
        unsigned long long end = now_ns();
        if (run == 0) result = r;
        if (end - start < best) best = end - start;
    }
    used = 0;
    put_text("T ");
    put_text(name);
    put_dec(k);
    put_dec(best);
    put_dec(result);
    put_text("\n");
    diff_write(1, line, used);
}

int runner_main(void) {
    const u32 k = 4000000;
    time_kernel("kb_arith", kb_arith, k);
    time_kernel("kb_memory", kb_memory, k);
    time_kernel("kb_float", kb_float, k);
    time_kernel("kb_calls", kb_calls, k);
    return 0;
}
