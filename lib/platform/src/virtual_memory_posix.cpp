#include "platform/virtual_memory.h"

#include <sys/mman.h>

namespace platform {

std::uint8_t* reserve_memory(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}

bool protect_memory(std::uint8_t* address, std::size_t size, Protection protection) {
    int prot = protection == Protection::ReadWrite ? PROT_READ | PROT_WRITE : PROT_NONE;
    return mprotect(address, size, prot) == 0;
}

bool release_memory(std::uint8_t* address, std::size_t size) {
    return address == nullptr || munmap(address, size) == 0;
}

} // namespace platform
