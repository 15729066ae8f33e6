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
    EXPECT_EQ(rsp::reciprocals[0], 0xFFFF);
    EXPECT_EQ(rsp::reciprocals[1], static_cast<std::uint16_t>(((1ull << 34) / 513 + 1) >> 8));
    EXPECT_EQ(rsp::reciprocals[511], static_cast<std::uint16_t>(((1ull << 34) / 1023 + 1) >> 8));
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
