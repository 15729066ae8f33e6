/*
 * Routes the global operator new and delete through malloc and free while keeping a running total
 * of the bytes held. The throwing and nothrow forms of new meet in allocate, which checks the
 * limit before asking for memory and adds the block's size afterwards; the delete forms meet in
 * release, which subtracts it. The total and the limit are shared by the whole process, while the
 * exemption belongs to one thread.
 */
#include "texture/allocation_limit.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace Prismo::test {
namespace {

// Constant-initialised, so allocations made by static constructors in other files already find
// valid values here.
std::atomic<size_t> held{0};
std::atomic<size_t> limit{std::numeric_limits<size_t>::max()};
thread_local bool exempt = false;

// Null when the limit refuses the allocation or memory runs out.
void* allocate(size_t size, size_t alignment) {
    // malloc(0) may return null, which allocateOrThrow would turn into bad_alloc although memory
    // is left.
    if (size == 0) size = 1;
    const size_t cap = limit.load(), now = held.load();
    // Testing now >= cap first keeps cap - now from wrapping when the limit was set below what is
    // already held, and subtracting avoids the overflow of now + size. With cap 100 and now 60, a
    // size of 40 passes and 41 is refused.
    if (!exempt && (now >= cap || size > cap - now)) return nullptr;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        // posix_memalign need not leave p null when it fails.
        p = nullptr;
    }
    // The usable size is counted, not the requested one, because release can ask for it again from
    // the pointer alone.
    if (p != nullptr) held.fetch_add(malloc_usable_size(p));
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    // The size has to be read before free, after which the block may no longer be queried.
    held.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

void* allocateOrThrow(size_t size, size_t alignment) {
    void* p = allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

} // namespace

size_t heldAllocationBytes() { return held.load(); }
void setAllocationLimit(size_t bytes) { limit.store(bytes); }
void exemptThreadFromAllocationLimit() { exempt = true; }

} // namespace Prismo::test

using Prismo::test::allocate;
using Prismo::test::allocateOrThrow;
using Prismo::test::release;

constexpr size_t kPlain = alignof(std::max_align_t);

void* operator new(size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new[](size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new(size_t size, std::align_val_t a) { return allocateOrThrow(size, size_t(a)); }
void* operator new[](size_t size, std::align_val_t a) { return allocateOrThrow(size, size_t(a)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(size, size_t(a)); }
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, size_t(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size and alignment arguments are ignored: free takes blocks from malloc and posix_memalign
// alike.
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
