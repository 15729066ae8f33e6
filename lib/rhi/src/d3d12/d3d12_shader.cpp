/*
 * Copies the bytecode and entry point name, so the caller's memory may go after construction; a
 * null pointer leaves the matching member empty.
 */
#include "d3d12/d3d12_shader.h"

namespace grael {

D3D12Shader::D3D12Shader(D3D12Device* owner, const void* data, uint64_t size, const char* entryPoint,
                         RenderShaderFormat shaderFormat)
    : entryPointName(entryPoint != nullptr ? entryPoint : ""), device(owner), format(shaderFormat) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes != nullptr) bytecode.assign(bytes, bytes + size);
}

} // namespace grael
