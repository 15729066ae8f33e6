#pragma once

// Entry patches over host functions: the first 12 bytes become
// `movabs rax, target; jmp rax`. Other threads may be running code on the
// same pages, so a page is writable only for the moment of the write and gets
// back the protection it had at once. Every patch keeps the 16 bytes it covered, so
// that a load that is undone, or hook code that is replaced, never leaves a
// function jumping into freed code.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnix::mods {

inline constexpr std::size_t entry_patch_size = 12;

struct HostPatch {
    void* function = nullptr;
    std::array<std::uint8_t, 16> original{};
    std::string mod_id; // the replacing mod; empty for hook code
};

// Writes `bytes` at `at` with the pages around it briefly writable. False
// (and nothing written) when a page is not mapped or its protection cannot be changed.
bool write_host_code(void* at, const std::uint8_t* bytes, std::size_t size);

// The patch bytes that jump to `target`.
std::array<std::uint8_t, entry_patch_size> entry_patch_bytes(const void* target);

// Every patch of the current load, in the order written.
class HostPatches {
public:
    // Saves the function's first 16 bytes and writes the jump; false when
    // the pages could not be made writable (nothing is recorded then).
    bool patch(void* function, const void* target, const std::string& mod_id);
    // Puts every function back, the latest patch first; false when one
    // could not be restored (the rest are still tried).
    bool restore_all();
    const std::vector<HostPatch>& patches() const { return patches_; }
    bool empty() const { return patches_.empty(); }

private:
    std::vector<HostPatch> patches_;
};

} // namespace tarnix::mods
