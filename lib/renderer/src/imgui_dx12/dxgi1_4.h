#pragma once
// ImGui's Direct3D 12 back end includes DXGI by this name.
#include <grael/d3d12_platform.h>
