// Linked into every test program (kvn_add_test), so that each of them, and
// every child process a test forks or runs from its own executable, reads
// the same ThreadSanitizer suppressions. Without ThreadSanitizer nothing asks
// for them.
//
// ThreadSanitizer does not model the fences with which the lock-free queue
// publishes its blocks, and reports their reuse as races. Only the queue's own
// internals are silenced: its semaphores, and everything the runtime does
// around them, are still checked.
extern "C" const char* __tsan_default_suppressions() { return "race:moodycamel::ConcurrentQueue\n"; }
