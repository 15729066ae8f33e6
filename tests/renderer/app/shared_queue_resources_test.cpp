// The hand-shakes of the shared queue resources, and the rule that render
// targets never go while the present thread holds the render mutex.
#include "app/shared_queue_resources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace Prismo {
namespace {

using namespace std::chrono_literals;

// Each case builds its own SharedQueueResources and drives it through its setters. The
// configuration cases check what the next takeConfiguration returns, because taking a snapshot is
// also what clears the pending change flags. Others read the display atomics and the candidate
// list directly. The discard cases first fill the managers and then check that they end empty, one
// of them while a second thread holds renderMutex. This helper sets just the multiplier, which
// lets a snapshot be matched to the replacement it came from.
UserConfiguration configWithMultiplier(double multiplier) {
    UserConfiguration c;
    c.resolutionMultiplier = multiplier;
    return c;
}

TEST(SharedQueueResourcesTest, TwoReplacementsBeforeAWorkloadAreTakenOverOnceAndAppliedAfterIt) {
    SharedQueueResources shared;
    // What set-up leaves: changed, nothing to discard.
    shared.replaceUserConfig(configWithMultiplier(1.0), false);
    ConfigurationSnapshot first = shared.takeConfiguration();
    EXPECT_TRUE(first.userConfigChanged);
    EXPECT_FALSE(first.discardFramebuffers);
    EXPECT_TRUE(shared.isUserConfigApplied());

    // The two calls differ in both multiplier and flag, so a version that merged the flags would
    // give 4.0 with a discard and fail below.
    shared.replaceUserConfig(configWithMultiplier(3.0), true);
    shared.replaceUserConfig(configWithMultiplier(4.0), false);
    EXPECT_FALSE(shared.isUserConfigApplied());
    ConfigurationSnapshot second = shared.takeConfiguration();
    EXPECT_TRUE(second.userConfigChanged);
    EXPECT_EQ(second.userConfig.resolutionMultiplier, 4.0);
    // The last replacement's flag holds: it asked to keep the framebuffers.
    EXPECT_FALSE(second.discardFramebuffers);
    EXPECT_TRUE(shared.isUserConfigApplied());

    // Nothing was replaced since the second snapshot; a flag left set would report the same change
    // again.
    ConfigurationSnapshot third = shared.takeConfiguration();
    EXPECT_FALSE(third.userConfigChanged);
    EXPECT_FALSE(third.discardFramebuffers);
}

TEST(SharedQueueResourcesTest, ADiscardingReplacementIsConsumedByOneWorkload) {
    SharedQueueResources shared;
    // Clears whatever a new object has pending, so the flags below come from the replacement
    // alone.
    shared.takeConfiguration();
    shared.replaceUserConfig(configWithMultiplier(2.0), true);
    EXPECT_TRUE(shared.takeConfiguration().discardFramebuffers);
    EXPECT_FALSE(shared.takeConfiguration().discardFramebuffers);
}

TEST(SharedQueueResourcesTest, SwapChainSizeMarksAChangeOnlyWhenItDiffers) {
    SharedQueueResources shared;
    EXPECT_TRUE(shared.setSwapChainSize(640, 480));
    EXPECT_TRUE(shared.takeConfiguration().swapChainSizeChanged);
    EXPECT_FALSE(shared.setSwapChainSize(640, 480));
    // The first change was consumed two lines up, so a true here could come only from the repeated
    // size.
    EXPECT_FALSE(shared.takeConfiguration().swapChainSizeChanged);
    // A new width with the same height is enough to count as a change.
    EXPECT_TRUE(shared.setSwapChainSize(800, 480));
    EXPECT_EQ(shared.display.swapChainWidth.load(), 800u);
    EXPECT_EQ(shared.display.swapChainHeight.load(), 480u);
    EXPECT_TRUE(shared.takeConfiguration().swapChainSizeChanged);
}

TEST(SharedQueueResourcesTest, DisplayRateIsTheWindowsLimitedByTheSwapChains) {
    struct Case {
        u32 window, swapChain, expected;
    };
    // A swap chain rate of 0 means no limit: {60, 0} gives 60, where a plain minimum would give 0.
    const Case cases[] = {{60, 0, 60}, {144, 60, 60}, {60, 144, 60}, {120, 120, 120}, {0, 0, 0}};
    for (const Case& c : cases) {
        SharedQueueResources shared;
        shared.setDisplayRefreshRate(c.window, c.swapChain);
        EXPECT_EQ(shared.display.displayRefreshRate.load(), c.expected) << c.window << " " << c.swapChain;
    }
}

TEST(SharedQueueResourcesTest, FrameSettingsReachTheScaleAndTheTargetRate) {
    SharedQueueResources shared;
    // The axes differ so that a swapped or duplicated component shows.
    const float scale[2] = {2.0f, 3.0f};
    shared.setFrameSettings(scale, 144);
    float out[2] = {};
    shared.getResolutionScale(out);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 3.0f);
    EXPECT_EQ(shared.display.targetRate.load(), 144u);
    EXPECT_EQ(shared.takeConfiguration().resolutionScale[1], 3.0f);
}

