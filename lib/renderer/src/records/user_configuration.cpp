/*
 * Copies, compares and sanitizes the user's settings, and picks the graphics API behind the
 * automatic choice. Assignment, comparison and validate each name the fields one by one, so a new
 * setting has to be added to each of them. validate pulls values into range in place and reports
 * nothing.
 */
#include "prismo/user_configuration.h"

#include <algorithm>

namespace Prismo {

// Written out by hand because developerMode is atomic, and a class with an atomic member gets no
// copy assignment from the compiler. A field left out here would silently keep its old value.
UserConfiguration& UserConfiguration::operator=(const UserConfiguration& o) {
    graphicsAPI = o.graphicsAPI;
    resolution = o.resolution;
    displayBuffering = o.displayBuffering;
    antialiasing = o.antialiasing;
    resolutionMultiplier = o.resolutionMultiplier;
    downsampleMultiplier = o.downsampleMultiplier;
    filtering = o.filtering;
    aspectRatio = o.aspectRatio;
    aspectTarget = o.aspectTarget;
    extAspectRatio = o.extAspectRatio;
    extAspectTarget = o.extAspectTarget;
    upscale2D = o.upscale2D;
    threePointFiltering = o.threePointFiltering;
    refreshRate = o.refreshRate;
    refreshRateTarget = o.refreshRateTarget;
    internalColorFormat = o.internalColorFormat;
    hardwareResolve = o.hardwareResolve;
    idleWorkActive = o.idleWorkActive;
    developerMode.store(o.developerMode.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

// Exact comparison, floating-point settings included; a field left out here would let a change to
// it go unnoticed.
bool UserConfiguration::operator==(const UserConfiguration& o) const {
    return graphicsAPI == o.graphicsAPI && resolution == o.resolution && displayBuffering == o.displayBuffering &&
           antialiasing == o.antialiasing && resolutionMultiplier == o.resolutionMultiplier &&
           downsampleMultiplier == o.downsampleMultiplier && filtering == o.filtering && aspectRatio == o.aspectRatio &&
           aspectTarget == o.aspectTarget && extAspectRatio == o.extAspectRatio &&
           extAspectTarget == o.extAspectTarget && upscale2D == o.upscale2D &&
           threePointFiltering == o.threePointFiltering && refreshRate == o.refreshRate &&
           refreshRateTarget == o.refreshRateTarget && internalColorFormat == o.internalColorFormat &&
           hardwareResolve == o.hardwareResolve && idleWorkActive == o.idleWorkActive &&
           developerMode.load(std::memory_order_relaxed) == o.developerMode.load(std::memory_order_relaxed);
}

namespace {
// Works on the enum's integer value, so an out-of-range value lands on the nearer end: 7 with
// limits 0 and 2 becomes 2. The upper limits passed below must follow the enums when they grow.
template <typename E>
void clampEnum(E& e, s32 lo, s32 hi) {
    e = static_cast<E>(std::clamp(static_cast<s32>(e), lo, hi));
}
} // namespace

void UserConfiguration::validate() {
    // Read before the clamp, which could change the value; Metal ends up as Automatic, which
    // resolveGraphicsAPI turns into Vulkan.
    const bool wasMetal = graphicsAPI == GraphicsAPI::Metal;
    clampEnum(graphicsAPI, 0, 3);
    clampEnum(resolution, 0, 2);
    displayBuffering = displayBuffering > 0 ? 1 : 0;
    clampEnum(antialiasing, 0, 3);
    clampEnum(aspectRatio, 0, 2);
    clampEnum(extAspectRatio, 0, 2);
    clampEnum(upscale2D, 0, 2);
    resolutionMultiplier = std::clamp(resolutionMultiplier, 0.0, 32.0);
    // The lower limit is 1, so a stored 0 becomes 1, while resolutionMultiplier may stay 0.
    downsampleMultiplier = std::clamp(downsampleMultiplier, 1, 32);
    clampEnum(filtering, 0, 2);
    aspectTarget = std::clamp(aspectTarget, MinimumAspectTarget, 100.0);
    extAspectTarget = std::clamp(extAspectTarget, MinimumAspectTarget, 100.0);
    clampEnum(refreshRate, 0, 2);
    refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
    clampEnum(internalColorFormat, 0, 2);
    clampEnum(hardwareResolve, 0, 2);
    if (wasMetal) graphicsAPI = GraphicsAPI::Automatic;
}

UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI api) {
    return api == GraphicsAPI::Automatic ? GraphicsAPI::Vulkan : api;
}

// Metal never exists here, and neither does Direct3D 12 off Windows.
bool UserConfiguration::isGraphicsAPISupported(GraphicsAPI api) {
    return api == GraphicsAPI::Vulkan || api == GraphicsAPI::Automatic;
}

} // namespace Prismo
