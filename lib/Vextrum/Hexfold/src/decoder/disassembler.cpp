#include <cstdio>
#include <string>

#include "hexfold/encodings.h"
#include "hexfold/instruction.h"

namespace Hexfold {
namespace {

constexpr const char* kGprNames[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra",
};

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string format(const char* pattern, std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

std::string operand(char code, const Instruction& insn) {
    switch (code) {
    case 'd': return kGprNames[insn.rd()];
    case 's': return kGprNames[insn.rs()];
    case 't': return kGprNames[insn.rt()];
    case 'z': return kGprNames[0];
    case 'S': return format("$f%u", insn.fs());
    case 'T': return format("$f%u", insn.ft());
    case 'D': return format("$f%u", insn.fd());
    case 'E': return format("$%u", insn.rd());
    case 'e': return format("$%u", insn.rt());
    case 'F': return insn.rd() == 0 ? "c1_fir" : insn.rd() == 31 ? "c1_fcsr" : format("$%u", insn.rd());
    case 'a': return hex(insn.sa());
    case 'i': return std::to_string(insn.signed_immediate());
    case 'u': return hex(insn.immediate());
    case 'k': return hex(insn.rt());
    case 'o': {
        char text[24];
        std::snprintf(text, sizeof(text), "%d(%s)", insn.signed_immediate(), kGprNames[insn.rs()]);
        return text;
    }
    case 'b': return hex(insn.branch_target());
    case 'j': return hex(insn.jump_target());
    case 'R': return insn.rd() == 31 ? std::string() : kGprNames[insn.rd()];
    case 'B': {
        // break code: the upper ten bits, then the lower ten only when set.
        std::uint32_t upper = (insn.word >> 16) & 0x3FF;
        std::uint32_t lower = (insn.word >> 6) & 0x3FF;
        if (upper == 0 && lower == 0) return {};
        char text[24];
        std::snprintf(text, sizeof(text), lower == 0 ? "0x%x" : "0x%x,0x%x", upper, lower);
        return text;
    }
    case 'Y': {
        std::uint32_t code_field = (insn.word >> 6) & 0xFFFFF;
        return code_field == 0 ? std::string() : hex(code_field);
    }
    case 'Q': {
        std::uint32_t code_field = (insn.word >> 6) & 0x3FF;
        return code_field == 0 ? std::string() : hex(code_field);
    }
    case 'C': return hex(insn.word & 0x1FFFFFF);
    default: return "?";
    }
}

} // namespace

std::string disassemble(const Instruction& insn) {
    if (!insn.valid()) {
        return ".word\t" + hex(insn.word);
    }
    const Encoding& encoding = encodings()[static_cast<std::size_t>(insn.id) - 1];
    std::string text(encoding.mnemonic);
    bool first = true;
    for (char code : encoding.syntax) {
        if (code == ',') {
            continue;
        }
        std::string part = operand(code, insn);
        if (part.empty()) {
            continue;
        }
        text += first ? '\t' : ',';
        text += part;
        first = false;
    }
    return text;
}

} // namespace Hexfold
