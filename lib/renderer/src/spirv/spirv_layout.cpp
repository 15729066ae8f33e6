/*
 * Answers per-opcode questions about SPIR-V instructions from two lookup tables. One, filled at
 * compile time, says which opcodes the parser lets through; the other, filled on first use from a
 * switch, says which words of an instruction hold IDs. The two are independent: an accepted opcode
 * may have no layout, and then operandLayout returns null and the operand walk visits nothing.
 * Result and type words are left out of the layouts and are found through resultAndType and
 * resultWord.
 */
#include "spirv/spirv_layout.h"

#include <spirv/unified1/spirv.hpp>

#include <array>

namespace Prismo::spirv_layout {

namespace {

// One flag for each value of the 16-bit opcode field, so any opcode taken from an instruction word
// indexes it directly. Opcodes outside the listed ranges stay false, and a module using one fails
// to parse.
struct AcceptedTable {
    std::array<bool, 65536> accepted{};

    // Both ends are inclusive. The table is a constexpr object, so a range past the last element
    // would stop the build.
    constexpr void range(uint32_t first, uint32_t last) {
        for (uint32_t op = first; op <= last; op++) accepted[op] = true;
    }

    constexpr AcceptedTable() {
        range(1, 1);   // OpUndef
        range(3, 3);   // OpSource
        range(5, 6);   // OpName, OpMemberName
        range(10, 12); // OpExtension, OpExtInstImport, OpExtInst
        range(14, 17); // OpMemoryModel .. OpCapability
        range(19, 30); // OpTypeVoid .. OpTypeStruct
        range(32, 33); // OpTypePointer, OpTypeFunction
        range(41, 44); // OpConstantTrue .. OpConstantComposite
        range(46, 46); // OpConstantNull
        // glslang writes every expression over a specialisation constant as an
        // OpSpecConstantOp and boolean constants as OpSpecConstantTrue/False.
        range(48, 50);   // OpSpecConstantTrue, OpSpecConstantFalse, OpSpecConstant
        // The gap at 51 is OpSpecConstantComposite, which is therefore rejected.
        range(52, 52);   // OpSpecConstantOp
        range(54, 57);   // OpFunction .. OpFunctionCall
        range(59, 59);   // OpVariable
        range(61, 62);   // OpLoad, OpStore
        range(65, 65);   // OpAccessChain
        range(71, 72);   // OpDecorate, OpMemberDecorate
        range(79, 84);   // OpVectorShuffle .. OpTranspose
        range(86, 100);  // OpSampledImage .. OpImage
        range(103, 103); // OpImageQuerySizeLod
        range(106, 106); // OpImageQueryLevels
        range(109, 112); // OpConvertFToU .. OpConvertUToF
        range(124, 124); // OpBitcast
        range(126, 152); // OpSNegate .. OpSMulExtended
        range(154, 155); // OpAny, OpAll
        range(164, 191); // OpLogicalEqual .. OpFUnordGreaterThanEqual
        range(194, 205); // OpShiftRightLogical .. OpBitCount
        range(207, 209); // OpDPdx, OpDPdy, OpFwidth
        range(245, 255); // OpPhi .. OpUnreachable
        range(400, 400); // OpCopyLogical
    }
};

constexpr AcceptedTable kAccepted;

using L = OperandLayout;
constexpr L kAll1{1, L::kAll, 1};

// Gives start, count, stride, literal position and string flag in that order. Positions count
// operands from start, not words from the instruction's beginning. Result and type IDs are
// excluded, so an opcode with both usually starts at word 3.
OperandLayout layoutOf(uint32_t op, bool& found) {
    found = true;
    switch (op) {
    // Word 3 is the instruction set and word 4 the literal instruction number: position 1 is
    // skipped and the IDs resume at word 5.
    case spv::OpExtInst: return {3, L::kAll, 1, 1, false};
    // The entry function is word 2, the name string starts at word 3, and the interface IDs follow
    // wherever the string ends.
    case spv::OpEntryPoint: return {2, L::kAll, 1, 1, true};
    case spv::OpExecutionMode:
    case spv::OpDecorate:
    case spv::OpMemberDecorate:
    // Just the condition or selector counts here; the target labels are reported by forEachLabel.
    case spv::OpBranchConditional:
    case spv::OpSwitch:
    case spv::OpReturnValue: return {1, 1, 1};
    case spv::OpTypeVector:
    case spv::OpTypeImage:
    case spv::OpTypeSampledImage:
    case spv::OpTypeRuntimeArray: return {2, 1, 1};
    case spv::OpTypeArray: return {2, 2, 1};
    case spv::OpTypeStruct:
    case spv::OpTypeFunction: return {2, L::kAll, 1};
    case spv::OpTypePointer:
    case spv::OpLoad:
    case spv::OpCompositeExtract:
    case spv::OpCopyObject:
    case spv::OpTranspose:
    case spv::OpImage:
    case spv::OpImageQueryLevels:
    case spv::OpConvertFToU:
    case spv::OpConvertFToS:
    case spv::OpConvertSToF:
    case spv::OpConvertUToF:
    case spv::OpBitcast:
    case spv::OpSNegate:
    case spv::OpFNegate:
    case spv::OpAny:
    case spv::OpAll:
    case spv::OpLogicalNot:
    case spv::OpNot:
    case spv::OpBitReverse:
    case spv::OpBitCount:
    case spv::OpDPdx:
    case spv::OpDPdy:
    case spv::OpFwidth:
    case spv::OpCopyLogical: return {3, 1, 1};
    case spv::OpConstantComposite:
    case spv::OpFunctionCall:
    case spv::OpAccessChain:
    case spv::OpCompositeConstruct: return {3, L::kAll, 1};
    // Word 3 is a literal, so the ID is at word 4. An OpVariable without an initialiser has four
    // words, and the walk ends before reading it.
    case spv::OpFunction:
    case spv::OpVariable: return {4, 1, 1};
    case spv::OpStore: return {1, 2, 1};
    case spv::OpVectorShuffle:
    case spv::OpCompositeInsert:
    case spv::OpSampledImage:
    case spv::OpImageQuerySizeLod:
    case spv::OpLogicalEqual:
    case spv::OpLogicalNotEqual:
    case spv::OpLogicalOr:
    case spv::OpLogicalAnd: return {3, 2, 1};
    // Image and coordinate come first, then the literal image-operands mask at position 2 (word
    // 5), then the IDs that the mask calls for. The depth-compare and gather forms have one more
    // ID before the mask.
    case spv::OpImageSampleImplicitLod:
    case spv::OpImageSampleExplicitLod:
    case spv::OpImageSampleProjImplicitLod:
    case spv::OpImageSampleProjExplicitLod:
    case spv::OpImageFetch:
    case spv::OpImageRead: return {3, L::kAll, 1, 2, false};
    case spv::OpImageSampleDrefImplicitLod:
    case spv::OpImageSampleDrefExplicitLod:
    case spv::OpImageSampleProjDrefImplicitLod:
    case spv::OpImageSampleProjDrefExplicitLod:
    case spv::OpImageGather:
    case spv::OpImageDrefGather: return {3, L::kAll, 1, 3, false};
    case spv::OpImageWrite: return {1, L::kAll, 1, 3, false};
    case spv::OpSelect:
    case spv::OpBitFieldSExtract:
    case spv::OpBitFieldUExtract: return {3, 3, 1};
    case spv::OpBitFieldInsert: return {3, 4, 1};
    // A stride of 2 visits the values at words 3, 5, 7 and passes over the parent labels between
    // them.
    case spv::OpPhi: return {3, L::kAll, 2};
    default: break;
    }
    // These ranges hold two-operand instructions. Unary opcodes inside or beside them must be
    // handled by the switch above first.
    if ((op >= spv::OpIAdd && op <= spv::OpSMulExtended) ||
        (op >= spv::OpIEqual && op <= spv::OpFUnordGreaterThanEqual) ||
        (op >= spv::OpShiftRightLogical && op <= spv::OpBitwiseAnd))
        return {3, 2, 1};
    // The returned layout is a filler: LayoutTable stores found as present, and operandLayout
    // returns null when it is false.
    found = false;
    return kAll1;
}

struct LayoutTable {
    std::array<OperandLayout, 512> layouts{};
    std::array<bool, 512> present{};

