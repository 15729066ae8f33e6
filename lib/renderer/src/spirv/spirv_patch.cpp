/*
 * Patches SPIR-V modules and reads struct layouts out of them. Both patchModule and readLayouts
 * first walk the words to gather ids into maps or sets and then resolve them, because an id says
 * little until the instruction defining it has been seen. Overwriting a word leaves positions
 * intact, while an insertion shifts everything behind it, so a position found by a walk is used up
 * before the next insertion.
 */
#include "spirv/spirv_patch.h"

#include <spirv/unified1/spirv.hpp>

#include <set>

namespace Prismo::spirv {

// SPIR-V packs a literal four bytes to a word, lowest byte first, so 0x6E69616D reads as m, a, i,
// n. A zero byte ends the string; a literal without one ends with the instruction.
std::string literalString(std::span<const uint32_t> instruction, size_t first) {
    std::string s;
    for (size_t i = first; i < instruction.size(); i++) {
        for (int b = 0; b < 4; b++) {
            const char c = static_cast<char>((instruction[i] >> (8 * b)) & 0xFF);
            if (c == 0) return s;
            s.push_back(c);
        }
    }
    return s;
}

namespace {

// The high half of an instruction's first word is its length, counting that word itself, and the
// low half is the opcode: four words of OpDecorate (71) give 0x00040047.
constexpr uint32_t instructionWord(uint32_t count, uint32_t opcode) { return (count << 16) | opcode; }

// Images that an OpImageTexelPointer reaches, through variables, access chains and arrays.
std::set<uint32_t> atomicImageTypes(std::span<const uint32_t> words) {
    std::map<uint32_t, uint32_t> pointee;     // pointer type -> pointee type
    std::map<uint32_t, uint32_t> resultType;  // variable or access chain -> its pointer type
    std::map<uint32_t, uint32_t> chainBase;   // access chain -> base
    std::map<uint32_t, uint32_t> arrayElement;
    std::set<uint32_t> texelPointerImages;
    forEachInstruction(words, [&](uint32_t op, std::span<const uint32_t> in) {
        switch (op) {
        case spv::OpTypePointer:
            if (in.size() >= 4) pointee[in[1]] = in[3];
            break;
        case spv::OpTypeArray:
        case spv::OpTypeRuntimeArray:
            if (in.size() >= 3) arrayElement[in[1]] = in[2];
            break;
        case spv::OpVariable:
            if (in.size() >= 3) resultType[in[2]] = in[1];
            break;
        case spv::OpAccessChain:
        case spv::OpInBoundsAccessChain:
            if (in.size() >= 4) chainBase[in[2]] = in[3];
            break;
        case spv::OpImageTexelPointer:
            if (in.size() >= 4) texelPointerImages.insert(in[3]);
            break;
        default: break;
        }
    });
    std::set<uint32_t> images;
    for (uint32_t id : texelPointerImages) {
        // Climbs from an access chain to the variable beneath it. The limit of 16 steps ends the
        // loop even if malformed words link chains in a circle.
        for (int depth = 0; depth < 16 && chainBase.count(id); depth++) id = chainBase[id];
        auto var = resultType.find(id);
        if (var == resultType.end()) continue;
        auto type = pointee.find(var->second);
        if (type == pointee.end()) continue;
        uint32_t t = type->second;
        // Arrays can wrap the image type more than once, so up to 16 layers are peeled off.
        for (int depth = 0; depth < 16 && arrayElement.count(t); depth++) t = arrayElement[t];
        // The exemption attaches to the type id, so a variable that no atomic touches keeps its
        // format too if it shares the type.
        images.insert(t);
    }
    return images;
}

bool hasCapability(std::span<const uint32_t> words, uint32_t capability) {
    bool found = false;
    forEachInstruction(words, [&](uint32_t op, std::span<const uint32_t> in) {
        if (op == spv::OpCapability && in.size() >= 2 && in[1] == capability) found = true;
    });
    return found;
}

// Capabilities must come before the module's other instructions, hence the place right behind the
// header. Everything after it moves, so positions and spans taken earlier no longer hold.
void insertAfterHeader(std::vector<uint32_t>& words, std::initializer_list<uint32_t> inserted) {
    words.insert(words.begin() + kHeaderWords, inserted);
}

bool patchDualSource(std::vector<uint32_t>& words, std::string& error) {
    bool fragment = false;
    std::set<uint32_t> outputs;
    // This needs its own pass, because decorations precede the variables they name: the search
    // below could not yet tell which ids are outputs.
    forEachInstruction(words, [&](uint32_t op, std::span<const uint32_t> in) {
        if (op == spv::OpEntryPoint && in.size() >= 2 && in[1] == spv::ExecutionModelFragment) fragment = true;
        if (op == spv::OpVariable && in.size() >= 4 && in[3] == spv::StorageClassOutput) outputs.insert(in[2]);
    });
    if (!fragment) {
        error = "dual-source blending asked for a module that is not a pixel shader";
        return false;
    }
    // Find the decoration giving an output Location 1; rewrite it and add Index 1 after it.
    size_t found = 0;
    walkInstructions(words, [&](size_t position, uint32_t op, std::span<const uint32_t> in) {
        if (op == spv::OpDecorate && in.size() == 4 && in[2] == spv::DecorationLocation && in[3] == 1 &&
            outputs.count(in[1])) {
            found = position;
            return false;
        }
        return true;
    });
    // Position 0 holds the magic number, so no instruction starts there and 0 can stand for not
    // found.
    if (found == 0) {
        error = "dual-source blending asked for a module without an output at Location 1";
        return false;
    }
    // For output %7, Location 1 becomes Location 0, followed by a new OpDecorate %7 Index 1. The
    // old decoration is four words long, so the new one starts at found + 4.
    const uint32_t target = words[found + 1];
    words[found + 3] = 0;
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(found + 4),
                 {instructionWord(4, spv::OpDecorate), target, spv::DecorationIndex, 1});
    return true;
}

} // namespace

