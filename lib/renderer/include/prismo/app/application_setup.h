#pragma once
// The decisions the renderer application's set-up makes from the device and
// the user configuration, kept apart from the objects it creates so that each
// can be checked against a table; and the three process-wide values set-up
// publishes for the game application.
#include <string>
#include <string_view>

#include "prismo/types.h"
#include "prismo/user_configuration.h"

namespace Prismo {

namespace VendorId {
constexpr u32 AMD = 0x1002;
constexpr u32 Intel = 0x8086;
constexpr u32 NVIDIA = 0x10DE;
} // namespace VendorId

// A 64-bit Windows driver version from its four 16-bit parts (30.0.14.7515).
constexpr u64 driverVersion(u64 a, u64 b, u64 c, u64 d) { return (a << 48) | (b << 32) | (c << 16) | d; }

struct DriverWorkaroundInput {
    u32 vendorId = 0;
    u64 driverVersion = 0;
    std::string_view deviceName;
    bool explicitAPI = false; // the user chose the API rather than Automatic
    UserConfiguration::HardwareResolve hardwareResolve = UserConfiguration::HardwareResolve::Automatic;
    UserConfiguration::InternalColorFormat internalColorFormat = UserConfiguration::InternalColorFormat::Automatic;
    bool preferHDR = false;
};

struct DriverWorkarounds {
    bool usesHardwareResolve = true;
    bool fallBackToVulkan = false;
};

// Known problems of Direct3D 12 drivers: whether hardware resolve stays on and
// whether the device must be driven through Vulkan instead. Only meaningful on
// the Direct3D 12 route; on Vulkan, hardware resolve follows the setting alone.
DriverWorkarounds decideDriverWorkarounds(const DriverWorkaroundInput& in);
bool hardwareResolveWanted(UserConfiguration::HardwareResolve setting);

// Triple buffering for displayBuffering 1, double otherwise.
u32 swapChainTextureCount(s32 displayBuffering);
// With present wait: a latency of 2 frames on Vulkan, 1 on Direct3D 12; 0 without.
u32 swapChainMaxFrameLatency(bool presentWait, UserConfiguration::GraphicsAPI api);

// The antialiasing setting the device honours: None when the colour or the depth
// format lacks the setting's sample count (masks of sample counts as bits).
UserConfiguration::Antialiasing supportedAntialiasing(UserConfiguration::Antialiasing setting, u32 colorSampleCounts,
                                                      u32 depthSampleCounts);

bool decideUsesHDR(UserConfiguration::InternalColorFormat format, bool preferHDR);

struct SetupThreadCounts {
    u32 shaderCompile = 1; // raster shader compile threads
    u32 ubershader = 1;    // ubershader pipeline threads
    u32 textureStream = 1; // texture cache stream workers
};
// From the hardware thread count (0 counts as 1).
SetupThreadCounts setupThreadCounts(u32 threadsAvailable);

// "D3D12", "Vulkan", "Metal", or "unknown API".
const char* graphicsAPIName(UserConfiguration::GraphicsAPI api);
// "<device name>, driver 0x<version>, <API name>", at most 255 characters.
std::string gpuDescriptionText(std::string_view deviceName, u64 driverVersion, UserConfiguration::GraphicsAPI api);

// Set-up's side of the process-wide values.
void publishGPUDescription(std::string_view text);
void publishDescriptorIndexing(bool supported);

} // namespace Prismo

// Read by the game application (its crash report and display-list hook); never null.
const char* get_gpu_description();
bool gpu_supports_descriptor_indexing();
bool ubershaders_failed();
// Sets the flag and returns its previous value.
bool mark_ubershaders_failed();
