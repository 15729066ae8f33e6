/*
 * Turns a wanted sample count into a multisampling record, taking it unchecked where the device
 * has sample locations and testing it against the device's format masks elsewhere, and words any
 * shortfall for the user.
 */
#include "shaders/multisampling.h"

namespace Prismo {

grael::RenderMultisampling multisamplingFor(const grael::RenderDevice& device, u32 sampleCount,
                                            grael::RenderFormat colorFormat) {
    if (device.getCapabilities().sampleLocations) return grael::RenderMultisampling(sampleCount, true);
    grael::RenderMultisampling record;
    // Each mask bit stands for one count, so 6 must be refused here, as 6 & 7 is not zero. An 8
    // against masks 15 and 7 gives zero and keeps the default count.
    const bool powerOfTwo = sampleCount != 0 && (sampleCount & (sampleCount - 1)) == 0;
    const u32 supported = device.getSampleCountsSupported(colorFormat) &
                          device.getSampleCountsSupported(grael::RenderFormat::D32_FLOAT);
    if (powerOfTwo && (supported & sampleCount) != 0) record.sampleCount = sampleCount;
    return record;
}

std::string multisamplingShortfall(u32 requested, const grael::RenderMultisampling& applied, bool sampleLocations) {
    if (applied.sampleCount < requested)
        return "The device cannot draw with " + std::to_string(requested) + " samples; frames are drawn with " +
               std::to_string(applied.sampleCount) + ".";
    if (requested >= 2 && !sampleLocations)
        return "The device has no programmable sample locations; its " + std::to_string(applied.sampleCount) +
               " samples sit at their standard places.";
    return {};
}

} // namespace Prismo