// A false return can leave the words already changed, for example when the dual-source patch fails
// after image formats were rewritten.
bool patchModule(std::vector<uint32_t>& words, const PatchOptions& options, PatchReport& report, std::string& error) {
    if (words.size() < kHeaderWords || words[0] != spv::MagicNumber) {
        error = "not a SPIR-V module";
        return false;
    }
    const std::set<uint32_t> atomics = atomicImageTypes(words);
    // The walk reads only each instruction's first word, so the format words
    // may change under it.
    const Walk walk = walkInstructions(words, [&](size_t position, uint32_t op, std::span<const uint32_t> in) {
        // OpTypeImage: result, sampled type, dim, depth, arrayed, ms, sampled, format.
        if (op == spv::OpTypeImage && in.size() >= 9 && in[7] == 2 && in[3] != spv::DimBuffer &&
            in[8] != spv::ImageFormatUnknown && !atomics.count(in[1])) {
            words[position + 8] = spv::ImageFormatUnknown;
            report.storageImagesPatched++;
        }
    });
    if (!walk.complete()) {
        error = "malformed instruction stream";
        return false;
    }
    // Insertion waits until the walk has ended, because it moves the words being walked. Each
    // capability goes to the front, so when both are missing the write one ends up ahead of the
    // read one; their order has no meaning.
    if (report.storageImagesPatched > 0) {
        if (!hasCapability(words, spv::CapabilityStorageImageReadWithoutFormat))
            insertAfterHeader(words, {instructionWord(2, spv::OpCapability), spv::CapabilityStorageImageReadWithoutFormat});
        if (!hasCapability(words, spv::CapabilityStorageImageWriteWithoutFormat))
            insertAfterHeader(words,
                              {instructionWord(2, spv::OpCapability), spv::CapabilityStorageImageWriteWithoutFormat});
    }
    if (options.dualSource) {
        if (!patchDualSource(words, error)) return false;
        report.dualSourcePatched = true;
    }
    return true;
}

std::vector<uint32_t> withoutStorageFormat(std::span<const uint32_t> words) {
    std::vector<uint32_t> copy(words.begin(), words.end());
    walkInstructions(copy, [&](size_t position, uint32_t op, std::span<const uint32_t> in) {
        if (op == spv::OpTypeImage && in.size() >= 9 && in[7] == 2 && in[8] == spv::ImageFormatR32ui)
            copy[position + 8] = spv::ImageFormatUnknown;
    });
    // Both capabilities go in whether or not a format changed above.
    if (copy.size() >= kHeaderWords)
        insertAfterHeader(copy, {instructionWord(2, spv::OpCapability), spv::CapabilityStorageImageWriteWithoutFormat,
                                 instructionWord(2, spv::OpCapability), spv::CapabilityStorageImageReadWithoutFormat});
    return copy;
}

