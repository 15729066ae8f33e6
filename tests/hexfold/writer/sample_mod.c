/* A small code mod, built for the console by the tests and for the host by
   the same tests: both builds must give the same results. */

extern int b_triple(int x);        /* an import from another mod */
extern void a_ready(int code);     /* an event of this mod */
extern int base_add(int a, int b); /* a function of the base game */

static const short table[8] = {3, 1, 4, 1, 5, 9, 2, 6};
static const char greeting[] = "hello from a mod";
static int counter;                /* zero-filled */
static unsigned long long wide = 0x123456789ULL;
int scale = 3;

__attribute__((noinline)) static int twice(int x) { return x * 2; }
__attribute__((noinline)) static int negate(int x) { return -x; }

int sample_sum_table(int n) {
    int sum = 0;
    for (int i = 0; i < n && i < 8; ++i) sum += table[i] * scale;
    return sum;
}

int sample_bump(void) { return ++counter; }

/* Dense cases: a jump table in read-only data, relocated against the code. */
int sample_pick(int k) {
    switch (k) {
    case 0: return 11;
    case 1: return 22 + scale;
    case 2: return 35;
    case 3: return 47 - scale;
    case 4: return 51;
    case 5: return 68 * scale;
    case 6: return 70;
    default: return -1;
    }
}

const char* sample_greeting(void) { return greeting; }

int sample_calls(int x) { return twice(x) + b_triple(x); }

/* A table of function pointers in data, called through jalr. (Not as a tail
   call: a jr through a table of addresses is taken for a switch.) */
static int (*const operations[2])(int) = {twice, negate};
int sample_apply(int which, int x) { return operations[which & 1](x) + 1; }

int sample_event(int x) {
    if (x > 0) a_ready(x);
    return x + 1;
}

int sample_base(int x) { return base_add(x, 5); }

unsigned long long sample_wide(int shift) {
    wide += 1;
    return wide << (shift & 31);
}
