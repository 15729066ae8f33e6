#pragma once
// Shared pieces of the Vulkan back end: the loader's function table, failure reports
// and per-thread scratch arrays.

#include <grael/render_types.h>

#include "backend_common.h"
#include "platform/log.h"

#include <volk.h>

#include <cstdio>
#include <vector>

namespace grael {

// One line on standard error for a failing call; the object is left without its handle.
inline void reportFailure(const char* call, VkResult result) {
    platform::log_error("%s failed with error code 0x%X.", call, static_cast<unsigned>(result));
}

// A value outside its enumeration is refused rather than handed to the driver.
inline void reportInvalidValue(const char* what, uint32_t value) {
    platform::log_error("%s: value %u is out of range.", what, value);
}

// The stages of a resource no barrier has named yet: it may have been written by a copy,
// the host or a shader, so its first barrier waits for all of them.
constexpr uint32_t kUnknownBarrierStages =
    RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY;

} // namespace grael
