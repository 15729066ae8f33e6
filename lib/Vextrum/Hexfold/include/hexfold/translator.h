#pragma once

// Turns one MIPS function of a module into calls on a Generator: labels,
// operations, branches with their delay slots, calls and returns.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hexfold/generator.h"
#include "hexfold/symbol_context.h"

namespace Hexfold {

// Per section, addresses of functions known only by their address; the
// translator appends to it when a call lands on one.
using StaticFunctions = std::vector<std::vector<std::uint32_t>>;

// Translates function `function_index` of `context`. `listing`, when given,
// receives an indented listing (cleared when the function fails) and the
// generator a comment per instruction; without it, no comments are emitted.
// `use_reference_table` makes relocations that carry a reference symbol read
// their section address from the reference section table. Diagnostics go to
// standard output (informational) and standard error; false when the function
// cannot be translated.
bool translate_function_body(Generator& generator, const SymbolContext& context, std::size_t function_index,
                             std::string* listing, StaticFunctions* static_functions, bool use_reference_table);

// The live code handle's entry: translate_function_body, run a second time
// for a function the generator asks to see again.
bool translate_function_live(Generator& generator, const SymbolContext& context, std::size_t function_index,
                             std::string* listing, StaticFunctions* static_functions, bool use_reference_table);

enum class CallTarget { NotFound, Found, Static, Ambiguous };

// Which function a call to `target` from code of section `section_index`
// reaches; `function_index` is set for Found.
CallTarget find_call_target(const SymbolContext& context, std::uint16_t section_index, std::uint32_t target,
                            std::size_t& function_index);

// The name a function goes by in diagnostics and in the generated code.
std::string function_name(const SymbolContext& context, std::size_t function_index);

} // namespace Hexfold
