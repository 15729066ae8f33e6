#include "app/application_frame_parts.h"

#include <algorithm>

#include "prismo/app/shared_queue_resources.h"

namespace Prismo {

namespace {

// Takes each workload's configuration over and sets the rates pacing aims at;
// nothing is drawn yet, so the frame is never interpolated.
class ConfigurationOnlyRenderer final : public WorkloadRenderer {
public:
    explicit ConfigurationOnlyRenderer(SharedQueueResources& shared) : shared(shared) {}

    bool prepare(Workload& workload) override {
        (void)workload;
        const ConfigurationSnapshot config = shared.takeConfiguration();
        u32 target = 0;
        switch (config.userConfig.refreshRate) {
        case UserConfiguration::RefreshRate::Display: target = shared.display.displayRefreshRate.load(); break;
        case UserConfiguration::RefreshRate::Manual:
            target = static_cast<u32>(std::max(config.userConfig.refreshRateTarget, 0));
            break;
        default: break;
        }
        if (config.discardFramebuffers) shared.discardFramebuffersAndTargets();
        shared.setFrameSettings(config.resolutionScale, target);
        return false;
    }

    void renderDisplayFrame(Workload&, const FrameWeights&, u32, u32, u32) override {}

private:
    SharedQueueResources& shared;
};

// The black clear the present thread makes is all a frame shows.
class BlankPainter final : public PresentPainter {
public:
    u32 frameCount(const PresentRequest&, const InterpolationCounters&) override { return 1; }
    void draw(grael::RenderCommandList*, grael::RenderFramebuffer*, const PresentRequest&, u32, u32) override {}
};

} // namespace

std::unique_ptr<WorkloadRenderer> make_workload_renderer(const ApplicationFrameParts& parts) {
    return std::make_unique<ConfigurationOnlyRenderer>(*parts.sharedResources);
}

std::unique_ptr<PresentPainter> make_present_painter(const ApplicationFrameParts& parts) {
    (void)parts;
    return std::make_unique<BlankPainter>();
}

} // namespace Prismo
