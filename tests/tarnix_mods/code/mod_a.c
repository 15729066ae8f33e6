/* Mod A: links with mod B, the base game and the mod API. */

#include "mod_a_work.h"

extern int b_triple(int x);                 /* mod B's export */
extern int gone_twice(int x);               /* from an optional mod that is not installed */
extern void a_ready(int code);              /* this mod's event */
extern int fixture_sum5(int a, int b, int c, int d, int e); /* the base game's */
extern void* tarnix_alloc(unsigned size);
extern unsigned tarnix_get_config_u32(const char* id);
extern void tarnix_get_mod_version(unsigned* major, unsigned* minor, unsigned* patch);
extern unsigned tarnixhook_get_return_u32(void);
extern void test_log(int value);            /* the test's own export */
extern void test_throw(int code);

int a_links(int x) { return b_triple(x) + fixture_sum5(x, 1, 2, 3, 4); }

int a_uses_api(void) {
    unsigned major = 0, minor = 0, patch = 0;
    tarnix_get_mod_version(&major, &minor, &patch);
    int* block = (int*)tarnix_alloc(64);
    if (block == 0) return -1;
    block[0] = (int)tarnix_get_config_u32("level");
    block[15] = (int)(major * 10000 + minor * 100 + patch);
    return block[0] * 1000000 + block[15] + (((unsigned)block & 15) != 0 ? 1 : 0) * 7;
}

void a_fire(int code) { a_ready(code); }

int a_calls_gone(int x) { return gone_twice(x); }

int a_throws(int code) {
    test_throw(code);
    return 5;
}

/* Replaces the base game's "returns 2". */
int a_second(void) { return 40 + a_pick(1) - 17; }

void a_entry_hook(void) { test_log(1); }

void a_return_hook(void) { test_log(100 + (int)tarnixhook_get_return_u32()); }
