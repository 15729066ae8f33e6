/*
 * Maps instruction ids to plain-data descriptions of what each instruction computes: the operation
 * kind, where the result goes, where the inputs come from, how they are converted first, and which
 * checks go with them. Four row lists, built partly by small helper functions, are spread at
 * compile time into arrays indexed by instruction id. The lookup functions at the end return a
 * pointer into one of those arrays, or null when that table has no entry for the id. Nothing here
 * emits code: the translator asks the tables in turn and hands the entry it finds to the
 * generator.
 */
#include "operation_tables.h"

#include <array>
#include <optional>
#include <utility>

namespace Hexfold::detail {
namespace {

using I = InstructionId;
using O = OperandKind;
using U = UnaryOpKind;
using B = BinaryOpKind;
using S = StoreKind;

// Readable names for the two trailing flags of a row, which are positional: check_fr comes first,
// then check_nan. A row can therefore not ask for the NaN check without also spelling out the
// first flag.
constexpr bool fr = true;
constexpr bool nan = true;

// Rows read kind, output, input, so the destination comes first: Mtc1 writes FsWord from Rt, while
// Mfc1 writes Rt from FsWord. Mfc1 sign-extends because the word lands in a 64-bit register:
// 0x80000000 must become 0xFFFFFFFF80000000. Conversions from FsWord or FsLong carry no nan flag,
// since an integer bit pattern cannot be a NaN.
constexpr std::pair<I, UnaryOperation> kUnary[] = {
    {I::Lui, {U::LoadUpper, O::Rt, O::ImmUnsigned}},
    {I::Mthi, {U::Copy, O::Hi, O::Rs}},
    {I::Mtlo, {U::Copy, O::Lo, O::Rs}},
    {I::Mfhi, {U::Copy, O::Rd, O::Hi}},
    {I::Mflo, {U::Copy, O::Rd, O::Lo}},
    {I::Mtc1, {U::Copy, O::FsWord, O::Rt}},
    {I::Mfc1, {U::SignExtend32, O::Rt, O::FsWord}},
    {I::Dmtc1, {U::Copy, O::FsLong, O::Rt}},
    {I::Dmfc1, {U::Copy, O::Rt, O::FsLong}},
    {I::MovS, {U::Copy, O::FdSingle, O::FsSingle, fr}},
    {I::MovD, {U::Copy, O::FdDouble, O::FsDouble, fr}},
    {I::NegS, {U::NegF32, O::FdSingle, O::FsSingle, fr, nan}},
    {I::AbsS, {U::AbsF32, O::FdSingle, O::FsSingle, fr, nan}},
    {I::SqrtS, {U::SqrtF32, O::FdSingle, O::FsSingle, fr, nan}},
    {I::NegD, {U::NegF64, O::FdDouble, O::FsDouble, fr, nan}},
    {I::AbsD, {U::AbsF64, O::FdDouble, O::FsDouble, fr, nan}},
    {I::SqrtD, {U::SqrtF64, O::FdDouble, O::FsDouble, fr, nan}},
    {I::CvtSW, {U::F32FromW, O::FdSingle, O::FsWord, fr}},
    {I::CvtDW, {U::F64FromW, O::FdDouble, O::FsWord, fr}},
    {I::CvtWS, {U::WFromF32, O::FdWord, O::FsSingle, fr}},
    {I::CvtWD, {U::WFromF64, O::FdWord, O::FsDouble, fr}},
    {I::CvtDS, {U::F64FromF32, O::FdDouble, O::FsSingle, fr, nan}},
    {I::CvtSD, {U::F32FromF64, O::FdSingle, O::FsDouble, fr, nan}},
    {I::CvtDL, {U::F64FromL, O::FdDouble, O::FsLong, fr}},
    {I::CvtSL, {U::F32FromL, O::FdSingle, O::FsLong, fr}},
    {I::CvtLD, {U::LFromF64, O::FdLong, O::FsDouble, fr, nan}},
    {I::CvtLS, {U::LFromF32, O::FdLong, O::FsSingle, fr, nan}},
    {I::TruncWS, {U::TruncWFromF32, O::FdWord, O::FsSingle, fr}},
    {I::RoundWS, {U::RoundWFromF32, O::FdWord, O::FsSingle, fr}},
    {I::CeilWS, {U::CeilWFromF32, O::FdWord, O::FsSingle, fr}},
    {I::FloorWS, {U::FloorWFromF32, O::FdWord, O::FsSingle, fr}},
    {I::TruncWD, {U::TruncWFromF64, O::FdWord, O::FsDouble, fr}},
    {I::RoundWD, {U::RoundWFromF64, O::FdWord, O::FsDouble, fr}},
    {I::CeilWD, {U::CeilWFromF64, O::FdWord, O::FsDouble, fr}},
    {I::FloorWD, {U::FloorWFromF64, O::FdWord, O::FsDouble, fr}},
};
// Pins the number of rows, so one dropped or added by accident stops the build; change the number
// together with the list. It does not notice two rows with the same id.
static_assert(std::size(kUnary) == 35);

// Computes Rd from Rs and Rt, in that order, which matters for subtraction and Less. Negu fits as
// a plain Sub32 because its Rs field names the zero register, giving 0 - Rt.
constexpr BinaryOperation gpr3(B kind, U first = U::Copy, U second = U::Copy) {
    return {kind, O::Rd, {first, second}, {O::Rs, O::Rt}};
}
// Immediate forms write Rt, not Rd. The immediate gets no conversion of its own, so its operand
// kind decides how the 16 bits widen: 0xFFFF is -1 as ImmSigned and 65535 as ImmUnsigned.
constexpr BinaryOperation imm(B kind, O immediate, U first = U::Copy) {
    return {kind, O::Rt, {first, U::Copy}, {O::Rs, immediate}};
}
// The value to shift is in Rt, and Rs, when used, holds the amount. Amounts from a register need a
// mask because MIPS looks only at the low bits: 33 shifts a 32-bit value by 1 under Mask5 but a
// 64-bit value by 33 under Mask6.
constexpr BinaryOperation shift(B kind, U value, O amount, U amount_conversion = U::Copy) {
    return {kind, O::Rd, {value, amount_conversion}, {O::Rt, amount}};
}
// The caller must keep is_double in step with the kind, as nothing derives one from the other:
// AddF64 with false would describe a double addition on single operands.
constexpr BinaryOperation fp3(B kind, bool is_double) {
    return is_double ? BinaryOperation{kind, O::FdDouble, {U::Copy, U::Copy}, {O::FsDouble, O::FtDouble}, fr, nan}
                     : BinaryOperation{kind, O::FdSingle, {U::Copy, U::Copy}, {O::FsSingle, O::FtSingle}, fr, nan};
}
// Float compares set the condition flag. The console raises the flag for an
// unordered pair in c.un, c.ueq, c.ngl and their kin, and we do not: c.un is
// always false and c.ueq, c.ngl compare as their ordered forms, so code that
// feeds NaNs to these compares gets a different flag than on the console.
constexpr BinaryOperation fcmp(B kind, bool is_double) {
    // The nan flag is left out, unlike in fp3, so no NaN check is requested for the operands of a
    // compare.
    return is_double ? BinaryOperation{kind, O::FpCondition, {U::Copy, U::Copy}, {O::FsDouble, O::FtDouble}, fr}
                     : BinaryOperation{kind, O::FpCondition, {U::Copy, U::Copy}, {O::FsSingle, O::FtSingle}, fr};
}
// A load is a binary operation because it has two inputs, the base in Rs and a signed offset:
// 0xFFF8 reaches 8 bytes below the base. Only the destination varies, so Lwc1 and Ldc1 override
// the output, and Ldc1 also asks for the fr check.
constexpr BinaryOperation load(B kind, O output = O::Rt, bool check_fr = false) {
    return {kind, output, {U::Copy, U::Copy}, {O::Rs, O::ImmSigned}, check_fr};
}

// Several ids may share a kind, as Add and Addu do, when the tables draw no distinction between
// them. Logical right shifts convert the value to unsigned so that zeros come in at the top,
// arithmetic ones to signed so that the sign does. Sltiu keeps ImmSigned although it compares
// unsigned, because MIPS sign-extends that immediate first. The Plus32 amounts reach shifts a
// 5-bit field cannot hold: a field of 4 means 36.
constexpr std::pair<I, BinaryOperation> kBinary[] = {
    {I::Add, gpr3(B::Add32)},
    {I::Addu, gpr3(B::Add32)},
    {I::Sub, gpr3(B::Sub32)},
    {I::Subu, gpr3(B::Sub32)},
    {I::Negu, gpr3(B::Sub32)},
    {I::Dadd, gpr3(B::Add64)},
    {I::Daddu, gpr3(B::Add64)},
    {I::Dsub, gpr3(B::Sub64)},
    {I::Dsubu, gpr3(B::Sub64)},
    {I::Addi, imm(B::Add32, O::ImmSigned)},
    {I::Addiu, imm(B::Add32, O::ImmSigned)},
    {I::Daddi, imm(B::Add64, O::ImmSigned)},
    {I::Daddiu, imm(B::Add64, O::ImmSigned)},
    {I::And, gpr3(B::And)},
    {I::Or, gpr3(B::Or)},
    {I::Nor, gpr3(B::Nor)},
    {I::Xor, gpr3(B::Xor)},
    {I::Andi, imm(B::And, O::ImmUnsigned)},
    {I::Ori, imm(B::Or, O::ImmUnsigned)},
    {I::Xori, imm(B::Xor, O::ImmUnsigned)},
    {I::Sll, shift(B::ShiftLeft32, U::Copy, O::ShiftAmount)},
    {I::Dsll, shift(B::ShiftLeft64, U::Copy, O::ShiftAmount)},
    {I::Dsll32, shift(B::ShiftLeft64, U::Copy, O::ShiftAmountPlus32)},
    {I::Srl, shift(B::ShiftRightLogical32, U::ToUnsigned32, O::ShiftAmount)},
    {I::Dsrl, shift(B::ShiftRightLogical64, U::ToUnsigned64, O::ShiftAmount)},
    {I::Dsrl32, shift(B::ShiftRightLogical64, U::ToUnsigned64, O::ShiftAmountPlus32)},
    {I::Sra, shift(B::ShiftRightArith32, U::ToSigned64, O::ShiftAmount)},
    {I::Dsra, shift(B::ShiftRightArith64, U::ToSigned64, O::ShiftAmount)},
    {I::Dsra32, shift(B::ShiftRightArith64, U::ToSigned64, O::ShiftAmountPlus32)},
    {I::Sllv, shift(B::ShiftLeft32, U::Copy, O::Rs, U::Mask5)},
    {I::Dsllv, shift(B::ShiftLeft64, U::Copy, O::Rs, U::Mask6)},
    {I::Srlv, shift(B::ShiftRightLogical32, U::ToUnsigned32, O::Rs, U::Mask5)},
    {I::Dsrlv, shift(B::ShiftRightLogical64, U::ToUnsigned64, O::Rs, U::Mask6)},
    {I::Srav, shift(B::ShiftRightArith32, U::ToSigned64, O::Rs, U::Mask5)},
    {I::Dsrav, shift(B::ShiftRightArith64, U::ToSigned64, O::Rs, U::Mask6)},
    {I::Slt, gpr3(B::Less, U::ToSigned64, U::ToSigned64)},
    {I::Sltu, gpr3(B::Less, U::ToUnsigned64, U::ToUnsigned64)},
    {I::Slti, imm(B::Less, O::ImmSigned, U::ToSigned64)},
    {I::Sltiu, imm(B::Less, O::ImmSigned, U::ToUnsigned64)},
    {I::AddS, fp3(B::AddF32, false)},
    {I::SubS, fp3(B::SubF32, false)},
    {I::MulS, fp3(B::MulF32, false)},
    {I::DivS, fp3(B::DivF32, false)},
    {I::AddD, fp3(B::AddF64, true)},
    {I::SubD, fp3(B::SubF64, true)},
    {I::MulD, fp3(B::MulF64, true)},
    {I::DivD, fp3(B::DivF64, true)},
    {I::CEqS, fcmp(B::EqualF32, false)},
    {I::CSeqS, fcmp(B::EqualF32, false)},
    {I::CUeqS, fcmp(B::EqualF32, false)},
    {I::CNglS, fcmp(B::EqualF32, false)},
    {I::COltS, fcmp(B::LessF32, false)},
    {I::CLtS, fcmp(B::LessF32, false)},
    {I::CUltS, fcmp(B::LessF32, false)},
    {I::CNgeS, fcmp(B::LessF32, false)},
    {I::COleS, fcmp(B::LessOrEqualF32, false)},
    {I::CLeS, fcmp(B::LessOrEqualF32, false)},
    {I::CUleS, fcmp(B::LessOrEqualF32, false)},
    {I::CNgtS, fcmp(B::LessOrEqualF32, false)},
    {I::CFS, fcmp(B::AlwaysFalse, false)},
    {I::CUnS, fcmp(B::AlwaysFalse, false)},
    {I::CSfS, fcmp(B::AlwaysFalse, false)},
    {I::CNgleS, fcmp(B::AlwaysFalse, false)},
    {I::CEqD, fcmp(B::EqualF64, true)},
    {I::CSeqD, fcmp(B::EqualF64, true)},
    {I::CUeqD, fcmp(B::EqualF64, true)},
    {I::CNglD, fcmp(B::EqualF64, true)},
    {I::COltD, fcmp(B::LessF64, true)},
    {I::CLtD, fcmp(B::LessF64, true)},
    {I::CUltD, fcmp(B::LessF64, true)},
    {I::CNgeD, fcmp(B::LessF64, true)},
    {I::COleD, fcmp(B::LessOrEqualF64, true)},
    {I::CLeD, fcmp(B::LessOrEqualF64, true)},
    {I::CUleD, fcmp(B::LessOrEqualF64, true)},
    {I::CNgtD, fcmp(B::LessOrEqualF64, true)},
    {I::CFD, fcmp(B::AlwaysFalse, true)},
    {I::CUnD, fcmp(B::AlwaysFalse, true)},
    {I::CSfD, fcmp(B::AlwaysFalse, true)},
    {I::CNgleD, fcmp(B::AlwaysFalse, true)},
    {I::Ld, load(B::LoadDoubleword)},
    {I::Lw, load(B::LoadWord)},
    {I::Lwu, load(B::LoadWordUnsigned)},
    {I::Lh, load(B::LoadHalf)},
    {I::Lhu, load(B::LoadHalfUnsigned)},
    {I::Lb, load(B::LoadByte)},
    {I::Lbu, load(B::LoadByteUnsigned)},
    {I::Ldl, load(B::LoadDoublewordLeft)},
    {I::Ldr, load(B::LoadDoublewordRight)},
    {I::Lwl, load(B::LoadWordLeft)},
    {I::Lwr, load(B::LoadWordRight)},
    {I::Lwc1, load(B::LoadWord, O::FtWord)},
    {I::Ldc1, load(B::LoadDoubleword, O::FtLong, fr)},
};
static_assert(std::size(kBinary) == 92);

// Equality does not depend on signedness, so both registers are compared without conversion.
constexpr BranchCondition compare(B kind, bool likely) {
    return {kind, {U::Copy, U::Copy}, {O::Rs, O::Rt}, false, likely};
}
// The signed conversion is essential: read as unsigned, no register would ever be below zero and
// bltz could never be taken. With it, 0xFFFFFFFFFFFFFFFF counts as -1.
constexpr BranchCondition sign_test(B kind, bool link, bool likely) {
    return {kind, {U::ToSigned64, U::Copy}, {O::Rs, O::Zero}, link, likely};
}
// Tests the flag that the float compares write. Against zero, Equal means the flag is clear (Bc1f)
// and NotEqual means it is set (Bc1t).
constexpr BranchCondition fp_condition(B kind, bool likely) {
    return {kind, {U::Copy, U::Copy}, {O::FpCondition, O::Zero}, false, likely};
}

// The link flag is set just for the four forms that also save a return address, and likely for
// those whose delay slot runs only when the branch is taken.
constexpr std::pair<I, BranchCondition> kBranch[] = {
    {I::Beq, compare(B::Equal, false)},
    {I::Beql, compare(B::Equal, true)},
    {I::Bne, compare(B::NotEqual, false)},
    {I::Bnel, compare(B::NotEqual, true)},
    {I::Bgez, sign_test(B::GreaterOrEqual, false, false)},
    {I::Bgezl, sign_test(B::GreaterOrEqual, false, true)},
    {I::Bgtz, sign_test(B::Greater, false, false)},
    {I::Bgtzl, sign_test(B::Greater, false, true)},
    {I::Blez, sign_test(B::LessOrEqual, false, false)},
    {I::Blezl, sign_test(B::LessOrEqual, false, true)},
    {I::Bltz, sign_test(B::Less, false, false)},
    {I::Bltzl, sign_test(B::Less, false, true)},
    {I::Bgezal, sign_test(B::GreaterOrEqual, true, false)},
    {I::Bgezall, sign_test(B::GreaterOrEqual, true, true)},
    {I::Bltzal, sign_test(B::Less, true, false)},
    {I::Bltzall, sign_test(B::Less, true, true)},
    {I::Bc1f, fp_condition(B::Equal, false)},
    {I::Bc1fl, fp_condition(B::Equal, true)},
    {I::Bc1t, fp_condition(B::NotEqual, false)},
    {I::Bc1tl, fp_condition(B::NotEqual, true)},
};
static_assert(std::size(kBranch) == 20);

// A row names only the kind and the register holding the data. There is no flag for the fr check
// here, so translate_operation recognises the doubleword float store by its kind.
constexpr std::pair<I, StoreOperation> kStore[] = {
    {I::Sd, {S::StoreDoubleword, O::Rt}},
    {I::Sdl, {S::StoreDoublewordLeft, O::Rt}},
    {I::Sdr, {S::StoreDoublewordRight, O::Rt}},
    {I::Sw, {S::StoreWord, O::Rt}},
    {I::Swl, {S::StoreWordLeft, O::Rt}},
    {I::Swr, {S::StoreWordRight, O::Rt}},
    {I::Sh, {S::StoreHalf, O::Rt}},
    {I::Sb, {S::StoreByte, O::Rt}},
    {I::Sdc1, {S::StoreFpDoubleword, O::FtLong}},
    {I::Swc1, {S::StoreFpWord, O::FtWord}},
};
static_assert(std::size(kStore) == 10);

// Indexed by instruction id; an id is in at most one table.
template <typename T, std::size_t N>
class IdTable {
public:
    // A repeated id would silently replace the earlier row. An id at or past Count would index
    // outside the array, which the compiler rejects because the tables are constant expressions.
    constexpr explicit IdTable(const std::pair<I, T> (&entries)[N]) {
        for (const auto& [id, value] : entries) {
            slots_[static_cast<std::size_t>(id)] = value;
        }
    }
    // The range test comes first so that an id at or past Count yields null instead of reading
    // outside the array.
    const T* find(I id) const {
        std::size_t index = static_cast<std::size_t>(id);
        return index < slots_.size() && slots_[index] ? &*slots_[index] : nullptr;
    }

private:
    // The optional tells an id without a row apart from a real entry whose fields all happen to be
    // zero. Count has to stay above every real id.
    std::array<std::optional<T>, static_cast<std::size_t>(I::Count)> slots_{};
};

// Being constexpr, the tables are complete before any code runs, so a lookup made during static
// initialisation works too.
constexpr IdTable kUnaryTable(kUnary);
constexpr IdTable kBinaryTable(kBinary);
constexpr IdTable kBranchTable(kBranch);
constexpr IdTable kStoreTable(kStore);

} // namespace

// The entries live as long as the program, so callers may keep the pointers and must not free
// them.
const UnaryOperation* find_unary_operation(InstructionId id) { return kUnaryTable.find(id); }
const BinaryOperation* find_binary_operation(InstructionId id) { return kBinaryTable.find(id); }
const BranchCondition* find_branch_condition(InstructionId id) { return kBranchTable.find(id); }
const StoreOperation* find_store_operation(InstructionId id) { return kStoreTable.find(id); }

} // namespace Hexfold::detail
