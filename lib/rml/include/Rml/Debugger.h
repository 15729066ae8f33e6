// A minimal element debugger: an overlay naming the elements under the pointer.
#pragma once

#include <Rml/Context.h>

namespace Rml::Debugger {

// Attaches the debugger to one context; it starts hidden.
bool Initialise(Context* host_context);
void Shutdown();
void SetVisible(bool visibility);
bool IsVisible();
// The overlay's text for the current pointer position (also what it draws).
std::vector<String> DescribeHoverChain();

} // namespace Rml::Debugger
