#pragma once
// Naming and prioritising the calling thread.
#include <string>
#include <vector>

#include "prismo/types.h"

namespace Prismo {

enum class ThreadPriority : u32 { Idle = 0, Lowest = 1, BelowNormal = 2, Normal = 3, AboveNormal = 4, Highest = 5 };

// The name shown by debuggers and system tools; the host keeps its first 15 bytes.
void setCurrentThreadName(const std::string& utf8Name);

// A signal stack of the calling thread's own, until it ends, so that a stack
// overflow on it still reaches the crash handler. Every thread the renderer
// starts calls it first.
void addCurrentThreadSignalStack();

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

// For its lifetime, every other thread of this process that runs weaker than the
// constructing thread (a higher nice value, or the idle class) runs at that
// thread's priority; threads still alive at destruction get their own back. An
// end that joins threads it did not make (a driver's idle-priority cache writer,
// say) would otherwise wait for them behind the machine's load. Threads the host
// refuses to raise are left as they are. Constructor and destructor on one thread.
class ProcessThreadsRaised {
public:
    ProcessThreadsRaised();
    ~ProcessThreadsRaised();
    ProcessThreadsRaised(const ProcessThreadsRaised&) = delete;
    ProcessThreadsRaised& operator=(const ProcessThreadsRaised&) = delete;

    // How many threads were raised.
    size_t raisedCount() const { return raised.size(); }

private:
    struct Raised {
        u64 systemId = 0;
        // When the thread started, so that a reused id is not taken for it.
        u64 startTime = 0;
        int nice = 0;
        bool idleClass = false;
    };
    std::vector<Raised> raised;
};

} // namespace Prismo