TEST(SharedQueueResourcesTest, DisplayCandidatesKeepTheFirstOfEachAddress) {
    SharedQueueResources shared;
    // The expected order is that of first appearance, 2, 1, 3 (times 0x100000), and not a sorted
    // one.
    shared.setDisplayCandidates({0x200000, 0x100000, 0x200000, 0x300000, 0x100000});
    EXPECT_EQ(shared.displayCandidates, (std::vector<u32>{0x200000, 0x100000, 0x300000}));
    // A new list replaces the old one; nothing is appended.
    shared.setDisplayCandidates({0x300000});
    EXPECT_EQ(shared.displayCandidates, (std::vector<u32>{0x300000}));
}

// The present thread shows a target under the render mutex; a discard made then
// (an antialiasing change, or the workload thread's discard step) must wait.
TEST(SharedQueueResourcesTest, DiscardingTargetsWaitsWhileTheRenderMutexIsHeld) {
    SharedQueueResources shared;
    {
        std::lock_guard<std::mutex> lock(shared.framebufferMutex);
        RenderTargetKey key{};
        key.address = 0x100000;
        shared.renderTargetManager.get(key);
        shared.interpolationTargets.push_back(
            std::make_unique<RenderTarget>(0, 0, shared.renderTargetManager.multisampling, false));
    }
    grael::RenderMultisampling fourSamples;
    fourSamples.sampleCount = 4;

    // The promises fix the order: holding is set once the presenter owns renderMutex, and release
    // keeps it owned until the checks are done.
    std::promise<void> holding;
    std::promise<void> release;
    std::thread presenter([&] {
        std::lock_guard<std::mutex> lock(shared.renderMutex);
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    std::atomic<bool> discarded{false};
    std::thread discarder([&] {
        shared.discardRenderTargets(&fourSamples);
        discarded = true;
    });
    // Gives the discarder time to reach the mutex. A slow start can hide a missing wait but cannot
    // fail a correct one.
    std::this_thread::sleep_for(50ms);
    // Non-fatal on purpose of the flow below: a return here would destroy joinable threads, which
    // terminates the process.
    EXPECT_FALSE(discarded.load());
    {
        // The present thread can still look its target up meanwhile.
        std::lock_guard<std::mutex> lock(shared.framebufferMutex);
        // Getting this lock also shows that the waiting discarder does not hold framebufferMutex;
        // if it did, the test would hang, as release comes later.
        EXPECT_EQ(shared.renderTargetManager.targets.size(), 1u);
        EXPECT_EQ(shared.interpolationTargets.size(), 1u);
    }
    release.set_value();
    presenter.join();
    discarder.join();
    EXPECT_TRUE(discarded.load());
    // Both threads are joined, so these reads need no lock.
    EXPECT_TRUE(shared.renderTargetManager.targets.empty());
    EXPECT_TRUE(shared.interpolationTargets.empty());
    EXPECT_EQ(shared.renderTargetManager.multisampling.sampleCount, 4u);
}

TEST(SharedQueueResourcesTest, DiscardingFramebuffersForgetsTheRecordsToo) {
    SharedQueueResources shared;
    shared.framebufferManager.get(0x100000, 2, 320, 240);
    shared.setDisplayCandidates({0x100000});
    shared.discardFramebuffersAndTargets();
    EXPECT_EQ(shared.framebufferManager.find(0x100000), nullptr);
    EXPECT_TRUE(shared.displayCandidates.empty());
}

} // namespace
} // namespace Prismo
