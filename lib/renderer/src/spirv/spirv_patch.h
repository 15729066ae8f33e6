#pragma once
// Reading and patching SPIR-V words. glslang's HLSL front end leaves a few things
// that the Vulkan back end cannot use as they are; these patches mend them after
// compilation, and the layout test reads the modules back through the same walker.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spirv/spirv_walk.h"

namespace Prismo::spirv {

// The string literal that starts at word `first` of an instruction.
std::string literalString(std::span<const uint32_t> instruction, size_t first);

// What glslang leaves that must change before a module is embedded.
struct PatchOptions {
    // A pixel shader with two colour outputs whose second one (Location 1) feeds the
    // blender's second source: it becomes Location 0, Index 1.
    bool dualSource = false;
};

struct PatchReport {
    uint32_t storageImagesPatched = 0;
    bool dualSourcePatched = false;
};

// Storage images (not texel buffers) get format Unknown, except those that atomics
// reach, which must keep a 32-bit format; the module then declares
// StorageImageRead/WriteWithoutFormat. glslang turns every RWTexture2D<float4> into
// Rgba32f whatever the bound texture is, so the declared format would be wrong.
// Returns false with a message when the module cannot be walked or a requested
// patch found nothing to change.
bool patchModule(std::vector<uint32_t>& words, const PatchOptions& options, PatchReport& report, std::string& error);

// The shader library's fallback for a pipeline that the device refused: storage
// images declared R32ui become Unknown, and the two without-format capabilities are
// inserted right after the header. Walks and patches a copy.
std::vector<uint32_t> withoutStorageFormat(std::span<const uint32_t> words);

// Struct layouts as decorated in a module, for comparing with the C++ records.
struct StructLayout {
    std::string name;
    std::vector<std::string> memberNames;
    std::vector<std::optional<uint32_t>> memberOffsets;
    std::vector<uint32_t> memberTypes;
};

struct ModuleLayouts {
    std::map<uint32_t, StructLayout> structs;     // by type id
    std::map<uint32_t, uint32_t> arrayStrides;    // array type id -> ArrayStride
    std::map<uint32_t, uint32_t> arrayElement;    // array type id -> element type id
    std::optional<uint32_t> pushConstantStruct;   // the push-constant block's struct type
    // Struct name -> ArrayStride of the (runtime) arrays of that struct.
    std::map<std::string, uint32_t> structArrayStrides;

    const StructLayout* findStruct(const std::string& name) const;
    const StructLayout* pushConstants() const;
};

ModuleLayouts readLayouts(std::span<const uint32_t> words);

} // namespace Prismo::spirv
