#pragma once

// The console library's RSP task record, as it lies in RDRAM (sixteen 32-bit words).

#include <cstdint>

namespace omnivale {

struct OSTask {
    std::uint32_t type; // 1 = graphics; every other type runs on the SP task thread
    std::uint32_t flags;
    std::uint32_t ucode_boot;
    std::uint32_t ucode_boot_size;
    std::uint32_t ucode;
    std::uint32_t ucode_size;
    std::uint32_t ucode_data;
    std::uint32_t ucode_data_size;
    std::uint32_t dram_stack;
    std::uint32_t dram_stack_size;
    std::uint32_t output_buff;
    std::uint32_t output_buff_size;
    std::uint32_t data_ptr;
    std::uint32_t data_size;
    std::uint32_t yield_data_ptr;
    std::uint32_t yield_data_size;
};
static_assert(sizeof(OSTask) == 64);

inline constexpr std::uint32_t graphics_task_type = 1;

} // namespace omnivale
