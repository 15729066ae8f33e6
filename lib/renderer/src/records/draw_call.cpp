/*
 * Supplies the text for a flush reason and the hash of a shader description.
 */
#include "prismo/records/draw_call.h"

#include <xxhash.h>

namespace Prismo {

// Returns string literals, so the caller frees nothing; unlisted values get the default text.
const char* flushReasonText(FlushReason reason) {
    switch (reason) {
    case FlushReason::SamplesColorImage: return "The next framebuffer pair samples from this color image.";
    case FlushReason::SamplesDepthImage: return "The next framebuffer pair samples from this depth image.";
    case FlushReason::ColorImageChanged: return "The color image was changed.";
    case FlushReason::DepthImageChanged: return "The depth image was changed.";
    case FlushReason::ProcessedAllDisplayLists: return "All display lists were processed.";
    default: return "No valid reason provided.";
    }
}

u64 hashShaderDescription(const ShaderDescription& description) {
    // Hashes the raw bytes, so padding, if the struct has some, must be equal for equal
    // descriptions.
    return XXH3_64bits(&description, sizeof(description));
}

} // namespace Prismo
