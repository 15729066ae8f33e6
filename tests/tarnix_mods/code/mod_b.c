/* Mod B: an export, a callback on mod A's event and a counter in bss. */

extern void test_log(int value);

static int counter;

int b_triple(int x) { return 3 * x; }

void b_on_ready(int code) { counter += code; }

int b_count(void) { return counter; }

void b_entry_hook(void) { test_log(2); }
