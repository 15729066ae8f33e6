#pragma once

// Every hand-over moves the records the previous thread just wrote (thread
// records, queue record, run-queue head) to the woken thread's core. Nearly
// all of them are read and then written, and a plain read fetches a shared
// copy that the write must then upgrade: a second trip to the other core.
// Fetching them for writing at once, as soon as their addresses are known,
// takes one trip per line and lets the fetches overlap.

namespace omnivale::detail {

inline void prefetch_for_write(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    // Kept in assembly: the compiler emits it only for targets that announce
    // it, while every x86-64 processor either honours it or treats it as a
    // no-op.
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address, 1);
#endif
}

} // namespace omnivale::detail
