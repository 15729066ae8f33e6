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

bool release_memory(std::uint8_t* address, std::size_t size) {
    return address == nullptr || munmap(address, size) == 0;
}

} // namespace platform
