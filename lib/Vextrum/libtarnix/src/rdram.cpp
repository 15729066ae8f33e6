/*
 * Owns the host memory that stands for the guest's RAM and copies byte blocks in and out of it.
 */
#include "tarnix/rdram.h"

#include <cstdio>

#include "platform/virtual_memory.h"

namespace tarnix {

Rdram Rdram::allocate() {
    std::uint8_t* base = platform::reserve_memory(rdram_reserved_size);
    if (base == nullptr) {
        return Rdram{};
    }
    // Only this first part becomes usable; the rest stays merely reserved. On failure the
    // reservation is given back and an empty object returned.
    if (!platform::protect_memory(base, rdram_accessible_size, platform::Protection::ReadWrite)) {
        platform::release_memory(base, rdram_reserved_size);
        return Rdram{};
    }
    return Rdram{base};
}

Rdram& Rdram::operator=(Rdram&& other) noexcept {
    if (this != &other) {
        release();
        base_ = other.base_;
        other.base_ = nullptr;
    }
    return *this;
}

bool Rdram::release() {
    if (base_ == nullptr) {
        return true;
    }
    bool released = platform::release_memory(base_, rdram_reserved_size);
    // Cleared even when the release failed, so a second call does nothing and returns true.
    base_ = nullptr;
    if (!released) {
        std::printf("Failed to free rdram\n");
    }
    return released;
}

void copy_to_rdram(std::uint8_t* rdram, gpr address, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); i++) {
        // write_u8 puts each byte where read_u8 finds it again.
        write_u8(rdram, address + i, bytes[i]);
    }
}

void copy_from_rdram(std::uint8_t* rdram, gpr address, std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = read_u8(rdram, address + i);
    }
}

} // namespace tarnix
