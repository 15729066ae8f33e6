// Writing entry patches into host code.

#include "host_patch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tarnix::mods {

namespace {

// Makes the pages writable, saves `save_size` bytes into `save` (when given),
// writes, and goes back to read-execute. Nothing is read before the pages are
// known to be mapped.
bool change_host_code(void* at, const std::uint8_t* bytes, std::size_t size, std::uint8_t* save,
                      std::size_t save_size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t first = start & ~(page - 1);
    const std::uintptr_t end = (start + std::max(size, save_size) + page - 1) & ~(page - 1);
    void* pages = reinterpret_cast<void*>(first);
    if (::mprotect(pages, end - first, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        return false;
    }
    if (save != nullptr) {
        std::memcpy(save, at, save_size);
    }
    std::memcpy(at, bytes, size);
    __builtin___clear_cache(static_cast<char*>(at), static_cast<char*>(at) + size);
    // Back to read-execute whatever happens: the write has been made.
    ::mprotect(pages, end - first, PROT_READ | PROT_EXEC);
    return true;
}

} // namespace

bool write_host_code(void* at, const std::uint8_t* bytes, std::size_t size) {
    return change_host_code(at, bytes, size, nullptr, 0);
}

std::array<std::uint8_t, entry_patch_size> entry_patch_bytes(const void* target) {
    std::array<std::uint8_t, entry_patch_size> bytes{0x48, 0xB8};
    const auto address = reinterpret_cast<std::uint64_t>(target);
    for (int i = 0; i < 8; i++) {
        bytes[2 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    }
    bytes[10] = 0xFF;
    bytes[11] = 0xE0;
    return bytes;
}

bool HostPatches::patch(void* function, const void* target, const std::string& mod_id) {
    HostPatch record{function, {}, mod_id};
    const auto bytes = entry_patch_bytes(target);
    if (!change_host_code(function, bytes.data(), bytes.size(), record.original.data(), record.original.size())) {
        return false;
    }
    patches_.push_back(std::move(record));
    return true;
}

bool HostPatches::restore_all() {
    bool ok = true;
    for (auto it = patches_.rbegin(); it != patches_.rend(); ++it) {
        ok = write_host_code(it->function, it->original.data(), it->original.size()) && ok;
    }
    patches_.clear();
    return ok;
}

} // namespace tarnix::mods
