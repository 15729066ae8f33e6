/* The QEMU side of the random-instruction test. Standard input holds records of
 * the case code (16 words), a state (see fuzz_call.S) and the bytes of the memory
 * window at FUZZ_MEM; for each, the code runs from that state and the state and
 * window it ends with go to standard output, in the same layout. */

#define FUZZ_CODE_WORDS 16
#define FUZZ_STATE_BYTES (8 * 67)
#define FUZZ_MEM_BYTES 64

int diff_read(int fd, void* data, unsigned len);
int diff_write(int fd, const void* data, unsigned len);
void fuzz_call(void);
extern unsigned fuzz_code[FUZZ_CODE_WORDS];
extern unsigned char fuzz_state[FUZZ_STATE_BYTES];

/* Linked at FUZZ_MEM: the window the case's loads and stores reach. */
unsigned char fuzz_mem[FUZZ_MEM_BYTES] __attribute__((section(".fuzz_mem"), aligned(8)));

static unsigned char record[FUZZ_CODE_WORDS * 4 + FUZZ_STATE_BYTES + FUZZ_MEM_BYTES];

static int read_all(unsigned char* p, unsigned n) {
    while (n > 0) {
        int got = diff_read(0, p, n);
        if (got <= 0) return 0;
        p += got;
        n -= (unsigned)got;
    }
    return 1;
}

static void copy(unsigned char* to, const unsigned char* from, unsigned n) {
    for (unsigned i = 0; i < n; ++i) to[i] = from[i];
}

int runner_main(void) {
    unsigned char* code = record;
    unsigned char* state = record + FUZZ_CODE_WORDS * 4;
    unsigned char* mem = state + FUZZ_STATE_BYTES;
    while (read_all(record, sizeof(record))) {
        copy((unsigned char*)fuzz_code, code, FUZZ_CODE_WORDS * 4);
        copy(fuzz_state, state, FUZZ_STATE_BYTES);
        copy(fuzz_mem, mem, FUZZ_MEM_BYTES);
        fuzz_call();
        copy(state, fuzz_state, FUZZ_STATE_BYTES);
        copy(mem, fuzz_mem, FUZZ_MEM_BYTES);
        diff_write(1, state, FUZZ_STATE_BYTES + FUZZ_MEM_BYTES);
    }
    return 0;
}
