#pragma once
// A SPIR-V module read once for specialisation: every instruction indexed, result
// IDs mapped to instructions, specialisation constants, decorations and phis
// recorded, and a dependency graph with the order in which the specialiser
// evaluates the instructions. After a successful parse the object is read-only, so
// any number of threads may specialise it at once.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Prismo {

class SpirvModule {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    struct Instruction {
        uint32_t wordIndex = 0;
        uint32_t dependents = kNone; // head of the dependent list in the edge pool
    };

    struct Specialization {
        uint32_t constant = kNone;   // instruction index of the constant
        uint32_t decoration = kNone; // instruction index of its OpDecorate SpecId
    };

    struct Edge {
        uint32_t dependent = kNone;
        uint32_t next = kNone;
    };

    // Reads `byteSize` bytes of host-order words. The words are not copied: they must
    // stay alive and unchanged while the module is used. Returns false after writing
    // one line to stderr; the object must then not be specialised.
    bool parse(const uint32_t* words, size_t byteSize);

    // True after a successful parse, until the next parse starts.
    bool valid() const { return valid_; }

    const uint32_t* words() const { return words_; }
    uint64_t wordCount() const { return wordCount_; }
    const std::vector<Instruction>& instructions() const { return instructions_; }
    const std::vector<uint32_t>& inDegrees() const { return inDegrees_; }
    const std::vector<uint32_t>& outDegrees() const { return outDegrees_; }
    const std::vector<uint32_t>& order() const { return order_; }
    const std::vector<uint32_t>& results() const { return results_; }
    const std::vector<Specialization>& specializations() const { return specializations_; }
    const std::vector<uint32_t>& decorations() const { return decorations_; }
    const std::vector<uint32_t>& phis() const { return phis_; }
    const std::vector<Edge>& edges() const { return edges_; }
    uint32_t defaultSwitchConstant() const { return defaultSwitchConstant_; }

    // Per instruction: how many of the merge and branch instructions naming this
    // label come after it in the module (loop back edges and a loop's continue
    // declaration in its own header). They never keep a block alive: a loop whose
    // entry is gone is unreachable even though its back edge still names it.
    const std::vector<uint32_t>& backReferences() const { return backReferences_; }

    // Whether a phi (by instruction index) takes a value over a back edge: a pair
    // whose parent block is the phi's own block or a later one, or whose value is
    // defined after the phi. Such a phi is never folded, and its back-edge pairs
    // make no graph edges, so loops sort.
    bool isLoopPhi(uint32_t instruction) const;

private:
    bool readWords(const uint32_t* words, size_t byteSize);
    bool buildGraph();
    bool sortInstructions();
    void addEdge(uint32_t from, uint32_t to);

    const uint32_t* words_ = nullptr;
    uint64_t wordCount_ = 0;
    std::vector<Instruction> instructions_;
    std::vector<uint32_t> inDegrees_;
    std::vector<uint32_t> outDegrees_;
    std::vector<uint32_t> order_;
    std::vector<uint32_t> results_;
    std::vector<Specialization> specializations_;
    std::vector<uint32_t> decorations_;
    std::vector<uint32_t> phis_;
    std::vector<Edge> edges_;
    std::vector<uint32_t> backReferences_;
    std::vector<uint32_t> loopPhis_; // sorted instruction indices
    uint32_t defaultSwitchConstant_ = kNone;
    bool valid_ = false;
};

} // namespace Prismo
