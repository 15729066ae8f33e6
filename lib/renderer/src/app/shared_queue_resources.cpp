/*
 * Hands configurations, the display's size and rates and the list of showable framebuffers from
 * one thread to another, as copies made while a mutex is held. A new user configuration or
 * swap-chain size raises flags that takeConfiguration reports and clears in one lock hold, so a
 * change made later is left for the next call. The discard methods take the render lock and then
 * the framebuffer lock, and drop the interpolation targets before the manager's own targets.
 */
#include "app/shared_queue_resources.h"

#include <algorithm>

namespace Prismo {

SharedQueueResources::~SharedQueueResources() {
    // Interpolation targets were made for render targets' formats; they go first.
    interpolationTargets.clear();
    displayCandidateSet.clear();
    displayCandidates.clear();
    renderTargetManager.destroyAll();
}

void SharedQueueResources::replaceUserConfig(const UserConfiguration& config, bool discard) {
    std::lock_guard<std::mutex> lock(mutex);
    userConfig = config;
    userConfigChanged = true;
    discardFramebuffers = discard;
    // Cleared in the same lock hold as the copy, so isUserConfigApplied cannot answer true for a
    // configuration that no snapshot has carried yet.
    userConfigApplied = false;
}

void SharedQueueResources::replaceEnhancementConfig(const EnhancementConfiguration& config) {
    std::lock_guard<std::mutex> lock(mutex);
    enhancementConfig = config;
}

void SharedQueueResources::replaceEmulatorConfig(const EmulatorConfiguration& config) {
    std::lock_guard<std::mutex> lock(mutex);
    emulatorConfig = config;
}

bool SharedQueueResources::isUserConfigApplied() {
    std::lock_guard<std::mutex> lock(mutex);
    return userConfigApplied;
}

bool SharedQueueResources::setSwapChainSize(u32 width, u32 height) {
    std::lock_guard<std::mutex> lock(mutex);
    // An unchanged size leaves swapChainSizeChanged as it is, so an earlier change still waits for
    // the next snapshot.
    if (display.swapChainWidth.load() == width && display.swapChainHeight.load() == height) return false;
    display.swapChainWidth.store(width);
    display.swapChainHeight.store(height);
    swapChainSizeChanged = true;
    return true;
}

u32 SharedQueueResources::combinedRefreshRate(u32 windowRate, u32 swapChainRate) {
    // A window at 144 with a swap chain at 60 gives 60. The 0 is handled first because std::min
    // would return it.
    return swapChainRate == 0 ? windowRate : std::min(windowRate, swapChainRate);
}

void SharedQueueResources::setDisplayRefreshRate(u32 windowRate, u32 swapChainRate) {
    std::lock_guard<std::mutex> lock(mutex);
    display.displayRefreshRate.store(combinedRefreshRate(windowRate, swapChainRate));
}

ConfigurationSnapshot SharedQueueResources::takeConfiguration() {
    std::lock_guard<std::mutex> lock(mutex);
    ConfigurationSnapshot s;
    s.userConfig = userConfig;
    s.enhancementConfig = enhancementConfig;
    s.emulatorConfig = emulatorConfig;
    s.resolutionScale[0] = resolutionScale[0];
    s.resolutionScale[1] = resolutionScale[1];
    s.userConfigChanged = userConfigChanged;
    // A discard is reported only along with a replaced configuration. Both flags start out true,
    // so the first snapshot asks for one if nothing was replaced before it.
    s.discardFramebuffers = userConfigChanged && discardFramebuffers;
    s.swapChainSizeChanged = swapChainSizeChanged;
    if (userConfigChanged) {
        userConfigChanged = false;
        userConfigApplied = true;
    }
    discardFramebuffers = false;
    swapChainSizeChanged = false;
    return s;
}

void SharedQueueResources::setFrameSettings(const float scale[2], u32 targetRate) {
    std::lock_guard<std::mutex> lock(mutex);
    resolutionScale[0] = scale[0];
    resolutionScale[1] = scale[1];
    display.targetRate.store(targetRate);
}

void SharedQueueResources::getResolutionScale(float out[2]) {
    std::lock_guard<std::mutex> lock(mutex);
    out[0] = resolutionScale[0];
    out[1] = resolutionScale[1];
}

void SharedQueueResources::discardRenderTargets(const grael::RenderMultisampling* multisampling) {
    std::lock_guard<std::mutex> render(renderMutex);
    std::lock_guard<std::mutex> framebuffers(framebufferMutex);
    interpolationTargets.clear();
    renderTargetManager.destroyAll();
    // Set once the old targets are gone and before either lock is released, so no holder of these
    // locks finds old targets beside the new setting.
    if (multisampling != nullptr) renderTargetManager.setMultisampling(*multisampling);
}

void SharedQueueResources::discardFramebuffersAndTargets() {
    std::lock_guard<std::mutex> render(renderMutex);
    std::lock_guard<std::mutex> framebuffers(framebufferMutex);
    interpolationTargets.clear();
    renderTargetManager.destroyAll();
    framebufferManager = FramebufferManager();
    // The candidates are addresses to look up in the manager just emptied, so they go in the same
    // lock hold.
    displayCandidates.clear();
    displayCandidateSet.clear();
}

void SharedQueueResources::setDisplayCandidates(const std::vector<u32>& addresses) {
    std::lock_guard<std::mutex> lock(framebufferMutex);
    displayCandidates.clear();
    displayCandidateSet.clear();
    for (u32 address : addresses) {
        // insert reports true only for an address not yet in the set: A, B, A leaves A, B.
        if (displayCandidateSet.insert(address).second) displayCandidates.push_back(address);
    }
}

} // namespace Prismo
