// Labels, branches and jump tables, emitted live.

#include <stdexcept>
#include <string>
#include <utility>

#include "emit/live_fixture.h"

namespace {

using namespace hexfold_test::live;

// A function with a few hundred branch targets: each must be found again by
// its name however many labels came since, whether jumped to before it is
// defined (the ladder's forward jumps) or after (the loop back to its start).
TEST_F(LiveGeneratorTest, EveryOfManyLabelsIsFoundAgain) {
    constexpr int kSteps = 200;
    std::vector<std::uint32_t> code = {addiu(t0, zero, 3)};
    const std::size_t loop = code.size();
    for (int i = 0; i < kSteps; ++i) {
        code.push_back(beq(zero, zero, 2)); // always taken, to the next step
        code.push_back(addiu(v0, v0, 1));   // its delay slot
        code.push_back(addiu(v1, v1, 1));   // jumped over
    }
    code.push_back(addiu(t0, t0, -1));
    code.push_back(bne(t0, zero, static_cast<std::int32_t>(loop) - static_cast<std::int32_t>(code.size()) - 1));
    code.push_back(nop);
    code.push_back(jr(ra));
    code.push_back(nop);
    ASSERT_TRUE(run(code));
    EXPECT_EQ(ctx_.r2, 3u * kSteps);
    EXPECT_EQ(ctx_.r3, 0u);
    EXPECT_EQ(ctx_.r8, 0u);
}

TEST(LiveGenerator, NestedOrMissingBranchConditionsFailTheModule) {
    SymbolContext context;
    BranchCondition condition{
        BinaryOpKind::Equal, {UnaryOpKind::Copy, UnaryOpKind::Copy}, {OperandKind::Rs, OperandKind::Rt}};
    {
        LiveGenerator generator(1, {});
        generator.emit_function_start("f", 0);
        generator.emit_branch_condition(condition, {});
        generator.emit_branch_condition(condition, {});
        generator.emit_branch_close();
        generator.emit_branch_close();
        generator.emit_return(context, 0);
        generator.emit_function_end();
        EXPECT_FALSE(generator.finish().good);
    }
    {
        LiveGenerator generator(1, {});
        generator.emit_function_start("f", 0);
        generator.emit_branch_close();
        generator.emit_return(context, 0);
        generator.emit_function_end();
        EXPECT_FALSE(generator.finish().good);
    }
    {
        // A local call to a function that never started.
        LiveGenerator generator(2, {});
        generator.emit_function_start("f", 0);
        generator.emit_local_call(context, 1);
        generator.emit_return(context, 0);
        generator.emit_function_end();
        LiveGenerationResult result = generator.finish();
        EXPECT_FALSE(result.good);
    }
    {
        LiveGenerator generator(2, {});
        generator.emit_function_start("f", 0);
        generator.emit_return(context, 0);
        generator.emit_function_end();
        LiveGenerationResult result = generator.finish();
        ASSERT_TRUE(result.good);
        EXPECT_NE(result.functions[0], nullptr);
        EXPECT_EQ(result.functions[1], nullptr);
    }
}

TEST_F(LiveGeneratorTest, LoopsAndLikelyBranches) {
    // v0 = 10 + 9 + ... + 1; the bnel's slot runs only while the loop continues.
    ctx_.r4 = 10;
    ASSERT_TRUE(run({addu_(v0, v0, a0), addiu(a0, a0, -1), i_type(0x15, a0, zero, -3), // bnel a0,zero,loop
                     addiu(v1, v1, 1),                                                 // counts taken branches
                     jr(ra), nop}));
    EXPECT_EQ(ctx_.r2, 55u);
    EXPECT_EQ(ctx_.r3, 9u);
    EXPECT_EQ(ctx_.r4, 0u);
}

TEST_F(LiveGeneratorTest, JumpTablesDispatchAndReportAnIndexPastTheEnd) {
    LiveModule module;
    // lui t0,%hi(table); addu t0,t0,t1; lw t0,%lo(table)(t0); jr t0; nop;
    // case 0: addiu v0,zero,10; jr ra; nop; case 1: addiu v0,zero,20; jr ra; nop
    std::size_t f = module.add({lui(t0, 0x8100), addu(t0, t0, t1), lw(t0, 0x2C, t0), jr(t0), nop, addiu(v0, zero, 10),
                                jr(ra), nop, addiu(v0, zero, 20), jr(ra), nop});
    const std::uint32_t table_offset = 11 * 4; // right after the function
    module.append_words({kBase + 5 * 4, kBase + 8 * 4, 0});
    module.relocate(f, 0, kRelocHi16, table_offset);
    module.relocate(f, 2, kRelocLo16, table_offset);
    std::uint32_t sections[1] = {0x80500000}; // loaded away from where it was built
    module.inputs.local_section_addresses = sections;
    module.inputs.local_section_count = 1;
    module.inputs.switch_error = &switch_error_throws;
    ASSERT_TRUE(module.build());
    for (auto [index, expected] : {std::pair{0u, 10u}, std::pair{4u, 20u}}) {
        ctx_.r9 = index;
        module.run(f, ctx_, rdram());
        EXPECT_EQ(ctx_.r2, expected);
    }
    ctx_.r9 = 8; // one past the last entry
    std::string message;
    try {
        module.run(f, ctx_, rdram());
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    EXPECT_EQ(message, "mod_func_0 8100000C 8100002C");
}

TEST_F(LiveGeneratorTest, AJumpTablesSectionIndexIsCheckedAgainstTheTable) {
    // The table's section is found through the base section indices; one that
    // names no entry of the section table refuses the module.
    for (auto [mapped, made] : {std::pair{std::uint16_t{2}, true}, std::pair{std::uint16_t{3}, false}}) {
        SCOPED_TRACE(mapped);
        LiveModule module;
        std::size_t f = module.add({lui(t0, 0x8100), addu(t0, t0, t1), lw(t0, 0x2C, t0), jr(t0), nop,
                                    addiu(v0, zero, 10), jr(ra), nop, addiu(v0, zero, 20), jr(ra), nop});
        module.append_words({kBase + 5 * 4, kBase + 8 * 4, 0});
        module.relocate(f, 0, kRelocHi16, 11 * 4);
        module.relocate(f, 2, kRelocLo16, 11 * 4);
        std::uint32_t sections[3] = {0x81000000, 0x80400000, 0x81000000};
        module.inputs.local_section_addresses = sections;
        module.inputs.local_section_count = 3;
        module.inputs.base_section_indices = {mapped};
        module.inputs.switch_error = &switch_error_throws;
        ASSERT_EQ(module.build(), made);
        if (!made) continue;
        ctx_.r9 = 4;
        module.run(f, ctx_, rdram());
        EXPECT_EQ(ctx_.r2, 20u);
    }
}

} // namespace
