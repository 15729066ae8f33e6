// Non-graphics RSP tasks: the translated microcode of the task runs on the
// host against the DMEM image and RDRAM.

#include "tarnix/rsp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "tarnix/rdram.h"

namespace tarnix {

namespace rsp {
alignas(16) std::array<std::uint8_t, dmem_size> dmem{};
std::array<std::uint16_t, 512> reciprocals{};
std::array<std::uint16_t, 512> inverse_square_roots{};
} // namespace rsp

namespace {
RspUcodeFunction* (*g_microcode_callback)(const omnivale::OSTask* task) = nullptr;
}

void set_rsp_microcode_callback(RspUcodeFunction* (*callback)(const omnivale::OSTask* task)) {
    g_microcode_callback = callback;
}

void rsp_constants_init() {
    rsp::reciprocals[0] = 0xFFFF;
    for (std::uint64_t k = 1; k < 512; k++) {
        rsp::reciprocals[k] = static_cast<std::uint16_t>(((1ull << 34) / (512 + k) + 1) >> 8);
    }
    for (std::uint64_t i = 0; i < 512; i++) {
        std::uint64_t a = (i & 1) ? (512 + i) >> 1 : 512 + i;
        // The smallest b not below 2^17 with a * (b + 1)^2 >= 2^44: start from
        // the floating-point root and settle it in integers.
        constexpr std::uint64_t limit = 1ull << 44;
        auto c = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(limit) / static_cast<double>(a)));
        while (a * c * c < limit) {
            c++;
        }
        while (c > 0 && a * (c - 1) * (c - 1) >= limit) {
            c--;
        }
        std::uint64_t b = std::max<std::uint64_t>(c - 1, 1ull << 17);
        rsp::inverse_square_roots[i] = static_cast<std::uint16_t>(b >> 1);
    }
}

bool run_rsp_microcode(std::uint8_t* rdram, const omnivale::OSTask* task) {
    RspUcodeFunction* ucode = g_microcode_callback != nullptr ? g_microcode_callback(task) : nullptr;
    if (ucode == nullptr) {
        platform::log_error("No registered RSP ucode for %u (returned `nullptr`)", task->type);
        return false;
    }
    // The task record, as 16 words, in DMEM's last 64 bytes.
    std::memcpy(rsp::dmem.data() + rsp::dmem_task_offset, task, sizeof(omnivale::OSTask));
    // The microcode's data, byte by byte: both memories keep words in host order.
    std::uint32_t data = task->ucode_data & 0xFFFFF8;
    for (std::uint32_t i = 0; i < rsp::dmem_data_size; i++) {
        rsp::dmem[i ^ 3] = read_u8(rdram, sign_extend(0x80000000u + data + i));
    }
    std::int32_t exit_reason = ucode(rdram, task->ucode);
    if (exit_reason == 1) {
        return true;
    }
    platform::log_error("RSP ucode %u exited unexpectedly. exit_reason: %i", task->type, exit_reason);
    return false;
}

} // namespace tarnix
