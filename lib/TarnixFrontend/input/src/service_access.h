#pragma once

// The installed seams, or neutral stand-ins when none is installed.

#include <tarnixinput/services.h>

namespace tarnixinput::detail {

UiServices& ui();
InputSettings& settings();

} // namespace tarnixinput::detail
