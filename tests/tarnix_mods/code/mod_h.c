/* Hooks on base functions that no mod replaces. */

extern void test_log(int value);
extern unsigned tarnixhook_get_return_u32(void);

void h_entry(void) { test_log(7); }

void h_return(void) { test_log(1000 + (int)tarnixhook_get_return_u32()); }

void h_other(void) { test_log(8); }
