// Linked into every test program (kvn_add_test), so that each of them, and
// every child process a test forks or runs from its own executable, reads
// the same ThreadSanitizer suppressions. Without ThreadSanitizer nothing asks
// for them.
//
// ThreadSanitizer does not model the fences with which the lock-free queue
// publishes its blocks, and reports their reuse as races. Only the queue's own
// internals are silenced: its semaphores, and everything the runtime does
// around them, are still checked.
//
// The Vulkan validation layer and the software driver are not built with
// ThreadSanitizer. The layer keeps its own per-object locks, which driver
// threads take too, and the driver's threads order themselves, and our threads,
// through fences and futexes the tool cannot see; a handle destroyed after its
// fence was waited for, or a driver object retired by its own worker, is then
// reported as a race inside them. The driver compiles its shaders with LLVM,
// whose tables it shares between the threads it orders that way.
extern "C" const char* __tsan_default_suppressions() {
    return "race:moodycamel::ConcurrentQueue\n"
           "race:libVkLayer_khronos_validation.so\n"
           "race:libvulkan_lvp.so\n"
           "race:libLLVM-15.so\n";
}
