#pragma once
// The Direct3D 12 back end's factory, without the platform's declarations: for code that
// only chooses a back end. The rest of the entry is grael/d3d12_interface.h.

#include <grael/render_interface.h>

#include <memory>

namespace grael {

// Null when the platform's Direct3D 12 or DXGI library is missing or makes no factory.
// Debug builds switch the platform's debug layer on.
std::unique_ptr<RenderInterface> CreateD3D12Interface();

// Whether the platform has the Direct3D 12 and DXGI libraries at all (what a settings
// page offers); a true answer does not promise a device.
bool isD3D12Available();

} // namespace grael
