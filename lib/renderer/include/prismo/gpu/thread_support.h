#pragma once
// Naming and prioritising the calling thread.
#include <string>

#include "prismo/types.h"

namespace Prismo {

enum class ThreadPriority : u32 { Idle = 0, Lowest = 1, BelowNormal = 2, Normal = 3, AboveNormal = 4, Highest = 5 };

// The name shown by debuggers and system tools; the host keeps its first 15 bytes.
void setCurrentThreadName(const std::string& utf8Name);

// The scheduling weight (nice value) a priority index stands for; any index
// above Highest means Normal. Raising a thread above Normal needs a privilege
// that ordinary users lack.
int threadNiceValue(u32 priorityIndex);

// Sets the calling thread's priority; false when the host refused it.
bool setCurrentThreadPriority(u32 priorityIndex);

// The hardware threads this process may run on, at least 1: a process held to
// some of the machine's processors (an affinity mask, a container's CPU set)
// counts only those, so that it does not start more busy threads than it has
// processors for.
u32 hardwareThreadCount();

// The calling thread's id as the host's scheduler knows it.
u64 currentThreadSystemId();

// Gives a thread of this process (by its scheduler id) the calling thread's own
// priority, so that work the caller waits for is not starved by the machine's
// load; false when the host refused it (raising a thread back needs a privilege
// that ordinary users may lack) or the thread is gone.
bool shareCurrentThreadPriority(u64 systemId);

} // namespace Prismo
