/*
 * Writes a label id out as text, and tells by the declared order of the operand kinds which ones
 * are floating point.
 */
#include "hexfold/generator.h"

namespace Hexfold {

std::string label_text(LabelId label) {
    switch (label.kind) {
    case LabelKind::Skip: return "skip_" + std::to_string(label.number);
    case LabelKind::After: return "after_" + std::to_string(label.number);
    case LabelKind::Address: break;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "L_00000000";
    std::uint32_t address = label.number;
    // Fills the hex digits from the right: 0x80001234 gives L_80001234, and leading zeros stay.
    for (int i = 9; i >= 2; --i, address >>= 4) text[static_cast<std::size_t>(i)] = kDigits[address & 15];
    return text;
}

bool is_float_operand(OperandKind kind) { return kind >= OperandKind::FdSingle && kind <= OperandKind::FtLong; }

} // namespace Hexfold
