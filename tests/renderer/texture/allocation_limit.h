#pragma once
// A limit on the bytes the test program holds through operator new, as a memory
// limit sets one: past it, operator new throws std::bad_alloc. The sanitizer
// builds reserve terabytes of address space, so a real limit (setrlimit on the
// address space) cannot be used there; and their allocators end the process
// instead of throwing. Linking allocation_limit.cpp replaces the global
// operator new and delete of the whole program.
#include <cstddef>
#include <limits>

namespace Prismo::test {

// Bytes held now through operator new (as the allocator counts them).
size_t heldAllocationBytes();
// Allocations that would hold more than `bytes` in all fail; the default (no limit) lifts it.
void setAllocationLimit(size_t bytes = std::numeric_limits<size_t>::max());
// The calling thread's allocations are never refused (they still count).
void exemptThreadFromAllocationLimit();

} // namespace Prismo::test
