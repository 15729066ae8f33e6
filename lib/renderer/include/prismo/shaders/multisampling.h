#pragma once
// The multisampling record for the user's antialiasing setting on a device.
#include <grael/render_interface.h>

#include "prismo/types.h"

namespace Prismo {

// With programmable sample locations: the standard record with its custom locations.
// Without them the count is still honoured, at the device's standard locations,
// when colour targets of `colorFormat` and D32 depth targets both support it;
// otherwise one sample.
grael::RenderMultisampling multisamplingFor(const grael::RenderDevice& device, u32 sampleCount,
                                            grael::RenderFormat colorFormat);

} // namespace Prismo
