#include "prismo/raster/raster_specializer.h"

#include <spirv/unified1/spirv.hpp>

#include <unordered_map>

#include "shaders/build/spirv_module.h"

namespace Prismo {

bool ConstantPatchSpecializer::specialize(std::span<const u32> module, std::span<const RasterSpecConstant> constants,
                                          bool, std::vector<u32>& out, std::string& error) const {
    out.clear();
    if (module.size() < spirv::kHeaderWords || module[0] != spv::MagicNumber) {
        error = "not a SPIR-V module";
        return false;
    }
    // Result id -> SpecId, from the decorations.
    std::unordered_map<u32, u32> specIds;
    bool walked = spirv::forEachInstruction(module, [&](u32 opcode, std::span<const u32> ins) {
        if (opcode == spv::OpDecorate && ins.size() == 4 && ins[2] == spv::DecorationSpecId) specIds[ins[1]] = ins[3];
    });
    if (!walked) {
        error = "an instruction has a word count of 0 or runs past the end";
        return false;
    }
    auto valueOf = [&](u32 resultId, u32& value) {
        auto id = specIds.find(resultId);
        if (id == specIds.end()) return false;
        for (const RasterSpecConstant& c : constants)
            if (c.id == id->second) {
                value = c.value;
                return true;
            }
        return false;
    };

    out.assign(module.begin(), module.begin() + spirv::kHeaderWords);
    out.reserve(module.size());
    bool ok = true;
    spirv::forEachInstruction(module, [&](u32 opcode, std::span<const u32> ins) {
        u32 value = 0;
        if (opcode == spv::OpDecorate && ins.size() == 4 && ins[2] == spv::DecorationSpecId && valueOf(ins[1], value))
            return; // the constant it named is no longer specialisable
        if ((opcode == spv::OpSpecConstantTrue || opcode == spv::OpSpecConstantFalse) && ins.size() == 3 &&
            valueOf(ins[2], value)) {
            const u32 constant = value != 0 ? spv::OpConstantTrue : spv::OpConstantFalse;
            out.insert(out.end(), {(3u << 16) | constant, ins[1], ins[2]});
            return;
        }
        if (opcode == spv::OpSpecConstant && valueOf(ins[2], value)) {
            if (ins.size() != 4) {
                // The raster state is 32-bit words; a wider constant is not ours to fix.
                error = "a specialisation constant is not 32 bits wide";
                ok = false;
                return;
            }
            out.insert(out.end(), {(4u << 16) | spv::OpConstant, ins[1], ins[2], value});
            return;
        }
        out.insert(out.end(), ins.begin(), ins.end());
    });
    if (!ok) out.clear();
    return ok;
}

} // namespace Prismo
