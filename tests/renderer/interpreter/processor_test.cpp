// The display-list walk: calls, branches, limits and the extended opcode.
#include "rig.h"

namespace Prismo::test {
namespace {

// Tests the walk itself: where it continues after a call, a branch or an end of list, and what
// stops it when a list is broken. The lists mark the path taken by setting the fill or environment
// colour, so the final colours tell which commands ran and which were passed over. Calls push a
// return address on the state's call stack and an end of list pops one; the walk is over when none
// is left. The limits on call depth, on commands per frame and on the RDRAM window cover lists
// that never get there.
constexpr u32 G_DL = 0xDE000000, G_ENDDL = 0xDF000000, G_RDPHALF_1 = 0xE1000000, G_NOOP = 0xE0000000;
constexpr u32 SetFillColor = 0xF7000000, SetEnvColor = 0xFB000000;

TEST(PrismoDisplayListProcessor, CallsReturnAfterTheCallingCommand) {
    Rig rig;
    ListWriter(rig, 0x9000).add(SetEnvColor, 0x11).add(G_ENDDL, 0);
    ListWriter(rig, 0x8000).add(G_DL, 0x9000).add(SetFillColor, 0x22).add(G_ENDDL, 0);
    rig.run(0x8000);
    EXPECT_EQ(rig.state->rdp->fillColorStack[0], 0x22u);
    // The low byte of the colour word is alpha, component 3, scaled to 0..1.
    EXPECT_FLOAT_EQ(rig.state->rdp->envColorStack[0][3], 0x11 / 255.0f);
    EXPECT_TRUE(rig.state->callStack.empty());
}

// Flag 0x10000 jumps without saving a return address. The end of the list at 0xA000 therefore pops
// the address saved by the list at 0x8000, and the rest of the list at 0x9000 is passed over.
TEST(PrismoDisplayListProcessor, NoPushCallReturnsToTheLastPushingCaller) {
    Rig rig;
    ListWriter(rig, 0xA000).add(SetEnvColor, 0x33).add(G_ENDDL, 0);
    ListWriter(rig, 0x9000).add(G_DL | 0x10000, 0xA000).add(SetEnvColor, 0x99).add(G_ENDDL, 0);
    ListWriter(rig, 0x8000).add(G_DL, 0x9000).add(SetFillColor, 0x44).add(G_ENDDL, 0);
    rig.run(0x8000);
    EXPECT_FLOAT_EQ(rig.state->rdp->envColorStack[0][3], 0x33 / 255.0f); // 0x99 never ran
    EXPECT_EQ(rig.state->rdp->fillColorStack[0], 0x44u);
}

// With an empty call stack there is nowhere to return to, so the fill colour behind the end
// command must not run.
TEST(PrismoDisplayListProcessor, FirstCommandEndOfListEndsTheWalk) {
    Rig rig;
    ListWriter(rig, 0x8000).add(G_ENDDL, 0).add(SetFillColor, 0x55);
    rig.run(0x8000);
    EXPECT_EQ(rig.state->rdp->fillColorStack[0], 0u);
}

// Each round pushes another return address and none is popped. The walk gives up when the stack is
// full, and leaves it full.
TEST(PrismoDisplayListProcessor, SelfCallingListEndsWithAWarning) {
    Rig rig;
    ListWriter(rig, 0x8000).add(G_DL, 0x8000);
    testing::internal::CaptureStderr();
    rig.run(0x8000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("nest deeper"), std::string::npos);
    EXPECT_EQ(rig.state->callStack.size(), State::DefaultCallStackLimit);
}

// A branch pushes nothing, so the depth limit cannot catch this loop and the command count has to.
// The count ends at 10001 because the command that exceeds the limit is counted before the walk
// stops.
TEST(PrismoDisplayListProcessor, BranchLoopEndsAtTheCommandLimit) {
    Rig rig;
    rig.state->commandLimit = 10000;
    ListWriter(rig, 0x8000).add(SetFillColor, 1).add(G_DL | 0x10000, 0x8000);
    testing::internal::CaptureStderr();
    rig.run(0x8000);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("commands in one frame"), std::string::npos);
    EXPECT_EQ(rig.state->commandsThisFrame, 10001u);
    // The limit is per frame: the full sync gives the next frame its budget again.
    ListWriter(rig, 0x9000).add(0xE9000000, 0).add(G_ENDDL, 0);
    // The budget is spent, so it is cleared by hand to let the next list run. That list has two
    // commands; a count of 1 instead of 2 shows that the full sync cleared the counter in between.
    rig.state->commandsThisFrame = 0;
    rig.run(0x9000);
    EXPECT_EQ(rig.state->commandsThisFrame, 1u); // the end of list, after the full sync
}

// Each command stores its own address as the fill colour, so the result names the last one that
// ran: 0xFFF8, the final eight bytes of the 64 KiB window. Nothing beyond it is executed.
TEST(PrismoDisplayListProcessor, WalkOffTheEndOfRDRAMStops) {
    Rig rig(GBIFamily::F3DEX2, 1 << 16);
    // No end-of-list: the walk runs into the end of the window.
    for (u32 a = 0xFF00; a < 0x10000; a += 8) rig.command(a, SetFillColor, a);
    testing::internal::CaptureStderr();
    rig.run(0xFF00);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("left RDRAM"), std::string::npos);
    EXPECT_EQ(rig.state->rdp->fillColorStack[0], 0xFFF8u);
}

