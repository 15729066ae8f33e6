#pragma once
// The prebuilt shader modules embedded in the program, one entry per program of
// lib/renderer/shaders/shaders.manifest. Only SPIR-V is built here: there is no
// DXIL compiler on this platform, so every DXIL entry is null and a DXIL device
// gets no blob (its pipelines then report failure).
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <grael/render_interface.h>

namespace Prismo {

enum class ShaderStage : uint32_t { Vertex, Pixel, Compute };

struct ShaderBlob {
    const char* name = nullptr;
    ShaderStage stage = ShaderStage::Compute;
    const char* entryPoint = nullptr;
    const uint32_t* spirv = nullptr;
    uint32_t spirvSize = 0; // bytes
    const uint8_t* dxil = nullptr;
    uint32_t dxilSize = 0;
};

std::span<const ShaderBlob> shaderBlobs();
// Null when no program has that name.
const ShaderBlob* findShaderBlob(std::string_view name);
// Where a build has no DXIL of the prebuilt programs, a source of it may be given: the
// bytes of a program's DXIL by name, empty for none. Set before any device is made.
using DxilSource = std::span<const uint8_t> (*)(std::string_view name);
void setDxilSource(DxilSource source);
// The DXIL of a prebuilt program or library: the table's, else the DXIL source's; empty for none.
std::span<const uint8_t> prebuiltDxil(std::string_view name);
// The device's form of a prebuilt program, or null when the program has none in
// that form (every DXIL entry without a DXIL source: no DXIL compiler builds them here).
std::unique_ptr<grael::RenderShader> createBlobShader(grael::RenderDevice* device, grael::RenderShaderFormat format,
                                                      std::string_view name);

} // namespace Prismo
