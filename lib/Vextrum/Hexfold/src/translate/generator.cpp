#include "hexfold/generator.h"

namespace Hexfold {

bool is_float_operand(OperandKind kind) { return kind >= OperandKind::FdSingle && kind <= OperandKind::FtLong; }

} // namespace Hexfold
