#pragma once

// Emulated RAM. Guest address A (as a register holds it: the 32-bit address
// sign-extended) lives at base + A + 0x80000000, so the cached segment
// 0x80000000-0x9FFFFFFF is the first 512 MiB. Words are stored in host byte
// order: bytes are found at A ^ 3, halfwords at A ^ 2, doublewords as two words.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "tarnix/register_context.h"

namespace tarnix {

inline constexpr std::uint64_t rdram_reserved_size = 4ull << 30;
inline constexpr std::uint64_t rdram_accessible_size = 512ull << 20;
// The console's own memory; the rest of the accessible range is the runtime's.
inline constexpr std::uint32_t rdram_console_size = 8u << 20;

// Owns the 4 GiB reservation with its first 512 MiB readable and writable.
class Rdram {
public:
    // Returns an empty Rdram (base() null) when the address space can't be had.
    static Rdram allocate();

    Rdram() = default;
    Rdram(Rdram&& other) noexcept : base_(other.base_) { other.base_ = nullptr; }
    Rdram& operator=(Rdram&& other) noexcept;
    Rdram(const Rdram&) = delete;
    Rdram& operator=(const Rdram&) = delete;
    ~Rdram() { release(); }

    std::uint8_t* base() const { return base_; }
    explicit operator bool() const { return base_ != nullptr; }
    // Unmaps the reservation. Prints "Failed to free rdram" and returns false
    // when the system refuses.
    bool release();
    // Gives up the reservation without unmapping it, for when other threads
    // may still use it until the process ends.
    void leave_mapped() { base_ = nullptr; }

private:
    explicit Rdram(std::uint8_t* base) : base_(base) {}
    std::uint8_t* base_ = nullptr;
};

// The guest address that a register holding this 32-bit address contains.
constexpr gpr guest_address(std::uint32_t address) { return sign_extend(address); }

// Host address of a guest address, in 64-bit arithmetic with wrap-around.
inline std::uint8_t* host_address(std::uint8_t* rdram, gpr address) {
    return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(rdram) + (address + 0x80000000ull));
}

namespace detail {
template <typename T>
inline T load(std::uint8_t* rdram, gpr address) {
    T value;
    std::memcpy(&value, host_address(rdram, address), sizeof(T));
    return value;
}
template <typename T>
inline void store(std::uint8_t* rdram, gpr address, T value) {
    std::memcpy(host_address(rdram, address), &value, sizeof(T));
}
} // namespace detail

inline std::uint8_t read_u8(std::uint8_t* rdram, gpr a) { return detail::load<std::uint8_t>(rdram, a ^ 3); }
inline std::int8_t read_s8(std::uint8_t* rdram, gpr a) { return detail::load<std::int8_t>(rdram, a ^ 3); }
inline std::uint16_t read_u16(std::uint8_t* rdram, gpr a) { return detail::load<std::uint16_t>(rdram, a ^ 2); }
inline std::int16_t read_s16(std::uint8_t* rdram, gpr a) { return detail::load<std::int16_t>(rdram, a ^ 2); }
inline std::uint32_t read_u32(std::uint8_t* rdram, gpr a) { return detail::load<std::uint32_t>(rdram, a); }
inline std::int32_t read_s32(std::uint8_t* rdram, gpr a) { return detail::load<std::int32_t>(rdram, a); }
inline std::uint64_t read_u64(std::uint8_t* rdram, gpr a) {
    return (std::uint64_t{read_u32(rdram, a)} << 32) | read_u32(rdram, a + 4);
}

inline void write_u8(std::uint8_t* rdram, gpr a, std::uint8_t v) { detail::store(rdram, a ^ 3, v); }
inline void write_u16(std::uint8_t* rdram, gpr a, std::uint16_t v) { detail::store(rdram, a ^ 2, v); }
inline void write_u32(std::uint8_t* rdram, gpr a, std::uint32_t v) { detail::store(rdram, a, v); }
inline void write_u64(std::uint8_t* rdram, gpr a, std::uint64_t v) {
    write_u32(rdram, a, static_cast<std::uint32_t>(v >> 32));
    write_u32(rdram, a + 4, static_cast<std::uint32_t>(v));
}

// A double loaded from memory into an even register: the word at the lower
// address is the high half, so under FR = 0 the odd register reads it.
inline void load_double(std::uint8_t* rdram, gpr a, FloatRegister& reg) { reg.u64 = read_u64(rdram, a); }
inline void store_double(std::uint8_t* rdram, gpr a, const FloatRegister& reg) { write_u64(rdram, a, reg.u64); }

// Byte-ordered data to and from RDRAM, byte by byte with the swizzle.
void copy_to_rdram(std::uint8_t* rdram, gpr address, std::span<const std::uint8_t> bytes);
void copy_from_rdram(std::uint8_t* rdram, gpr address, std::span<std::uint8_t> bytes);

} // namespace tarnix
