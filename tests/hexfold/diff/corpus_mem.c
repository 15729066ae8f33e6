/* Memory corpus: byte, half and word loads and stores, unaligned accesses,
 * copies and tables, all on diff_buf. */
#include "corpus.h"

typedef unsigned int u32;

/* Packing lowers the alignment to 1, so the compiler must use access sequences that work at any
   address; a plain lw traps on an unaligned one. */
struct unaligned_word {
    u32 v;
} __attribute__((packed));
struct unaligned_half {
    unsigned short v;
} __attribute__((packed));
struct unaligned_long {
    unsigned long long v;
} __attribute__((packed));

/* Reads reach a + 1 and b + 2, so a may be at most 62 and b at most 61. One load is sign-extended,
   the other zero-extended. */
int DIFF_NAME(m_bytes)(int a, int b) {
    diff_buf[a] = (unsigned char)(diff_buf[b] + 1);
    return (signed char)diff_buf[a + 1] + diff_buf[b + 2];
}
DIFF_REGISTER(m_bytes, K_MEM);

/* Indices count halves, so a and b may be at most 30. */
int DIFF_NAME(m_halves)(int a, int b) {
    unsigned short* h = (unsigned short*)diff_buf;
    short* s = (short*)diff_buf;
    h[a] = (unsigned short)(h[b] * 3);
    return s[a + 1] + h[b + 1];
}
DIFF_REGISTER(m_halves, K_MEM);

/* The masks keep every access in the first 32 bytes; a = 7 reads back word 0. */
int DIFF_NAME(m_words)(int a, int b) {
    u32* w = (u32*)diff_buf;
    w[a & 7] += w[b & 7];
    return (int)w[(a + 1) & 7];
}
DIFF_REGISTER(m_words, K_MEM);

int DIFF_NAME(m_unaligned_load)(int a, int b) {
    const struct unaligned_word* p = (const void*)(diff_buf + a);
    const struct unaligned_half* q = (const void*)(diff_buf + b);
    return (int)(p->v ^ q->v);
}
DIFF_REGISTER(m_unaligned_load, K_MEM);

int DIFF_NAME(m_unaligned_store)(int a, int b) {
    struct unaligned_word* p = (void*)(diff_buf + a);
    struct unaligned_half* q = (void*)(diff_buf + b + 7);
    p->v = 0x11223344u + (u32)b;
    q->v = (unsigned short)(a * 0x101);
    return diff_buf[a];
}
DIFF_REGISTER(m_unaligned_store, K_MEM);

/* Needs a at most 56 and b at most 47. */
int DIFF_NAME(m_unaligned_long)(int a, int b) {
    struct unaligned_long* p = (void*)(diff_buf + a);
    struct unaligned_long* q = (void*)(diff_buf + b + 9);
    unsigned long long v = p->v;
    q->v = v + 0x0101010101010101ull;
    return (int)(v >> 32) ^ (int)v;
}
DIFF_REGISTER(m_unaligned_long, K_MEM);

/* Copies forward one byte at a time, so an overlap repeats data: a = 31, b = 3 fills all three
   bytes with diff_buf[31]. b may be at most 32. */
int DIFF_NAME(m_copy)(int a, int b) {
    int n = b;
    unsigned char* d = diff_buf + 32;
    const unsigned char* s = diff_buf + a;
    for (int i = 0; i < n; ++i) d[i] = s[i];
    return n;
}
DIFF_REGISTER(m_copy, K_MEM);

/* The range includes both ends, b + 1 bytes in all: a = 2, b = 3 swaps 2 with 5 and 3 with 4. */
int DIFF_NAME(m_reverse)(int a, int b) {
    unsigned char* lo = diff_buf + a;
    unsigned char* hi = diff_buf + a + b;
    while (lo < hi) {
        unsigned char t = *lo;
        *lo++ = *hi;
        *hi-- = t;
    }
    return diff_buf[a];
}
DIFF_REGISTER(m_reverse, K_MEM);

int DIFF_NAME(m_checksum)(int a, int b) {
    u32 h = 2166136261u;
    /* Multiplying after each xor makes the result depend on byte order as well as content. */
    for (int i = 0; i < DIFF_BUF_LEN; ++i) h = (h ^ diff_buf[i]) * 16777619u;
    return (int)(h + (u32)a - (u32)b);
}
DIFF_REGISTER(m_checksum, K_MEM);

static const short DIFF_NAME(table)[8] = {3, -1, 400, -32768, 32767, 9, 0, 12};
int DIFF_NAME(m_table)(int a, int b) {
    /* Keeps the low byte only: 400 is stored as 0x90. */
    diff_buf[b] = (unsigned char)DIFF_NAME(table)[a & 7];
    return DIFF_NAME(table)[(a + b) & 7] * DIFF_NAME(table)[b & 7];
}
DIFF_REGISTER(m_table, K_MEM);

int DIFF_NAME(m_stack)(int a, int b) {
    /* volatile forces real stack stores and loads. */
    volatile int local[8];
    for (int i = 0; i < 8; ++i) local[i] = diff_buf[i + a] * (i + b);
    int s = 0;
    for (int i = 0; i < 8; ++i) s += local[(i + a) & 7];
    return s;
}
DIFF_REGISTER(m_stack, K_MEM);

static const float DIFF_NAME(fm_constant) = 1.75f;
float DIFF_NAME(fm_helper)(const float* p) { return p[0] * 2.0f; }
/* The floats stay in the first 32 bytes and the doubles in the last 32, so the second store cannot
   disturb the value tested. The helper adds 3.5: b = -7 gives 0 and returns 0, b = -6 gives 0.5
   and returns 1. */
int DIFF_NAME(m_float)(int a, int b) {
    float* f = (float*)diff_buf;
    double* d = (double*)(diff_buf + 32);
    f[a & 7] = (float)b * 0.5f + DIFF_NAME(fm_helper)(&DIFF_NAME(fm_constant));
    d[b & 3] = (double)a * 1.5;
    return (int)(f[a & 7] > 0.0f);
}
DIFF_REGISTER(m_float, K_MEM);
