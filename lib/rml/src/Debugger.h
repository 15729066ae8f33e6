// The element debugger's state and the text it shows.
#pragma once

#include <Rml/Context.h>

namespace Rml::detail {

bool debugger_visible(Context& context);
void debugger_context_destroyed(Context* context);
// One line per element from the document down to the element under the pointer:
// tag, id, classes, pseudo-classes and the border box.
void debugger_describe(Context& context, std::vector<String>& lines, std::vector<Element*>& chain);

} // namespace Rml::detail
