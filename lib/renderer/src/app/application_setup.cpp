/*
 * Turns user settings and the device's reported properties into start-up choices: driver
 * workarounds, swap chain sizes, antialiasing, HDR and thread counts. These deciding functions
 * keep no state here and work from their arguments. The remaining functions share three
 * process-wide values, a text buffer and two atomic flags, which one group writes and the plain
 * functions after the namespace read back.
 */
#include "prismo/app/application_setup.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "raster/raster_shader_cache.h"

namespace Prismo {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The GPU description: written by set-up before the game's threads read it, but
// a second application in the same process (tests) writes it again, so it is
// guarded; readers get a pointer into the buffer, which stays valid.
std::mutex g_descriptionMutex;
char g_description[256] = {};
std::atomic<bool> g_descriptorIndexing{false};
std::atomic<bool> g_ubershadersFailed{false};

} // namespace

bool hardwareResolveWanted(UserConfiguration::HardwareResolve setting) {
    return setting != UserConfiguration::HardwareResolve::Disabled;
}

DriverWorkarounds decideDriverWorkarounds(const DriverWorkaroundInput& in) {
    DriverWorkarounds out;
    out.usesHardwareResolve = hardwareResolveWanted(in.hardwareResolve);
    const u64 v = in.driverVersion;
    switch (in.vendorId) {
    case VendorId::NVIDIA:
        // Hardware resolve misbehaves from 32.0.15.6590 on.
        if (in.hardwareResolve == UserConfiguration::HardwareResolve::Automatic)
            out.usesHardwareResolve = v < driverVersion(32, 0, 15, 6590);
        // An explicitly chosen API is kept here however old the driver is; the Intel case below
        // makes no such exception.
        out.fallBackToVulkan = !in.explicitAPI && v < driverVersion(30, 0, 14, 7515);
        break;
    case VendorId::Intel: out.fallBackToVulkan = v < driverVersion(31, 0, 101, 2116); break;
    case VendorId::AMD: {
        const bool rx90 = contains(in.deviceName, "AMD Radeon RX 90");
        // RX 90 devices have to pass both limits. Driver 32.0.21000.0 passes the first but not the
        // second, so needs is true for an RX 90 and false for another AMD device.
        const bool needs = v < driverVersion(24, 20, 11016, 5) || (rx90 && v < driverVersion(32, 0, 31041, 1005));
        if (rx90) {
            out.fallBackToVulkan = needs || !in.explicitAPI;
        } else if (needs) {
            out.fallBackToVulkan = true;
        } else if (!in.explicitAPI) {
            // Reached with a new enough driver and no explicit API. The fallback then applies to
            // the combination for which decideUsesHDR also answers true: the Automatic format with
            // HDR preferred.
            const bool rx7 =
                contains(in.deviceName, "AMD Radeon RX 7") || contains(in.deviceName, "AMD Radeon(TM) RX 7");
            out.fallBackToVulkan =
                rx7 && in.internalColorFormat == UserConfiguration::InternalColorFormat::Automatic && in.preferHDR;
        }
        break;
    }
    default: break;
    }
    return out;
}

u32 swapChainTextureCount(s32 displayBuffering) { return displayBuffering == 1 ? 3 : 2; }

u32 swapChainMaxFrameLatency(bool presentWait, UserConfiguration::GraphicsAPI api) {
    if (!presentWait) return 0;
    return api == UserConfiguration::GraphicsAPI::Vulkan ? 2 : 1;
}

UserConfiguration::Antialiasing supportedAntialiasing(UserConfiguration::Antialiasing setting, u32 colorSampleCounts,
                                                      u32 depthSampleCounts) {
    const u32 bit = UserConfiguration::sampleCountFromAntialiasing(static_cast<u32>(setting));
    // The sample count has to be set in both masks. With a bit of 4, colour counts 7 and depth
    // counts 3, the result is 0 and antialiasing is turned off instead of lowered to 2 samples.
    if ((colorSampleCounts & depthSampleCounts & bit) == 0) return UserConfiguration::Antialiasing::None;
    return setting;
}

bool decideUsesHDR(UserConfiguration::InternalColorFormat format, bool preferHDR) {
    switch (format) {
    case UserConfiguration::InternalColorFormat::High: return true;
    case UserConfiguration::InternalColorFormat::Automatic: return preferHDR;
    default: return false;
    }
}

SetupThreadCounts setupThreadCounts(u32 threadsAvailable) {
    // An unknown count of 0 is treated as one thread. For texture streaming, 16 threads give 4,
    // and 3 threads still give 1.
    const u32 n = threadsAvailable == 0 ? 1 : threadsAvailable;
    const RasterShaderCache::ThreadCounts raster = RasterShaderCache::threadCountsFor(n);
    SetupThreadCounts c;
    c.shaderCompile = raster.compile;
    c.ubershader = raster.ubershader;
    c.textureStream = n >= 4 ? n / 4 : 1;
    return c;
}

const char* graphicsAPIName(UserConfiguration::GraphicsAPI api) {
    switch (api) {
    case UserConfiguration::GraphicsAPI::D3D12: return "D3D12";
    case UserConfiguration::GraphicsAPI::Vulkan: return "Vulkan";
    case UserConfiguration::GraphicsAPI::Metal: return "Metal";
    default: return "unknown API";
    }
}

std::string gpuDescriptionText(std::string_view deviceName, u64 driverVersion, UserConfiguration::GraphicsAPI api) {
    char text[256];
    // A string_view need not end in a null, so its length is passed as the precision. Text beyond
    // 255 characters is cut off.
    std::snprintf(text, sizeof(text), "%.*s, driver 0x%" PRIx64 ", %s", static_cast<int>(deviceName.size()),
                  deviceName.data(), driverVersion, graphicsAPIName(api));
    return text;
}

void publishGPUDescription(std::string_view text) {
    std::lock_guard<std::mutex> lock(g_descriptionMutex);
    // One byte is kept for the terminator: a text of 300 bytes is stored as its first 255.
    const size_t n = text.size() < sizeof(g_description) - 1 ? text.size() : sizeof(g_description) - 1;
    text.copy(g_description, n);
    g_description[n] = '\0';
}

void publishDescriptorIndexing(bool supported) { g_descriptorIndexing.store(supported); }

} // namespace Prismo

const char* get_gpu_description() { return Prismo::g_description; }
bool gpu_supports_descriptor_indexing() { return Prismo::g_descriptorIndexing.load(); }
bool ubershaders_failed() { return Prismo::g_ubershadersFailed.load(); }
// The exchange returns the earlier value, so among racing callers exactly one sees false and can
// act as the first to report.
bool mark_ubershaders_failed() { return Prismo::g_ubershadersFailed.exchange(true); }
