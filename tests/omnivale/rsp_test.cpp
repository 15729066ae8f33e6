// The RSP task runner: tables, DMEM preparation and the microcode's exit reason.

#include <gtest/gtest.h>

#include "omnivale/os_task.h"
#include "tarnix/rsp.h"
#include "test_rdram.h"

namespace {

using namespace ovtest;
namespace rsp = tarnix::rsp;

TEST(OmnivaleRspTables, ReciprocalsAndInverseSquareRoots) {
    tarnix::rsp_constants_init();
    // Worked out by hand: 2^34 / 513 = 33488927, + 1, >> 8 = 130816 = 0x1FF00;
    // 2^34 / 768 = 22369621 -> 87381 = 0x15555; 2^34 / 1023 = 16793616 ->
    // 65600 = 0x10040. The entries keep the low 16 bits.
    struct Known {
        int index;
        std::uint16_t value;
    };
    for (Known k : {Known{0, 0xFFFF}, Known{1, 0xFF00}, Known{256, 0x5555}, Known{511, 0x0040}}) {
        EXPECT_EQ(rsp::reciprocals[k.index], k.value) << k.index;
    }
    // Square roots, likewise: i = 1 gives a = 256, (b + 1)^2 >= 2^36, b = 2^18 - 1,
    // b >> 1 = 0x1FFFF; i = 2 gives a = 514, b = 185002, 0x16955; i = 511 gives
    // a = 511, b = 185545, 0x16A64.
    for (Known k : {Known{1, 0xFFFF}, Known{2, 0x6955}, Known{511, 0x6A64}}) {
        EXPECT_EQ(rsp::inverse_square_roots[k.index], k.value) << k.index;
    }
    // Checked against the definition: b is the least value from 2^17 with a(b+1)^2 >= 2^44.
    for (int i : {0, 1, 2, 255, 256, 510, 511}) {
        std::uint64_t a = (i & 1) ? (512u + i) >> 1 : 512u + i;
        // b lies in [2^17, 2^18): the stored b >> 1 keeps 16 bits and drops the
        // leading one, and b's low bit is gone too.
        std::uint64_t b = (std::uint64_t{rsp::inverse_square_roots[i]} | 0x10000) << 1;
        bool found = false;
        for (std::uint64_t cand : {b, b + 1}) {
            bool reaches = a * (cand + 1) * (cand + 1) >= (1ull << 44);
            bool least = cand == (1ull << 17) || a * cand * cand < (1ull << 44);
            found |= cand >= (1ull << 17) && reaches && least;
        }
        EXPECT_TRUE(found) << i;
    }
    EXPECT_EQ(rsp::inverse_square_roots[0], 0x6A09); // 1/sqrt(512) in the RSP's scaling: sqrt(2) - 1
}

omnivale::OSTask* task_record() {
    return reinterpret_cast<omnivale::OSTask*>(tarnix::host_address(rdram(), guest(word_addr(256))));
}

std::int32_t exit_reason = 1;
std::uint32_t seen_ucode = 0;
std::int32_t fake_ucode(std::uint8_t*, std::uint32_t ucode) {
    seen_ucode = ucode;
    return exit_reason;
}
tarnix::RspUcodeFunction* lookup(const omnivale::OSTask* task) { return task->type == 2 ? fake_ucode : nullptr; }

TEST(OmnivaleRspTask, PreparesDmemAndCallsTheMicrocode) {
    clear_test_area();
    tarnix::set_rsp_microcode_callback(lookup);
    omnivale::OSTask* task = task_record();
    *task = {};
    task->type = 2;
    task->ucode = 0x80345678;
    // Bits above 23 and the low three are not part of the data address.
    task->ucode_data = 0xFF000000u | (0x00120000 + 5);
    for (std::uint32_t i = 0; i < 0xF80; i++) {
        tarnix::write_u8(rdram(), guest(addr(0x80120000u + i)), static_cast<std::uint8_t>(i * 7));
    }
    rsp::dmem.fill(0xEE);
    exit_reason = 1;
    EXPECT_TRUE(tarnix::run_rsp_microcode(rdram(), task));
    EXPECT_EQ(seen_ucode, 0x80345678u);
    for (std::uint32_t i : {0u, 1u, 2u, 3u, 0x123u, 0xF7Fu}) {
        EXPECT_EQ(rsp::dmem[i ^ 3], static_cast<std::uint8_t>(i * 7)) << i;
    }
    EXPECT_EQ(rsp::dmem[0xF80 ^ 3], 0xEE); // between the two regions: kept
    std::uint32_t type_word;
    std::memcpy(&type_word, rsp::dmem.data() + 0xFC0, 4);
    EXPECT_EQ(type_word, 2u);
}

TEST(OmnivaleRspTask, MissingMicrocodeAndAbnormalExitsFail) {
    tarnix::set_rsp_microcode_callback(lookup);
    omnivale::OSTask* task = task_record();
    *task = {};
    task->type = 3;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tarnix::run_rsp_microcode(rdram(), task));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No registered RSP ucode for 3 (returned `nullptr`)\n");
    task->type = 2;
    exit_reason = -4;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tarnix::run_rsp_microcode(rdram(), task));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RSP ucode 2 exited unexpectedly. exit_reason: -4\n");
    exit_reason = 1;
}

} // namespace
