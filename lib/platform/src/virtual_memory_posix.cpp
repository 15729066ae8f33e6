#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

std::uint8_t* reserve_memory(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::uint64_t physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

bool protect_memory(std::uint8_t* address, std::size_t size, Protection protection) {
    int prot = PROT_NONE;
    switch (protection) {
    case Protection::None: prot = PROT_NONE; break;
    case Protection::ReadOnly: prot = PROT_READ; break;
    case Protection::ReadWrite: prot = PROT_READ | PROT_WRITE; break;
    case Protection::ReadExecute: prot = PROT_READ | PROT_EXEC; break;
    }
    return mprotect(address, size, prot) == 0;
}

bool populate_memory(std::uint8_t* address, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    return madvise(address, size, MADV_POPULATE_WRITE) == 0;
#else
    (void)address;
    (void)size;
    return false;
#endif
}

std::uint8_t* map_executable_with_writable_view(std::uint8_t* address, std::size_t size) {
    // Where new memory objects may not be executable unless sealed so, the
    // sealed kind: the seal only stops it being run as a program, not mapped
    // to run.
    int fd = memfd_create("generated code", MFD_CLOEXEC);
#ifdef MFD_NOEXEC_SEAL
    if (fd < 0) fd = memfd_create("generated code", MFD_CLOEXEC | MFD_NOEXEC_SEAL);
#endif
    if (fd < 0) return nullptr;
    void* writable = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
        if (mmap(address, size, PROT_READ | PROT_EXEC, MAP_SHARED | MAP_FIXED, fd, 0) == address) {
            writable = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        }
        if (writable == MAP_FAILED) {
            // A failed fixed mapping may have taken the old pages with it:
            // the reservation's own no-access pages go back either way.
            mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
        }
    }
    // The mappings hold the memory object; nothing else needs it.
    close(fd);
    return writable == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(writable);
}

bool release_memory(std::uint8_t* address, std::size_t size) {
    return address == nullptr || munmap(address, size) == 0;
}

} // namespace platform
