/*
 * Fixes specialisation constants in a SPIR-V module, given pairs of SpecId and value.
 * ConstantPatchSpecializer rewrites the words itself and keeps no state between calls.
 * FoldingSpecializer looks up or parses the module under a mutex, then specialises from the parsed
 * form outside it. Both empty the output first and report a refusal through the error text.
 */
#include "raster/raster_specializer.h"

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <xxhash.h>

#include "spirv/spirv_module.h"
#include "spirv/spirv_specializer.h"
#include "spirv/spirv_patch.h"

namespace Prismo {

// Works in two passes: the first maps result ids to SpecIds, the second copies the module and
// rewrites what is listed. Constants that are not listed keep their SpecId and stay specialisable.
// The optimise flag is ignored.
bool ConstantPatchSpecializer::specialize(std::span<const u32> module, std::span<const RasterSpecConstant> constants,
                                          bool, std::vector<u32>& out, std::string& error) const {
    out.clear();
    // The size is tested first, so an empty span is refused before its first word is read.
    if (module.size() < spirv::kHeaderWords || module[0] != spv::MagicNumber) {
        error = "not a SPIR-V module";
        return false;
    }
    // Result id -> SpecId, from the decorations.
    std::unordered_map<u32, u32> specIds;
    bool walked = spirv::forEachInstruction(module, [&](u32 opcode, std::span<const u32> ins) {
        // Word 1 of the decoration is the constant's result id, word 2 the decoration and word 3
        // its SpecId.
        if (opcode == spv::OpDecorate && ins.size() == 4 && ins[2] == spv::DecorationSpecId) specIds[ins[1]] = ins[3];
    });
    if (!walked) {
        error = "an instruction has a word count of 0 or runs past the end";
        return false;
    }
    auto valueOf = [&](u32 resultId, u32& value) {
        auto id = specIds.find(resultId);
        if (id == specIds.end()) return false;
        // If an id is listed twice, the first entry wins.
        for (const RasterSpecConstant& c : constants)
            if (c.id == id->second) {
                value = c.value;
                return true;
            }
        return false;
    };

    out.assign(module.begin(), module.begin() + spirv::kHeaderWords);
    // Constants are replaced at equal length and decorations are dropped, so the output never
    // outgrows the input.
    out.reserve(module.size());
    bool ok = true;
    spirv::forEachInstruction(module, [&](u32 opcode, std::span<const u32> ins) {
        u32 value = 0;
        if (opcode == spv::OpDecorate && ins.size() == 4 && ins[2] == spv::DecorationSpecId && valueOf(ins[1], value))
            return; // the constant it named is no longer specialisable
        if ((opcode == spv::OpSpecConstantTrue || opcode == spv::OpSpecConstantFalse) && ins.size() == 3 &&
            valueOf(ins[2], value)) {
            const u32 constant = value != 0 ? spv::OpConstantTrue : spv::OpConstantFalse;
            // The first word holds the length in its upper half and the opcode in its lower: three
            // words and OpConstantTrue (41) give 0x00030029. Type and result id are kept, so
            // instructions that use the constant still resolve.
            out.insert(out.end(), {(3u << 16) | constant, ins[1], ins[2]});
            return;
        }
        if (opcode == spv::OpSpecConstant && valueOf(ins[2], value)) {
            if (ins.size() != 4) {
                // The raster state is 32-bit words; a wider constant is not ours to fix.
                error = "a specialisation constant is not 32 bits wide";
                // This return leaves only the callback; the walk goes on, and the partial output
                // is thrown away at the end.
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

// Defined here because destroying the map's unique_ptrs needs the complete SpirvModule, which the
// header merely declares.
FoldingSpecializer::FoldingSpecializer() = default;
FoldingSpecializer::~FoldingSpecializer() = default;

// The lock is held through the parse, so threads that ask for the same new module parse it once.
// The returned pointer outlives the lock because entries are not removed or replaced while the
// object lives.
const SpirvModule* FoldingSpecializer::parsed(std::span<const u32> module, std::string& error) const {
    const u64 key = XXH3_64bits(module.data(), module.size_bytes());
    std::lock_guard lock(mutex_);
    auto it = modules_.find(key);
    if (it != modules_.end()) {
        const std::vector<u32>& kept = it->second.first;
        if (kept.size() == module.size() && std::equal(kept.begin(), kept.end(), module.begin()))
            return it->second.second.get();
        // The kept module may be in use on another thread, so a collision is refused instead of
        // replacing it.
        error = "two raster modules share a hash";
        return nullptr;
    }
    std::vector<u32> copy(module.begin(), module.end());
    auto parsedModule = std::make_unique<SpirvModule>();
    // The parse refers to the words it was given, so it reads the kept copy.
    if (!parsedModule->parse(copy.data(), copy.size() * sizeof(u32))) {
        error = "the module could not be parsed";
        return nullptr;
    }
    auto& entry = modules_[key];
    // Moving the vector hands over its buffer without copying, so the parsed module's references
    // into the words stay valid.
    entry.first = std::move(copy);
    entry.second = std::move(parsedModule);
    return entry.second.get();
}

bool FoldingSpecializer::specialize(std::span<const u32> module, std::span<const RasterSpecConstant> constants,
                                    bool optimise, std::vector<u32>& out, std::string& error) const {
    out.clear();
    const SpirvModule* parsedModule = parsed(module, error);
    if (parsedModule == nullptr) return false;
    std::vector<SpecConstant> values;
    values.reserve(constants.size());
    for (const RasterSpecConstant& c : constants) values.push_back({c.id, {c.value}});
    std::vector<uint8_t> bytes;
    // The result comes back as bytes; an empty one, or one that is not whole 32-bit words, counts
    // as a refusal.
    if (!specializeSpirv(*parsedModule, values.data(), u32(values.size()), bytes, optimise) || bytes.empty() ||
        bytes.size() % sizeof(u32) != 0) {
        error = "the SPIR-V specialiser refused the module";
        return false;
    }
    out.resize(bytes.size() / sizeof(u32));
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return true;
}

} // namespace Prismo
