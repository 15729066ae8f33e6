#pragma once
// DxcApi on DXC's own COM interfaces.

#include "shaders/dxc_shader_compiler.h"

#include <grael/d3d12_platform.h>

namespace Prismo {

// On the interfaces that createInstance makes; null without it.
std::unique_ptr<DxcApi> makeDxcApi(DxcCreateInstanceProc createInstance);

} // namespace Prismo