// Searches in order of type id, so the lowest id wins when names repeat. The pointer leads into
// structs and lasts as long as that entry.
const StructLayout* ModuleLayouts::findStruct(const std::string& name) const {
    for (const auto& [id, s] : structs)
        if (s.name == name) return &s;
    return nullptr;
}

const StructLayout* ModuleLayouts::pushConstants() const {
    if (!pushConstantStruct) return nullptr;
    auto it = structs.find(*pushConstantStruct);
    return it == structs.end() ? nullptr : &it->second;
}

ModuleLayouts readLayouts(std::span<const uint32_t> words) {
    ModuleLayouts layouts;
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, std::map<uint32_t, std::string>> memberNames;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> memberOffsets;
    std::map<uint32_t, uint32_t> pointee;
    std::map<uint32_t, uint32_t> pushVariables; // variable -> pointer type
    // Names and decorations come before the types they describe, so they wait in side maps until
    // the structs are known.
    forEachInstruction(words, [&](uint32_t op, std::span<const uint32_t> in) {
        switch (op) {
        case spv::OpName:
            if (in.size() >= 3) names[in[1]] = literalString(in, 2);
            break;
        case spv::OpMemberName:
            if (in.size() >= 4) memberNames[in[1]][in[2]] = literalString(in, 3);
            break;
        case spv::OpMemberDecorate:
            if (in.size() >= 5 && in[3] == spv::DecorationOffset) memberOffsets[in[1]][in[2]] = in[4];
            break;
        case spv::OpDecorate:
            if (in.size() >= 4 && in[2] == spv::DecorationArrayStride) layouts.arrayStrides[in[1]] = in[3];
            break;
        case spv::OpTypeArray:
        case spv::OpTypeRuntimeArray:
            if (in.size() >= 3) layouts.arrayElement[in[1]] = in[2];
            break;
        case spv::OpTypeStruct: {
            StructLayout s;
            s.memberTypes.assign(in.begin() + 2, in.end());
            layouts.structs[in[1]] = std::move(s);
            break;
        }
        case spv::OpTypePointer:
            if (in.size() >= 4) pointee[in[1]] = in[3];
            break;
        case spv::OpVariable:
            if (in.size() >= 4 && in[3] == spv::StorageClassPushConstant) pushVariables[in[2]] = in[1];
            break;
        default: break;
        }
    });
    for (auto& [id, s] : layouts.structs) {
        s.name = names.count(id) ? names[id] : std::string();
        const size_t n = s.memberTypes.size();
        s.memberNames.resize(n);
        // Offsets start out empty, and a member without an Offset decoration stays that way, which
        // keeps it apart from one at offset 0.
        s.memberOffsets.resize(n);
        for (uint32_t m = 0; m < n; m++) {
            if (memberNames[id].count(m)) s.memberNames[m] = memberNames[id][m];
            if (memberOffsets[id].count(m)) s.memberOffsets[m] = memberOffsets[id][m];
        }
    }
    for (const auto& [array, element] : layouts.arrayElement) {
        auto s = layouts.structs.find(element);
        auto stride = layouts.arrayStrides.find(array);
        // If two array types hold the same struct with different strides, the one with the higher
        // array id is kept.
        if (s != layouts.structs.end() && stride != layouts.arrayStrides.end() && !s->second.name.empty())
            layouts.structArrayStrides[s->second.name] = stride->second;
    }
    // Goes from variable to pointer type to struct, for example %20 to %19 to %18. With several
    // push-constant variables, the last in id order that points at a struct wins.
    for (const auto& [var, ptr] : pushVariables) {
        auto t = pointee.find(ptr);
        if (t != pointee.end() && layouts.structs.count(t->second)) layouts.pushConstantStruct = t->second;
    }
    return layouts;
}

} // namespace Prismo::spirv
