#pragma once
// Acceleration-structure build data and shader binding tables of the Direct3D 12 back end.

#include <grael/render_types.h>

#include "d3d12/d3d12_common.h"

#include <cstdint>

namespace grael {

constexpr uint32_t kShaderIdentifierSize = 32; // D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES
constexpr uint32_t kInstanceRecordSize = 64;   // one D3D12_RAYTRACING_INSTANCE_DESC
constexpr uint32_t kGeometryRecordSize = 56;   // one D3D12_RAYTRACING_GEOMETRY_DESC

// A shader record: the identifier and one 8-byte descriptor-table handle per root
// parameter of the local layout, at the record alignment of 64 bytes.
uint32_t shaderRecordStride(uint32_t rootParameterCount);

// The inputs of a build (or of its size query) of count meshes or instances, laid out as an array.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS buildInputs(D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE type,
                                                                 uint32_t count, bool preferFastBuild,
                                                                 bool preferFastTrace);

} // namespace grael
