// Set-up's decisions, each against a table worked out from the driver and
// device facts, and the process-wide values it publishes.
#include "prismo/app/application_setup.h"
#include "shaders/multisampling.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Prismo {
namespace {

using HR = UserConfiguration::HardwareResolve;
using ICF = UserConfiguration::InternalColorFormat;
using AA = UserConfiguration::Antialiasing;
using API = UserConfiguration::GraphicsAPI;

// Each part takes 16 bits, the first part highest, so two packed versions compare as plain
// integers in the order of their parts. In 30.0.14.7515 the parts are 0x1E, 0, 0x0E and 0x1D5B,
// which join to 0x1E0000000E1D5B. The bounds in the next test rest on this order.
TEST(ApplicationSetupTest, DriverVersionsPackFourParts) {
    EXPECT_EQ(driverVersion(30, 0, 14, 7515), 0x1E0000000E1D5Bull);
    EXPECT_EQ(driverVersion(31, 0, 101, 2116), 0x1F000000650844ull);
    EXPECT_EQ(driverVersion(24, 20, 11016, 5), 0x1800142B080005ull);
    EXPECT_EQ(driverVersion(32, 0, 31041, 1005), 0x200000794103EDull);
}

// Each bound is tested from both sides: the version just below it and the bound itself, which
// already counts as new enough. NVIDIA 30.0.14.7514 falls back to Vulkan and 7515 does not; for
// Intel the step is 31.0.101.2115 to 2116. An explicit API choice holds off the fallback for
// NVIDIA, but not for the old Intel and AMD drivers.
TEST(ApplicationSetupTest, DriverWorkaroundsByVendorVersionAndName) {
    struct Case {
        const char* what;
        u32 vendor;
        u64 version;
        const char* name;
        bool explicitAPI;
        HR resolve;
        ICF color;
        bool preferHDR;
        bool hardwareResolve;
        bool fallBack;
    };
    // Higher than each version bound tried in the table, so a fallback in a row that uses it comes
    // from the device name and the settings, not from an old driver.
    const u64 recent = driverVersion(33, 0, 40000, 0);
    // Rows that share a vendor mostly differ in one input, so a failure points at one rule. The RX
    // 7 rows show that the fallback there needs three things together: no explicit API, Automatic
    // colour and prefer-HDR. Change one of them and the device keeps its API. The RX 9070 XT falls
    // back without an explicit choice even on a recent driver; with one, only below
    // 32.0.31041.1005. One RX 7 name carries "(TM)" and must still be matched.
    const Case cases[] = {
        {"nvidia old, automatic API", VendorId::NVIDIA, driverVersion(30, 0, 14, 7514), "RTX", false, HR::Automatic,
         ICF::Automatic, false, true, true},
        {"nvidia old, explicit D3D12 stays", VendorId::NVIDIA, driverVersion(30, 0, 14, 7514), "RTX", true,
         HR::Automatic, ICF::Automatic, false, true, false},
        {"nvidia at the fallback bound", VendorId::NVIDIA, driverVersion(30, 0, 14, 7515), "RTX", false, HR::Automatic,
         ICF::Automatic, false, true, false},
        {"nvidia resolve on before 6590", VendorId::NVIDIA, driverVersion(32, 0, 15, 6589), "RTX", false, HR::Automatic,
         ICF::Automatic, false, true, false},
        {"nvidia resolve off from 6590", VendorId::NVIDIA, driverVersion(32, 0, 15, 6590), "RTX", false, HR::Automatic,
         ICF::Automatic, false, false, false},
        {"nvidia resolve forced on", VendorId::NVIDIA, driverVersion(32, 0, 15, 6590), "RTX", false, HR::Enabled,
         ICF::Automatic, false, true, false},
        {"nvidia resolve disabled", VendorId::NVIDIA, driverVersion(31, 0, 0, 0), "RTX", false, HR::Disabled,
         ICF::Automatic, false, false, false},
        {"intel old, even explicit", VendorId::Intel, driverVersion(31, 0, 101, 2115), "Arc", true, HR::Automatic,
         ICF::Automatic, false, true, true},
        {"intel at the bound", VendorId::Intel, driverVersion(31, 0, 101, 2116), "Arc", false, HR::Automatic,
         ICF::Automatic, false, true, false},
        {"amd old driver", VendorId::AMD, driverVersion(24, 20, 11016, 4), "AMD Radeon RX 580", true, HR::Automatic,
         ICF::Automatic, false, true, true},
        {"amd recent", VendorId::AMD, recent, "AMD Radeon RX 580", false, HR::Automatic, ICF::Automatic, true, true,
         false},
        {"rx 90 automatic always", VendorId::AMD, recent, "AMD Radeon RX 9070 XT", false, HR::Automatic, ICF::Automatic,
         false, true, true},
        {"rx 90 explicit, recent stays", VendorId::AMD, driverVersion(32, 0, 31041, 1005), "AMD Radeon RX 9070 XT",
         true, HR::Automatic, ICF::Automatic, false, true, false},
        {"rx 90 explicit, older falls back", VendorId::AMD, driverVersion(32, 0, 31041, 1004), "AMD Radeon RX 9070 XT",
         true, HR::Automatic, ICF::Automatic, false, true, true},
        {"rx 7 (TM) with prefer-HDR", VendorId::AMD, recent, "AMD Radeon(TM) RX 7900", false, HR::Automatic,
         ICF::Automatic, true, true, true},
        {"rx 7 without prefer-HDR", VendorId::AMD, recent, "AMD Radeon(TM) RX 7900", false, HR::Automatic,
         ICF::Automatic, false, true, false},
        {"rx 7 with High colour", VendorId::AMD, recent, "AMD Radeon RX 7600", false, HR::Automatic, ICF::High, true,
         true, false},
        {"rx 7 explicit", VendorId::AMD, recent, "AMD Radeon RX 7600", true, HR::Automatic, ICF::Automatic, true, true,
         false},
        {"other vendor", 0x13B5, 0, "Mali", false, HR::Automatic, ICF::Automatic, true, true, false},
    };
    for (const Case& c : cases) {
        DriverWorkaroundInput in;
        in.vendorId = c.vendor;
        in.driverVersion = c.version;
        in.deviceName = c.name;
        in.explicitAPI = c.explicitAPI;
        in.hardwareResolve = c.resolve;
        in.internalColorFormat = c.color;
        in.preferHDR = c.preferHDR;
        const DriverWorkarounds out = decideDriverWorkarounds(in);
        // The two decisions are checked apart because they are independent: NVIDIA 32.0.15.6590
        // loses the hardware resolve under Automatic yet does not fall back, while 30.0.14.7514
        // keeps the resolve and does.
        EXPECT_EQ(out.usesHardwareResolve, c.hardwareResolve) << c.what;
        EXPECT_EQ(out.fallBackToVulkan, c.fallBack) << c.what;
    }
}

// Of the values tried, only 1 gives a third texture; 2 and -1 are treated like 0 and give two.
// With the first argument true, the frame latency is 2 on Vulkan and 1 on D3D12; with it false,
// Vulkan gets 0.
TEST(ApplicationSetupTest, SwapChainTexturesAndLatency) {
    EXPECT_EQ(swapChainTextureCount(1), 3u);
    EXPECT_EQ(swapChainTextureCount(0), 2u);
    EXPECT_EQ(swapChainTextureCount(2), 2u);
    EXPECT_EQ(swapChainTextureCount(-1), 2u);
    EXPECT_EQ(swapChainMaxFrameLatency(true, API::Vulkan), 2u);
    EXPECT_EQ(swapChainMaxFrameLatency(true, API::D3D12), 1u);
    EXPECT_EQ(swapChainMaxFrameLatency(false, API::Vulkan), 0u);
}

// The masks hold one bit per sample count, and the bit's value is the count: 0x0F offers 1, 2, 4
// and 8 samples, 0x05 only 1 and 4. The asked count must be in the colour mask and the depth mask
// alike.
TEST(ApplicationSetupTest, AntialiasingFallsToNoneWithoutTheSampleCountInBothFormats) {
    struct Case {
        AA setting;
        u32 color, depth;
        AA expected;
    };
    // There is no step down to a smaller count: 8X against 0x07 and 0x0F gives None although both
    // offer 4 samples. In the same way 2X against 0x05 and 0x07 gives None, since 0x05 lacks the
    // bit of value 2.
    const Case cases[] = {
        {AA::MSAA8X, 0x0F, 0x0F, AA::MSAA8X}, {AA::MSAA8X, 0x07, 0x0F, AA::None}, {AA::MSAA8X, 0x0F, 0x07, AA::None},
        {AA::MSAA4X, 0x05, 0x07, AA::MSAA4X}, {AA::MSAA2X, 0x05, 0x07, AA::None}, {AA::None, 0x01, 0x01, AA::None},
        {AA::MSAA4X, 0x00, 0x00, AA::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(supportedAntialiasing(c.setting, c.color, c.depth), c.expected)
            << int(c.setting) << " " << c.color << " " << c.depth;
    }
}

// What an antialiasing change reports: fewer samples than asked, or the
// standard sample locations of a device without programmable ones.
TEST(ApplicationSetupTest, AMultisamplingShortfallIsSaidInOneLine) {
    // A lower sample count takes precedence over missing sample locations: 8 asked and 1 applied
    // gives the same single line with or without them. With one sample asked and applied, missing
    // locations are not worth a message, so the text is empty.
    const struct {
        u32 requested, applied;
        bool sampleLocations;
        const char* said;
    } cases[] = {
        {1, 1, false, ""},
        {4, 4, true, ""},
        {4, 4, false, "The device has no programmable sample locations; its 4 samples sit at their standard places."},
        {8, 1, false, "The device cannot draw with 8 samples; frames are drawn with 1."},
        {8, 1, true, "The device cannot draw with 8 samples; frames are drawn with 1."},
    };
    for (const auto& c : cases) {
        grael::RenderMultisampling applied;
        applied.sampleCount = c.applied;
        EXPECT_EQ(multisamplingShortfall(c.requested, applied, c.sampleLocations), c.said)
            << c.requested << " " << c.applied << " " << c.sampleLocations;
    }
}

// High and Standard settle the matter whatever the second argument says; only Automatic follows
// it.
TEST(ApplicationSetupTest, HDRFollowsTheColourFormatSetting) {
    EXPECT_TRUE(decideUsesHDR(ICF::High, false));
    EXPECT_TRUE(decideUsesHDR(ICF::Automatic, true));
    EXPECT_FALSE(decideUsesHDR(ICF::Automatic, false));
    EXPECT_FALSE(decideUsesHDR(ICF::Standard, true));
}

// The rows fit half the threads for shader compiling, all but two for the ubershaders and a
// quarter for texture streaming, each rounded down and at least 1. For 7 threads that is 3, 5 and
// 1. The rows for 0 and 1 guard the subtraction, which would wrap round in an unsigned type if it
// were not bounded first.
TEST(ApplicationSetupTest, ThreadCountsScaleWithTheMachine) {
    struct Case {
        u32 threads, compile, uber, stream;
    };
    const Case cases[] = {{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1},   {3, 1, 1, 1},
                          {4, 2, 2, 1}, {8, 4, 6, 2}, {16, 8, 14, 4}, {7, 3, 5, 1}};
    for (const Case& c : cases) {
        const SetupThreadCounts t = setupThreadCounts(c.threads);
        EXPECT_EQ(t.shaderCompile, c.compile) << c.threads;
        EXPECT_EQ(t.ubershader, c.uber) << c.threads;
        EXPECT_EQ(t.textureStream, c.stream) << c.threads;
    }
}

// The driver version is printed as hexadecimal without padding, so 0 becomes 0x0. An API value
// other than a concrete one, here Automatic, still gives a full text.
TEST(ApplicationSetupTest, GPUDescriptionText) {
    EXPECT_EQ(gpuDescriptionText("llvmpipe", 0x1234abcd, API::Vulkan), "llvmpipe, driver 0x1234abcd, Vulkan");
    EXPECT_EQ(gpuDescriptionText("X", 0, API::D3D12), "X, driver 0x0, D3D12");
    EXPECT_EQ(gpuDescriptionText("X", 1, API::Automatic), "X, driver 0x1, unknown API");
    // The text is cut at 255 characters as a whole, not name by name: a name of 400 characters
    // uses up the room, and the driver and API parts are lost.
    const std::string longName(400, 'n');
    EXPECT_EQ(gpuDescriptionText(longName, 1, API::Vulkan), std::string(255, 'n'));
}

// One test for the process-wide values, in the order a process sees them.
TEST(ApplicationSetupTest, ProcessWideValues) {
    // The first four checks see the values before anything is published, so they hold only if no
    // earlier test in the same process has published or marked something. The assertion ends the
    // test on null, before strlen would read through the pointer.
    ASSERT_NE(get_gpu_description(), nullptr);
    EXPECT_STREQ(get_gpu_description(), "");
    EXPECT_FALSE(gpu_supports_descriptor_indexing());
    EXPECT_FALSE(ubershaders_failed());

    publishGPUDescription(std::string(300, 'g'));
    EXPECT_EQ(std::strlen(get_gpu_description()), 255u);
    // The shorter text must replace the 255 characters entirely, with none of the old tail showing
    // after it.
    publishGPUDescription("dev, driver 0x2, Vulkan");
    EXPECT_STREQ(get_gpu_description(), "dev, driver 0x2, Vulkan");
    publishDescriptorIndexing(true);
    EXPECT_TRUE(gpu_supports_descriptor_indexing());

    // The call returns the state from before it: false for the first caller, true for a later one.
    // That lets a caller tell whether it was the first to report the failure. The mark stays set,
    // so this has to come after the check that it starts out false.
    EXPECT_FALSE(mark_ubershaders_failed());
    EXPECT_TRUE(ubershaders_failed());
    EXPECT_TRUE(mark_ubershaders_failed());
}

} // namespace
} // namespace Prismo
