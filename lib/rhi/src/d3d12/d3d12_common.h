#pragma once
// Shared pieces of the Direct3D 12 back end: the platform declarations, failure reports
// and the reference helpers of COM objects.

#include <grael/d3d12_platform.h>
#include <grael/render_types.h>

#include "backend_common.h"
#include "platform/log.h"

#include <cstdio>

namespace grael {

// One line on standard error for a failing call; the object is left without its interface.
inline void reportFailure(const char* call, HRESULT result) {
    platform::log_error("%s failed with error code 0x%lX.", call,
                        static_cast<unsigned long>(static_cast<uint32_t>(result)));
}

// Releases a held interface and clears the pointer.
template <typename T>
void releaseInterface(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

} // namespace grael
