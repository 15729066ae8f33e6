#pragma once
// The platform's auto-reset events, which fences signal on completion and swap chains
// signal when they take another frame. On Windows they are Win32 events; on Linux,
// where Direct3D 12 takes event handles as eventfd descriptors, they are eventfds.

#include "d3d12/d3d12_common.h"

namespace grael {

// Null on failure.
HANDLE createEvent();
// Blocks until the event is signalled and resets it.
void waitForEvent(HANDLE event);
void closeEvent(HANDLE event);

} // namespace grael
