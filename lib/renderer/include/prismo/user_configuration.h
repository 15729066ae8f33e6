#pragma once
// The renderer's persistent user settings. The application owns one and edits
// it on the gfx thread; the workload and present threads read only the copy
// kept in the shared queue resources. The JSON form lives in
// frame/user_configuration_json.h (private to the renderer).
#include <atomic>

#include "prismo/types.h"

namespace Prismo {

struct UserConfiguration {
    enum class GraphicsAPI : s32 { D3D12 = 0, Vulkan = 1, Metal = 2, Automatic = 3 };
    enum class Resolution : s32 { Original = 0, WindowIntegerScale = 1, Manual = 2 };
    enum class Antialiasing : s32 { None = 0, MSAA2X = 1, MSAA4X = 2, MSAA8X = 3 };
    enum class Filtering : s32 { Nearest = 0, Linear = 1, AntiAliasedPixelScaling = 2 };
    enum class AspectRatio : s32 { Original = 0, Expand = 1, Manual = 2 };
    enum class Upscale2D : s32 { Original = 0, ScaledOnly = 1, All = 2 };
    enum class RefreshRate : s32 { Original = 0, Display = 1, Manual = 2 };
    enum class InternalColorFormat : s32 { Standard = 0, High = 1, Automatic = 2 };
    enum class HardwareResolve : s32 { Disabled = 0, Enabled = 1, Automatic = 2 };

    // 16/9 and 0.1 rounded to single precision, as the settings menu stores them.
    static constexpr double DefaultAspectTarget = static_cast<double>(16.0f / 9.0f);
    static constexpr double MinimumAspectTarget = static_cast<double>(0.1f);

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    s32 displayBuffering = 0;
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    s32 downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = DefaultAspectTarget;
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = DefaultAspectTarget;
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    s32 refreshRateTarget = 60;
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    // Read by the window's event filter on its own thread, so atomic; a stale
    // value there only delays the effect of switching developer mode.
    std::atomic<bool> developerMode{false};

    UserConfiguration() = default;
    UserConfiguration(const UserConfiguration& o) { *this = o; }
    UserConfiguration& operator=(const UserConfiguration& o);
    bool operator==(const UserConfiguration& o) const;

    // Clamps every field into its range; Metal becomes Automatic.
    void validate();
    u32 msaaSampleCount() const { return sampleCountFromAntialiasing(static_cast<u32>(antialiasing)); }
    static u32 sampleCountFromAntialiasing(u32 antialiasing) {
        switch (antialiasing) {
        case 1: return 2;
        case 2: return 4;
        case 3: return 8;
        default: return 1;
        }
    }
    // Automatic becomes the API this platform draws with: Vulkan, as there is no
    // Direct3D 12 back end here.
    static GraphicsAPI resolveGraphicsAPI(GraphicsAPI api);
    static bool isGraphicsAPISupported(GraphicsAPI api);
};

} // namespace Prismo
