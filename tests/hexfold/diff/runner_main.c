/* Runs every registered corpus function under QEMU on a fixed set of inputs
 * per kind and prints one line per case:
 *   C <name> <kind> <a0> <a1> <a2> <a3> <f12> <f13> <f14> <f15> <v0> <v1> <f0> <f1> <mem_in> <mem_out>
 * in hex; the memory fields are "-" except for functions on diff_buf.
 * Under o32 the register fields are words (a double is a pair of float
 * registers, a long long a pair of general ones); under n32 they are whole
 * 64-bit registers, each argument in a register of its own. */
#include "corpus.h"

#if _MIPS_SIM == _ABIN32
#define DIFF_N32 1
typedef unsigned long long reg_t;
#else
#define DIFF_N32 0
typedef unsigned reg_t;
#endif

extern const struct diff_entry __start_diff_table[];
extern const struct diff_entry __stop_diff_table[];
void diff_call(void* fn, reg_t* regs);
int diff_write(int fd, const void* data, unsigned len);

static char line[512];
static unsigned used;

static void put_char(char c) {
    if (used < sizeof(line)) line[used++] = c;
}
static void put_text(const char* s) {
    while (*s) put_char(*s++);
}
static void put_hex(reg_t v) {
    put_char(' ');
    for (int shift = (int)sizeof(reg_t) * 8 - 4; shift >= 0; shift -= 4) {
        put_char("0123456789abcdef"[(v >> shift) & 15]);
    }
}
static void put_bytes(const unsigned char* p, unsigned n) {
    put_char(' ');
    for (unsigned i = 0; i < n; ++i) {
        put_char("0123456789abcdef"[p[i] >> 4]);
        put_char("0123456789abcdef"[p[i] & 15]);
    }
}
static void flush(void) {
    put_char('\n');
    diff_write(1, line, used);
    used = 0;
}

static const unsigned ints[] = {0, 1, 0xffffffff, 7, 0xfffffff3, 0x7fffffff, 0x80000000, 0x1234};
static const unsigned small[] = {0, 1, 3, 5, 17, 31};
/* hi, lo */
static const unsigned longs[][2] = {{0, 0}, {0, 1}, {0xffffffff, 0xffffffff}, {1, 0}, {0x7fffffff, 0xffffffff},
                                    {0x80000000, 0}, {0x12345678, 0x9abcdef0}, {0xffffffff, 0xfffffffb}};
static const unsigned floats[] = {0x3fc00000, 0xc0100000, 0, 0x80000000, 0x501502f9, 0x3dcccccd, 0x7fc00000, 0x40200000};
static const unsigned doubles[][2] = {{0x3ff80000, 0}, {0xc0020000, 0}, {0, 0}, {0x4202a05f, 0x20000000},
                                      {0x3fb99999, 0x9999999a}, {0x7ff80000, 0}, {0x40040000, 0}, {0x7e37e43c, 0x8800759c}};
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* An int argument as its register holds it: sign-extended under n32. */
static reg_t word(unsigned v) { return (reg_t)(long long)(int)v; }
#if DIFF_N32
/* A 64-bit value from its (high, low) words. */
static reg_t pair(const unsigned* hl) { return (reg_t)hl[0] << 32 | hl[1]; }
#endif

static void run(const struct diff_entry* e, reg_t* regs, unsigned case_index) {
    unsigned char before[DIFF_BUF_LEN];
    const int mem = e->kind == K_MEM;
    if (mem) {
        for (unsigned i = 0; i < DIFF_BUF_LEN; ++i) diff_buf[i] = (unsigned char)(i * 29 + 7 + case_index * 3);
        for (unsigned i = 0; i < DIFF_BUF_LEN; ++i) before[i] = diff_buf[i];
    }
    __asm__ volatile("ctc1 $0, $31");
    diff_call(e->fn, regs);
    put_text("C ");
    put_text(e->name);
    put_hex(e->kind);
    for (int i = 0; i < 12; ++i) put_hex(regs[i]);
    if (mem) {
        put_bytes(before, DIFF_BUF_LEN);
        put_bytes(diff_buf, DIFF_BUF_LEN);
    } else {
        put_text(" - -");
    }
    flush();
}

int runner_main(void) {
    for (const struct diff_entry* e = __start_diff_table; e != __stop_diff_table; ++e) {
        reg_t regs[12];
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i) {
            for (unsigned j = 0; j < 8; ++j) {
                for (unsigned r = 0; r < 12; ++r) regs[r] = 0;
                switch (e->kind) {
                case K_I1: case K_I2F: case K_I2D:
                    if (j) continue;
                    regs[0] = word(ints[i]);
                    break;
                case K_I2: case K_DIV: case K_ASM:
                    regs[0] = word(ints[i]);
                    regs[1] = word(ints[j]);
                    break;
                case K_MEM:
                    if (i >= COUNT(small) || j >= COUNT(small)) continue;
                    regs[0] = small[i];
                    regs[1] = small[j];
                    break;
                case K_L2:
#if DIFF_N32
                    regs[0] = pair(longs[i]);
                    regs[1] = pair(longs[j]);
#else
                    regs[0] = longs[i][0];
                    regs[1] = longs[i][1];
                    regs[2] = longs[j][0];
                    regs[3] = longs[j][1];
#endif
                    break;
                case K_F2:
                    regs[4] = floats[i];
                    regs[DIFF_N32 ? 5 : 6] = floats[j];
                    break;
                case K_F2I: case K_F2D:
                    if (j) continue;
                    regs[4] = floats[i];
                    break;
                case K_D2:
#if DIFF_N32
                    regs[4] = pair(doubles[i]);
                    regs[5] = pair(doubles[j]);
#else
                    regs[4] = doubles[i][1];
                    regs[5] = doubles[i][0];
                    regs[6] = doubles[j][1];
                    regs[7] = doubles[j][0];
#endif
                    break;
                case K_D2I: case K_D2F:
                    if (j) continue;
#if DIFF_N32
                    regs[4] = pair(doubles[i]);
#else
                    regs[4] = doubles[i][1];
                    regs[5] = doubles[i][0];
#endif
                    break;
                default:
                    return 2;
                }
                run(e, regs, n++);
            }
        }
    }
    return 0;
}
