#pragma once

// What an operation's operand kinds say: which register file, which width,
// and where the register number lies in the instruction's fields.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "hexfold/generator.h"

namespace Hexfold {

inline bool is_gpr(OperandKind kind) {
    return kind == OperandKind::Rd || kind == OperandKind::Rs || kind == OperandKind::Rt;
}
inline bool is_long(OperandKind kind) {
    return kind == OperandKind::FdLong || kind == OperandKind::FsLong || kind == OperandKind::FtLong;
}
inline bool is_single(OperandKind kind) {
    return kind == OperandKind::FdSingle || kind == OperandKind::FsSingle || kind == OperandKind::FtSingle;
}
inline bool is_double(OperandKind kind) {
    return kind == OperandKind::FdDouble || kind == OperandKind::FsDouble || kind == OperandKind::FtDouble;
}

// Where each kind's register number lies in InstructionFields; -1 for kinds
// without one. Looked up rather than switched on: nearly every operand of
// every operation asks.
inline constexpr std::array<std::int8_t, static_cast<std::size_t>(OperandKind::JumpTarget) + 1> kRegisterField = [] {
    std::array<std::int8_t, static_cast<std::size_t>(OperandKind::JumpTarget) + 1> at{};
    at.fill(-1);
    auto set = [&](std::initializer_list<OperandKind> kinds, std::size_t offset) {
        for (OperandKind kind : kinds) at[static_cast<std::size_t>(kind)] = static_cast<std::int8_t>(offset);
    };
    set({OperandKind::Rd}, offsetof(InstructionFields, rd));
    set({OperandKind::Rs}, offsetof(InstructionFields, rs));
    set({OperandKind::Rt}, offsetof(InstructionFields, rt));
    set({OperandKind::FdSingle, OperandKind::FdDouble, OperandKind::FdWord, OperandKind::FdLong},
        offsetof(InstructionFields, fd));
    set({OperandKind::FsSingle, OperandKind::FsDouble, OperandKind::FsWord, OperandKind::FsLong},
        offsetof(InstructionFields, fs));
    set({OperandKind::FtSingle, OperandKind::FtDouble, OperandKind::FtWord, OperandKind::FtLong},
        offsetof(InstructionFields, ft));
    return at;
}();

inline int register_number(OperandKind kind, const InstructionFields& f) {
    const auto k = static_cast<std::size_t>(kind);
    const int at = k < kRegisterField.size() ? kRegisterField[k] : -1;
    return at < 0 ? -1 : reinterpret_cast<const std::uint8_t*>(&f)[at];
}

// The bit of a general-register operand among 32, none for other kinds.
inline std::uint32_t gpr_bit(OperandKind kind, const InstructionFields& f) {
    return is_gpr(kind) ? std::uint32_t{1} << register_number(kind, f) : 0;
}

} // namespace Hexfold
