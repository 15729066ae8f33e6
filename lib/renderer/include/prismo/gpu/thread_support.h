#pragma once
// Naming the calling thread. Priorities and the processors the process may use
// are the platform layer's (platform/thread_priority.h).
#include <string>

namespace Prismo {

// The name shown by debuggers and system tools; the host keeps its first 15 bytes.
void setCurrentThreadName(const std::string& utf8Name);

} // namespace Prismo
