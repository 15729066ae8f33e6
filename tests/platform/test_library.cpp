// Loaded by dynamic_library_test.cpp.

extern "C" {
// Exported even if the build hides symbols by default; an argument of 20 gives 41.
__attribute__((visibility("default"))) int kvn_test_library_answer(int x) { return x * 2 + 1; }
__attribute__((visibility("default"))) int kvn_test_library_counter = 41;
__attribute__((visibility("default"))) long long kvn_test_library_table[10] = {1};
}
