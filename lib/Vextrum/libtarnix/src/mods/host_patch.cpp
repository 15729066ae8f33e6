// Writing entry patches into host code.

#include "host_patch.h"

#include "platform/code_patch.h"

namespace tarnix::mods {

bool write_host_code(void* at, const std::uint8_t* bytes, std::size_t size) {
    return platform::patch_code(at, {bytes, size});
}

std::array<std::uint8_t, entry_patch_size> entry_patch_bytes(const void* target) {
    std::array<std::uint8_t, entry_patch_size> bytes{0x48, 0xB8};
    const auto address = reinterpret_cast<std::uint64_t>(target);
    // The address goes in low byte first, as the immediate is little-endian: a target of 0x1122
    // puts 0x22 at index 2, 0x11 at index 3 and zeros up to index 9.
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
    if (!platform::patch_code(function, bytes, record.original)) {
        return false;
    }
    patches_.push_back(std::move(record));
    return true;
}

bool HostPatches::restore_all() {
    bool ok = true;
    // A function patched twice has the first jump as the second record's saved bytes, so only
    // undoing backwards ends with its real code.
    for (auto it = patches_.rbegin(); it != patches_.rend(); ++it) {
        // The write stands left of `&&` so that an earlier failure does not skip it.
        ok = write_host_code(it->function, it->original.data(), it->original.size()) && ok;
    }
    patches_.clear();
    return ok;
}

} // namespace tarnix::mods
