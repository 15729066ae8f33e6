/*
 * Reads the system's page size once and switches the access of code memory through mprotect.
 */
#include "platform/code_protection.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool set_code_access(std::uint8_t* address, std::size_t size, CodeAccess access) {
    // Reading is the base of each mode, and no mode adds both writing and running.
    int prot = PROT_READ;
    if (access == CodeAccess::ReadWrite) prot |= PROT_WRITE;
    if (access == CodeAccess::ReadExecute) prot |= PROT_EXEC;
    return mprotect(address, size, prot) == 0;
}

} // namespace platform
