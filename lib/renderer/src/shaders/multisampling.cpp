#include "prismo/shaders/multisampling.h"

namespace Prismo {

grael::RenderMultisampling multisamplingFor(const grael::RenderDevice& device, u32 sampleCount,
                                            grael::RenderFormat colorFormat) {
    if (device.getCapabilities().sampleLocations) return grael::RenderMultisampling(sampleCount, true);
    grael::RenderMultisampling record;
    const bool powerOfTwo = sampleCount != 0 && (sampleCount & (sampleCount - 1)) == 0;
    const u32 supported = device.getSampleCountsSupported(colorFormat) &
                          device.getSampleCountsSupported(grael::RenderFormat::D32_FLOAT);
    if (powerOfTwo && (supported & sampleCount) != 0) record.sampleCount = sampleCount;
    return record;
}

} // namespace Prismo
