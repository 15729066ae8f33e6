// The finished module: what it refuses, and how long its code lives.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "emit/code_block.h"
#include "emit/live_fixture.h"

namespace {

using namespace hexfold_test::live;

// Whether code runs from `p`: an executable mapping holds it, and it is not an
// int3, which is what a mapping kept for another block holds where code was.
bool code_runs_at(const std::uint8_t* p) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        const std::size_t dash = range.find('-');
        const auto low = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto high = std::stoull(range.substr(dash + 1), nullptr, 16);
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        if (low <= at && at < high) return perms.size() >= 3 && perms[2] == 'x' && *p != 0xCC;
    }
    return false;
}

TEST_F(LiveGeneratorTest, HeldCodeOutlivesItsResult) {
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "result overwritten" : "result destroyed");
        std::shared_ptr<const void> hold;
        tarnix::GuestFunction* outer_entry = nullptr;
        tarnix::GuestFunction* sum_entry = nullptr;
        const std::uint8_t* code = nullptr;
        {
            LiveModule module;
            std::size_t sum = module.add({addu_(v0, a0, a1), jr(ra), nop});
            std::size_t inner = module.add({jalr(ra, 25), nop, jr(ra), nop});
            std::size_t outer = module.add({jal(module.address_of(inner)), nop, jr(ra), nop});
            ASSERT_TRUE(module.build());
            g_functions[static_cast<std::int32_t>(0x80400000)] = &throw_from_host;
            code = module.result().code->mapping();
            sum_entry = module.result().functions[sum];
            outer_entry = module.result().functions[outer];
            hold = module.result().hold_code();
            ASSERT_TRUE(hold);
            if (overwrite) module.result() = LiveGenerationResult();
        }
        // The result is gone; the hold keeps the code running, exceptions included.
        ASSERT_TRUE(code_runs_at(code));
        ctx_.r4 = 30;
        ctx_.r5 = 12;
        sum_entry(rdram(), &ctx_);
        EXPECT_EQ(ctx_.r2, 42u);
        ctx_.r25 = tarnix::guest_address(0x80400000);
        EXPECT_THROW(outer_entry(rdram(), &ctx_), std::runtime_error);
        hold.reset();
        EXPECT_FALSE(code_runs_at(code));
    }
    // Without a hold, the code goes with its result.
    const std::uint8_t* code = nullptr;
    {
        LiveModule module;
        module.add({jr(ra), nop});
        ASSERT_TRUE(module.build());
        code = module.result().code->mapping();
        EXPECT_TRUE(code_runs_at(code));
    }
    EXPECT_FALSE(code_runs_at(code));
}

TEST_F(LiveGeneratorTest, RequestsItCannotHonourRefuseTheModule) {
    // A jal into the section where no function starts becomes a named call,
    // which live code cannot make.
    EXPECT_FALSE(run({jal(kBase + 0x40), nop, jr(ra), nop}));
    // A branch out of the function to no function leaves its label undefined.
    EXPECT_FALSE(run({beq(a0, zero, 100), nop, jr(ra), nop}));
}

} // namespace
