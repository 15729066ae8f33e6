#pragma once
// Naming the calling thread and giving it a signal stack. Priorities and the
// processors the process may use are the platform layer's (platform/thread_priority.h).
#include <string>

namespace Prismo {

// The name shown by debuggers and system tools; the host keeps its first 15 bytes.
void setCurrentThreadName(const std::string& utf8Name);

// A signal stack of the calling thread's own, until it ends, so that a stack
// overflow on it still reaches the crash handler. Every thread the renderer
// starts calls it first.
void addCurrentThreadSignalStack();

} // namespace Prismo
