#pragma once
// The platform's Direct3D 12, DXGI and DXC declarations. Windows has them in its SDK;
// elsewhere Direct3D 12 comes from the DirectX headers package (with its Windows type
// stubs) and DXGI and DXC from our own declarations of the calls we make.

#ifdef _WIN32
#include <d3d12.h>
#include <dxcapi.h>
#include <dxgi1_6.h>
#else
#include <wsl/winadapter.h>

#include <directx/d3d12.h>
#include <directx/d3d12sdklayers.h>
// The interface ids of the declarations above, for __uuidof.
#include <dxguids/dxguids.h>

#include <grael/dxc_declarations.h>
#include <grael/dxgi_declarations.h>
#endif
