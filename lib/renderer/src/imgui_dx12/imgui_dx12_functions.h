#pragma once
// The platform functions ImGui's Direct3D 12 back end finds through its Win32 calls here.

#include <grael/d3d12_platform.h>

#include "imgui_dx12/d3dcompiler.h"

// Null for either: the back end cannot make its device objects and draws nothing.
void setImGuiDx12Platform(PFN_D3D12_SERIALIZE_ROOT_SIGNATURE serializeRootSignature, PFN_D3DCOMPILE compile);
