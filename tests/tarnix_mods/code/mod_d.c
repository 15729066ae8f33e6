/* A replacement returning a double, and a return hook that reads it. */

extern double tarnixhook_get_return_double(void);
extern void test_log_double(double value);

double d_scaled(int x) { return x * 1.25 + 0.5; }

void d_return_hook(void) { test_log_double(tarnixhook_get_return_double() * 2.0); }
