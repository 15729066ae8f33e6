/* Loop kernels for comparing translated code with QEMU. Each runs its loop k
 * times and returns a value that depends on every iteration, so both sides can
 * check they computed the same thing. */

typedef unsigned u32;

static u32 kb_data[1024];

/* Integer arithmetic in registers: a xorshift generator. */
u32 kb_arith(u32 k) {
    u32 x = 0x12345678, sum = 0;
    for (u32 i = 0; i < k; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        sum += x * 3 + (x >> 7);
    }
    return sum;
}

/* Loads and stores over a small array. */
u32 kb_memory(u32 k) {
    u32 sum = 0;
    for (u32 i = 0; i < k; ++i) {
        u32 j = (i * 7) & 1023;
        kb_data[j] = kb_data[(j + 1) & 1023] + i;
        sum += kb_data[j] ^ (u32)(unsigned char)(sum >> 3);
    }
    return sum;
}

/* Single-precision multiply-add, returned as raw bits. */
u32 kb_float(u32 k) {
    float a = 1.0f, b = 0.5f;
    for (u32 i = 0; i < k; ++i) {
        a = a * 0.999f + b;
        b = b * 0.5f + 0.25f;
    }
    union { float f; u32 u; } bits = {a};
    return bits.u;
}

/* Call-heavy: a small function called once per iteration. */
__attribute__((noinline)) u32 kb_leaf(u32 x, u32 y) { return (x ^ y) + (x >> 3); }

u32 kb_calls(u32 k) {
    u32 sum = 1;
    for (u32 i = 0; i < k; ++i) sum = kb_leaf(sum, i);
    return sum;
}
