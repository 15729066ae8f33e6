/*
 * Turns a SPIR-V word stream into an indexed instruction list with a dependency graph and an
 * evaluation order. parse runs three stages, each relying on the one before: readWords records
 * where instructions start and which one defines each ID, buildGraph checks references and links
 * instructions, and sortInstructions orders them by depth. Definitions are collected before any
 * reference is checked, so names, decorations and branches may refer to IDs defined later. Most
 * tables hold instruction indices, not word offsets or IDs. The first failure logs a line and
 * leaves the module invalid.
 */
#include "spirv/spirv_module.h"

#include "platform/log.h"
#include "spirv/spirv_layout.h"
#include "spirv/spirv_walk.h"

#include <spirv/unified1/spirv.hpp>

#include <algorithm>

namespace Prismo {

using namespace spirv_layout;

namespace {

// The words are compared in host order, so a module with swapped bytes is refused by this check.
constexpr uint32_t kMagic = 0x07230203u;
// The version word keeps the major number in bits 16 to 23 and the minor in bits 8 to 15, so
// 0x10600 is 1.6 and a plain comparison orders versions.
constexpr uint32_t kNewestVersion = 0x10600u;
// SpecIds index a table; a literal far beyond any real shader's would make it huge.
constexpr uint32_t kSpecIdLimit = 1u << 16;

} // namespace

// Everything from an earlier parse is cleared first, so one object can be parsed again. A trailing
// partial word is dropped by the division by 4. The && chain stops at the first failing stage,
// which matters because buildGraph indexes words that only readWords has bounds-checked.
bool SpirvModule::parse(const uint32_t* words, size_t byteSize) {
    valid_ = false;
    instructions_.clear();
    inDegrees_.clear();
    outDegrees_.clear();
    order_.clear();
    results_.clear();
    specializations_.clear();
    decorations_.clear();
    phis_.clear();
    edges_.clear();
    backReferences_.clear();
    loopPhis_.clear();
    defaultSwitchConstant_ = kNone;
    words_ = words;
    wordCount_ = byteSize / 4;
    valid_ = readWords(words, byteSize) && buildGraph() && sortInstructions();
    return valid_;
}

// The binary search needs loopPhis_ in ascending order; buildGraph ensures this by visiting
// instructions in module order and adding each phi at most once.
bool SpirvModule::isLoopPhi(uint32_t instruction) const {
    return std::binary_search(loopPhis_.begin(), loopPhis_.end(), instruction);
}

// Puts the new edge at the head of from's list, so dependents are walked newest first. Edges link
// by pool index rather than by pointer, and therefore survive growth of the vector. The same pair
// may be linked twice, as for x + x; the degrees then count both.
void SpirvModule::addEdge(uint32_t from, uint32_t to) {
    edges_.push_back({to, instructions_[from].dependents});
    instructions_[from].dependents = uint32_t(edges_.size() - 1);
}

bool SpirvModule::readWords(const uint32_t* words, size_t byteSize) {
    if (byteSize < spirv::kHeaderWords * 4 || words == nullptr) {
        platform::log_error("Not enough words in SPIR-V.");
        return false;
    }
    if (words[0] != kMagic) {
        platform::log_error("Invalid SPIR-V Magic Number on header.");
        return false;
    }
    if (words[1] > kNewestVersion) {
        platform::log_error("SPIR-V Version is too new for the library. Max version for the library is 0x%X.",
                            kNewestVersion);
        return false;
    }
    const uint32_t bound = words[3];
    // No module has more instructions than words; the bound can be far larger.
    const size_t reserve = std::min<size_t>(bound, wordCount_);
    instructions_.reserve(reserve);
    edges_.reserve(reserve);
    // IDs are below the bound in a valid module, so a flat table indexed by ID is enough. kNone
    // marks an ID that no instruction defines.
    results_.assign(bound, kNone);
    // Gives back capacity that a previous parse with a larger bound may have left.
    results_.shrink_to_fit();
    bool resultsValid = true;
    const spirv::Walk walk = spirv::walkInstructions(
        std::span<const uint32_t>(words, wordCount_),
        [&](size_t position, uint32_t op, std::span<const uint32_t> instruction) {
            const uint32_t result = resultWord(op);
            if (result != 0) {
                if (instruction.size() <= result) {
                    platform::log_error("SPIR-V Parsing error. Instruction at word %zu is too short for its result.",
                                        position);
                    return resultsValid = false;
                }
                const uint32_t id = instruction[result];
                if (id >= bound) {
                    platform::log_error("SPIR-V Parsing error. Invalid Result ID: %u.", id);
                    return resultsValid = false;
                }
                // The instruction is appended further down, so the current size is the index it
                // will get. If an ID is defined twice, the later definition replaces the earlier
                // one.
                results_[id] = uint32_t(instructions_.size());
            }
            if (op == spv::OpDecorate || op == spv::OpMemberDecorate)
                decorations_.push_back(uint32_t(instructions_.size()));
            if (op == spv::OpPhi) phis_.push_back(uint32_t(instructions_.size()));
            instructions_.push_back({uint32_t(position), kNone});
            return true;
        });
    // A zero count would never advance; a count past the end would read beyond
    // the caller's words.
    if (walk.stop == spirv::WalkStop::ZeroCount)
        platform::log_error("SPIR-V Parsing error. Instruction at word %zu has a word count of 0.", walk.position);
    if (walk.stop == spirv::WalkStop::PastEnd)
        platform::log_error("SPIR-V Parsing error. Instruction at word %zu runs past the end of the module.",
                            walk.position);
    // resultsValid is tested separately because it records a failure found inside the callback,
    // not one of the walk itself.
    return walk.complete() && resultsValid;
}

// Edges run from a definition to its user, and from a branch or merge to the labels it names. Both
// mean that the source is evaluated before the target.
bool SpirvModule::buildGraph() {
    const uint32_t bound = uint32_t(results_.size());
    const auto defined = [&](uint32_t id) { return id < bound && results_[id] != kNone; };
    backReferences_.assign(instructions_.size(), 0);
    // Back-edge uses of phi values: counted as uses, but no edge, so loops sort.
    std::vector<uint32_t> loopUses;
    bool hasSwitch = false;
    // Index of the label opening the current block; the phi code compares parent blocks with it.
    uint32_t currentLabel = kNone;
    for (uint32_t i = 0; i < uint32_t(instructions_.size()); i++) {
        const uint32_t w = instructions_[i].wordIndex;
        const uint32_t* inst = words_ + w;
        const uint32_t op = opcodeOf(inst[0]);
        const uint32_t count = wordCountOf(inst[0]);
        if (!isAccepted(op)) {
            platform::log_error("%s is not supported yet.", opcodeName(op));
            return false;
        }
        if (op == spv::OpLabel) currentLabel = i;
        bool hasResult = false;
        bool hasType = false;
        resultAndType(op, hasResult, hasType);
        if (hasType) {
            // Words 1 and 2 can be read without a check: readWords has refused instructions too
            // short to hold their result.
            const uint32_t t = inst[1];
            if (t >= bound) {
                platform::log_error("SPIR-V Parsing error. Invalid Type ID: %u.", t);
                return false;
            }
            if (results_[t] == kNone) {
                platform::log_error("SPIR-V Parsing error. Result %u is not valid.", t);
                return false;
            }
            addEdge(results_[t], i);
            // Remembers the first integer OpConstant as the replacement constant for switches.
            // This is the constant's result ID, unlike the instruction indices kept elsewhere.
            if (op == spv::OpConstant && defaultSwitchConstant_ == kNone &&
                opcodeOf(words_[instructions_[results_[t]].wordIndex]) == spv::OpTypeInt)
                defaultSwitchConstant_ = inst[2];
        }
        if (op == spv::OpPhi) {
            for (uint32_t k = 3; k + 1 < count; k += 2) {
                const uint32_t value = inst[k];
                const uint32_t parent = inst[k + 1];
                if (value >= bound) {
                    platform::log_error("SPIR-V Parsing error. Invalid Operand ID: %u.", value);
                    return false;
                }
                if (results_[value] == kNone) {
                    platform::log_error("SPIR-V Parsing error. Result %u is not valid.", value);
                    return false;
                }
                if (!defined(parent)) {
                    platform::log_error("SPIR-V Parsing error. Invalid Parent ID: %u.", parent);
                    return false;
                }
                // Module order decides. With the block's label at index 40 and the phi at 41, a
                // parent label at 55 is a back edge, while a parent at 30 with a value at 12 gives
                // two ordinary edges.
                const bool backEdge = results_[parent] >= currentLabel || results_[value] > i;
                if (backEdge) {
                    // One phi can have several back-edge pairs; comparing with the last entry
                    // keeps the list free of duplicates.
                    if (loopPhis_.empty() || loopPhis_.back() != i) loopPhis_.push_back(i);
                    loopUses.push_back(results_[value]);
                } else {
                    addEdge(results_[value], i);
                    addEdge(results_[parent], i);
                }
            }
            // Three fixed words plus whole pairs make an odd count. With 6 words, the loop takes
            // words 3 and 4, and word 5 is a value with no parent.
            if (count % 2 == 0) {
                // A value without its parent: the pair is incomplete.
                platform::log_error("SPIR-V Parsing error. Invalid Parent ID: %u.", inst[count - 1]);
                return false;
            }
        } else {
            // The walk cannot be stopped from the visitor, so this flag silences the remaining
            // operands after the first error.
            bool ok = true;
            forEachOperand(inst, count, [&](uint32_t k) {
                if (!ok) return;
                const uint32_t x = inst[k];
                if (x >= bound) {
                    platform::log_error("SPIR-V Parsing error. Invalid Operand ID: %u.", x);
                    ok = false;
                } else if (results_[x] == kNone) {
                    platform::log_error("SPIR-V Parsing error. Result %u is not valid.", x);
                    ok = false;
                } else {
                    addEdge(results_[x], i);
                }
            });
            if (!ok) return false;
        }
        bool labelsOk = true;
        forEachLabel(inst, count, [&](uint32_t k) {
            if (!labelsOk) return;
            const uint32_t label = inst[k];
            if (!defined(label)) {
                platform::log_error("SPIR-V Parsing error. Invalid Operand ID: %u.", label);
                labelsOk = false;
                return;
            }
            // The edge is added for backward targets too, so the label's in-degree includes them.
            // A branch at index 70 to a label at 40 also raises backReferences_[40], which lets
            // the forward references be told apart.
            addEdge(i, results_[label]);
            if (results_[label] < i) backReferences_[results_[label]]++;
        });
        if (!labelsOk) return false;
        if (op == spv::OpSwitch) hasSwitch = true;
        // The ID literal is word 3, hence the check for four words. The table grows to fit: SpecId
        // 7 in an empty table makes 8 entries, and unused ones keep kNone. A repeated SpecId
        // overwrites the earlier entry.
        if (op == spv::OpDecorate && count >= 4 && inst[2] == spv::DecorationSpecId) {
            const uint32_t target = inst[1];
            if (!defined(target)) {
                platform::log_error("SPIR-V Parsing error. Invalid Operand ID: %u.", target);
                return false;
            }
            const uint32_t s = inst[3];
            if (s >= kSpecIdLimit) {
                platform::log_error("SPIR-V Parsing error. SpecId %u is too large.", s);
                return false;
            }
            if (specializations_.size() <= s) specializations_.resize(size_t(s) + 1);
            specializations_[s] = {results_[target], i};
        }
    }
    // Tested after the loop, so the position of the constant relative to the switch does not
    // matter.
    if (hasSwitch && defaultSwitchConstant_ == kNone) {
        platform::log_error("Unable to find an OpConstantInt to use as replacement for switches. Adding this "
                            "instruction automatically is not supported yet.");
        return false;
    }
    inDegrees_.assign(instructions_.size(), 0);
    outDegrees_.assign(instructions_.size(), 0);
    for (uint32_t a = 0; a < uint32_t(instructions_.size()); a++) {
        for (uint32_t e = instructions_[a].dependents; e != kNone; e = edges_[e].next) {
            inDegrees_[edges_[e].dependent]++;
            outDegrees_[a]++;
        }
    }
    // Back-edge values add to the use count of their definition but not to the phi's in-degree,
    // which would otherwise block the sort.
    for (uint32_t v : loopUses) outDegrees_[v]++;
    return true;
}

// First a topological sort: an instruction is released once its incoming edges are used up. Then
// each gets the length of its longest incoming path as depth, and order_ lists them by depth, so
// every edge leads from an earlier to a later position.
bool SpirvModule::sortInstructions() {
    const uint32_t n = uint32_t(instructions_.size());
    // Works on a copy because inDegrees_ itself stays available to the module's users.
    std::vector<uint32_t> remaining = inDegrees_;
    std::vector<uint32_t> stack;
    std::vector<uint32_t> sorted;
    stack.reserve(n);
    sorted.reserve(n);
    for (uint32_t i = 0; i < n; i++)
        if (remaining[i] == 0) stack.push_back(i);
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        sorted.push_back(i);
        for (uint32_t e = instructions_[i].dependents; e != kNone; e = edges_[e].next)
            if (--remaining[edges_[e].dependent] == 0) stack.push_back(edges_[e].dependent);
    }
    // Instructions on a cycle, and those depending on one, never reach zero and are missing from
    // sorted.
    if (sorted.size() < n) {
        platform::log_error("Sorting shader failed, possibly due to a cyclic dependency in the instruction graph "
                            "(possibly from loop operations).");
        return false;
    }
    std::vector<uint32_t> depth(n, 0);
    uint32_t deepest = 0;
    // In topological order, depth[i] is final when i is reached, since its predecessors have
    // already raised it.
    for (uint32_t i : sorted) {
        deepest = std::max(deepest, depth[i]);
        for (uint32_t e = instructions_[i].dependents; e != kNone; e = edges_[e].next)
            depth[edges_[e].dependent] = std::max(depth[edges_[e].dependent], depth[i] + 1);
    }
    // By depth, then by index: a counting sort keeps module order among equals.
    std::vector<uint32_t> starts(size_t(deepest) + 2, 0);
    // Counts are stored one slot up, so after the running sum starts[d] is the first position for
    // depth d. Depths 0, 1, 0 give starts 0, 2, 3 and the order 0, 2, 1.
    for (uint32_t i = 0; i < n; i++) starts[depth[i] + 1]++;
    for (size_t d = 1; d < starts.size(); d++) starts[d] += starts[d - 1];
    order_.resize(n);
    for (uint32_t i = 0; i < n; i++) order_[starts[depth[i]]++] = i;
    return true;
}

} // namespace Prismo
