#pragma once

#include <grael/render_interface.h>

#include "d3d12/d3d12_common.h"

#include <string>
#include <vector>

namespace grael {

class D3D12Device;

// A copy of DXIL (or a DXIL library for raytracing) and its entry point's name.
class D3D12Shader : public RenderShader {
public:
    D3D12Shader(D3D12Device* device, const void* data, uint64_t size, const char* entryPointName,
                RenderShaderFormat format);

    D3D12_SHADER_BYTECODE bytecodeDesc() const { return {bytecode.data(), bytecode.size()}; }

    std::vector<uint8_t> bytecode;
    std::string entryPointName;
    D3D12Device* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;
};

} // namespace grael
