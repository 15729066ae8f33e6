#pragma once
// The multisampling record for the user's antialiasing setting on a device.
#include <string>

#include <grael/render_interface.h>

#include "prismo/types.h"

namespace Prismo {

// With programmable sample locations: the standard record with its custom locations.
// Without them the count is still honoured, at the device's standard locations,
// when colour targets of `colorFormat` and D32 depth targets both support it;
// otherwise one sample.
grael::RenderMultisampling multisamplingFor(const grael::RenderDevice& device, u32 sampleCount,
                                            grael::RenderFormat colorFormat);

// What the record made for `requested` samples does not give, as one line for
// the user: fewer samples than asked, or the standard sample locations where the
// device has no programmable ones. Empty when it gives what was asked.
std::string multisamplingShortfall(u32 requested, const grael::RenderMultisampling& applied, bool sampleLocations);

} // namespace Prismo