    LayoutTable() {
        for (uint32_t op = 0; op < 512; op++) {
            bool found = false;
            layouts[op] = layoutOf(op, found);
            present[op] = found;
        }
    }
};

// Built on the first call; initialisation of a function-local static is thread-safe, and the table
// is constant afterwards, so pointers into it stay good.
const LayoutTable& layoutTable() {
    static const LayoutTable table;
    return table;
}

} // namespace

bool isAccepted(uint32_t opcode) { return opcode < kAccepted.accepted.size() && kAccepted.accepted[opcode]; }

void resultAndType(uint32_t opcode, bool& hasResult, bool& hasType) {
    hasResult = false;
    hasType = false;
    spv::HasResultAndType(static_cast<spv::Op>(opcode), &hasResult, &hasType);
}

// With a type, word 1 is the type and word 2 the result, as in OpLoad; without one the result is
// word 1, as in OpTypeInt. Zero can mean "none" because word 0 holds the opcode and word count.
uint32_t resultWord(uint32_t opcode) {
    bool hasResult = false;
    bool hasType = false;
    resultAndType(opcode, hasResult, hasType);
    if (!hasResult) return 0;
    return hasType ? 2 : 1;
}

const OperandLayout* operandLayout(uint32_t opcode) {
    // OpCopyLogical (400) is the only accepted opcode above 255 with operands.
    const LayoutTable& table = layoutTable();
    if (opcode >= table.layouts.size() || !table.present[opcode]) return nullptr;
    return &table.layouts[opcode];
}

} // namespace Prismo::spirv_layout
