#pragma once

// The display-list hook's record of calls, answered by the game application:
// its cheats and patches, the graphics settings, smooth aiming, the mods'
// crosshairs and overlay, the process-wide interpolation tracker, and the
// renderer's device state for the one-time GPU warning.

#include "kvn/display_list/hook_services.h"

namespace kvn::program {

DisplayListServices make_display_list_services();
// Start-up, before the runtime starts: the process-wide hook gets the record.
void install_display_list_services();

} // namespace kvn::program