// The first command points segment 1 at 0x00F00000, and the call to 0x01000000 resolves through it
// to an address outside RDRAM. The whole walk ends there; it does not skip the call and go on to
// the fill colour.
TEST(PrismoDisplayListProcessor, BranchOutsideRDRAMEndsTheWalk) {
    Rig rig;
    ListWriter(rig, 0x8000).add(0xDB060000 | (1 << 2), 0x00F00000).add(G_DL, 0x01000000).add(SetFillColor, 7);
    rig.run(0x8000);
    EXPECT_EQ(rig.state->rdp->fillColorStack[0], 0u);
}

// The fill colour between the two commands checks that the data address is remembered, not
// expected directly in front of the load. The closing 0xB8 ends a list in F3DEX but not in the
// family the walk began with, so the switch has to apply from the very next command.
TEST(PrismoDisplayListProcessor, LoadUCodeTakesItsDataAddressFromTheLatestHalfOne) {
    Rig rig;
    // A second synthetic microcode of another family.
    std::mt19937 rng(99);
    for (u32 i = 0; i < 0x800; i++) rig.ram[0x5000 + i] = static_cast<u8>(rng());
    for (u32 i = 0; i < 0x400; i++) rig.ram[0x6000 + i] = static_cast<u8>(rng());
    GBIDescriptor f3dex;
    f3dex.family = GBIFamily::F3DEX;
    rig.db->text.push_back({0x400, XXH3_64bits(rig.ram.data() + 0x5000, 0x400), {&f3dex}});
    rig.db->data.push_back({0x200, XXH3_64bits(rig.ram.data() + 0x6000, 0x200), {&f3dex}});
    ListWriter(rig, 0x8000)
        .add(G_RDPHALF_1, 0x6000)
        .add(SetFillColor, 3)
        .add(0xDD000000, 0x5000)
        .add(0xB8000000, 0); // F3DEX end of list
    rig.run(0x8000);
    ASSERT_NE(rig.processor->currentGBI, nullptr);
    EXPECT_EQ(rig.processor->currentGBI->family, GBIFamily::F3DEX);
    EXPECT_TRUE(rig.state->callStack.empty());
}

TEST(PrismoExtendedCommands, ProbeWritesPresenceAndRoutesTheChosenOpcode) {
    Rig rig;
    // The top four bits of w1 choose the sub-command and the rest is its operand.
    const u32 probe = G_NOOP | 0x51A7C3;
    ListWriter(rig, 0x8000)
        .add(probe, 0x00000000 | 0x7000) // sub-command 0: write 1 at 0x7000
        .add(probe, 0x10000064)          // sub-command 1: opcode 0x64
        .add(0x64000000 | 38, 0)         // extended 38: pop fill colour (depth 1: nothing)
        .add(0x64000000 | 37, 0)         // extended 37: push fill colour
        .add(SetFillColor, 0xAB)
        .add(0x64000000 | 38, 0) // pop: back to the pushed colour
        .add(0x64000000 | 52, 0) // out of the table: ignored
        .add(probe, 0x20000000)  // sub-command 2: off again
        .add(G_ENDDL, 0);
    // Cleared first, so that the 1 read back can have come from the probe alone.
    rig.command(0x7000, 0, 0);
    rig.run(0x8000);
    EXPECT_EQ(rig.r32(0x7000), 1u);
    // The first pop finds depth 1 and does nothing. The push makes it 2, 0xAB changes the top
    // entry, and the second pop drops it again, leaving the original 0.
    EXPECT_EQ(rig.state->rdp->fillColorStackSize, 1);
    EXPECT_EQ(rig.state->rdp->fillColorStack[0], 0u);
    EXPECT_EQ(rig.processor->extendedOpcode, 0);
}

// Sub-command 3 acts as a call to the address in its operand, 0x9000. The fill colour proves that
// the walk comes back to the command behind the probe.
TEST(PrismoExtendedCommands, ProbeCallReturnsAfterTheProbe) {
    Rig rig;
    ListWriter(rig, 0x9000).add(SetEnvColor, 0x66).add(G_ENDDL, 0);
    ListWriter(rig, 0x8000).add(G_NOOP | 0x51A7C3, 0x30009000).add(SetFillColor, 0x77).add(G_ENDDL, 0);
    rig.run(0x8000);
    EXPECT_FLOAT_EQ(rig.state->rdp->envColorStack[0][3], 0x66 / 255.0f);
    EXPECT_EQ(rig.state->rdp->fillColorStack[0], 0x77u);
}

// The branch lands on the last eight bytes of the window, so the two commands that should follow
// do not exist. The walk has to end without applying a partial record, which leaves the origin at
// 2048.
TEST(PrismoExtendedCommands, MultiWordCommandAtTheEndOfRDRAMEndsTheWalk) {
    Rig rig(GBIFamily::F3DEX2, 1 << 16);
    ListWriter(rig, 0x8000).add(G_NOOP | 0x51A7C3, 0x10000064).add(G_DL | 0x10000, 0xFFF8);
    rig.command(0xFFF8, 0x64000000 | 8, 0); // scissor alignment needs two more commands
    rig.run(0x8000);
    EXPECT_EQ(rig.state->rdp->scissorAlign.leftOrigin, 2048);
}

} // namespace
} // namespace Prismo::test
