/* A code mod that calls a function of its own native library. */

extern int native_add(int a, int b);

int n_calls(int x) { return native_add(x, 10) * 2; }
