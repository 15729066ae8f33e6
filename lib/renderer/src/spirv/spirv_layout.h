#pragma once
// What the specialiser knows of each opcode: whether it is accepted, where its ID
// operands sit, and its name. Shared by the parser and the specialiser, which must
// walk operands the same way or the reference counts would disagree.
#include <cstddef>
#include <cstdint>

namespace Prismo::spirv_layout {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kRemoved = 0xFFFFFFFFu;

constexpr uint32_t opcodeOf(uint32_t word) { return word & 0xFFFFu; }
constexpr uint32_t wordCountOf(uint32_t word) { return word >> 16; }

// The opcode's name in the SPIR-V registry, "Unknown" for a number it does not know.
const char* opcodeName(uint32_t opcode);

bool isAccepted(uint32_t opcode);
void resultAndType(uint32_t opcode, bool& hasResult, bool& hasType);

// The word of an instruction that holds its result ID, or 0 when it has none.
uint32_t resultWord(uint32_t opcode);

// Where the ID operands of an opcode start and how they are spaced. count is kAll for
// "up to the end of the instruction"; literal is the operand position of the one
// non-ID operand (kNoLiteral for none).
struct OperandLayout {
    static constexpr uint8_t kAll = 0xFF;
    static constexpr uint8_t kNoLiteral = 0xFF;
    uint8_t start = 0;
    uint8_t count = 0;
    uint8_t stride = 1;
    uint8_t literal = kNoLiteral;
    bool literalIsString = false;
};

// Null for an opcode without ID operands that the specialiser follows.
const OperandLayout* operandLayout(uint32_t opcode);

// Calls visit(word offset inside the instruction) for every ID operand of the
// instruction at `inst` with `count` words. Never reads past the instruction.
// OpSpecConstantOp is walked by its inner opcode: its operands start at word 4 and
// the literal indices of OpCompositeExtract, OpCompositeInsert and OpVectorShuffle
// are skipped.
template <typename Visit>
void forEachOperand(const uint32_t* inst, uint32_t count, Visit&& visit) {
    const uint32_t op = opcodeOf(inst[0]);
    if (op == 52) { // OpSpecConstantOp
        if (count < 5) return;
        uint32_t ids = count - 4;
        switch (inst[3]) {
        case 81: ids = 1; break; // OpCompositeExtract: composite, then indices
        case 79:
        case 82: ids = 2; break; // OpVectorShuffle, OpCompositeInsert
        default: break;
        }
        for (uint32_t k = 0; k < ids && 4 + k < count; k++) visit(4 + k);
        return;
    }
    const OperandLayout* layout = operandLayout(op);
    if (layout == nullptr) return;
    uint32_t position = layout->start;
    for (uint32_t k = 0; (layout->count == OperandLayout::kAll || k < layout->count) && position < count; k++) {
        if (k == layout->literal) {
            if (layout->literalIsString) {
                // The string's length with its terminator, rounded up to words.
                uint32_t words = 0;
                const char* text = reinterpret_cast<const char*>(inst + position);
                const size_t limit = size_t(count - position) * 4;
                size_t length = 0;
                while (length < limit && text[length] != '\0') length++;
                words = uint32_t((length + 4) / 4);
                position += words;
            } else {
                position += 1;
            }
            continue;
        }
        visit(position);
        position += layout->stride;
    }
}

// The label words that a merge or branch instruction names, as word offsets.
template <typename Visit>
void forEachLabel(const uint32_t* inst, uint32_t count, Visit&& visit) {
    switch (opcodeOf(inst[0])) {
    case 246: // OpLoopMerge: merge block, continue target
        for (uint32_t k = 1; k <= 2 && k < count; k++) visit(k);
        break;
    case 247: // OpSelectionMerge
    case 249: // OpBranch
        if (count > 1) visit(1);
        break;
    case 250: // OpBranchConditional: true, false
        for (uint32_t k = 2; k <= 3 && k < count; k++) visit(k);
        break;
    case 251: // OpSwitch: default, then (literal, label) pairs
        for (uint32_t k = 2; k < count; k += 2) visit(k);
        break;
    default: break;
    }
}

constexpr bool isBlockTerminator(uint32_t opcode) { return opcode >= 249 && opcode <= 255; }

} // namespace Prismo::spirv_layout
