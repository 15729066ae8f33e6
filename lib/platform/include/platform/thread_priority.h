#pragma once

// The scheduler's view of the process's threads: how strongly each runs, and
// the processors the process may use.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest };

// The scheduling weight (nice value) a priority stands for, as far apart as
// the scheduler's weights make them; a value outside the enumeration means
// Normal. Raising a thread above Normal needs a privilege that ordinary users lack.
int thread_nice_value(ThreadPriority priority);

// Sets the calling thread's priority; false when the system refused it.
bool set_current_thread_priority(ThreadPriority priority);

// The calling thread's id as the system's scheduler knows it.
std::uint64_t current_thread_system_id();

// Gives a thread of this process (by its scheduler id) the calling thread's own
// priority, so that work the caller waits for is not starved by the machine's
// load; false when the system refused it (raising a thread back needs a
// privilege that ordinary users may lack) or the thread is gone.
bool share_current_thread_priority(std::uint64_t system_id);

// The processors this process may run on, at least 1: a process held to some
// of the machine's processors (an affinity mask, a container's CPU set) counts
// only those, so that it does not start more busy threads than it has
// processors for.
std::uint32_t allowed_processor_count();

// For its lifetime, every other thread of this process that runs weaker than the
// constructing thread (a higher nice value, or the idle class) runs at that
// thread's priority; threads still alive at destruction get their own back. An
// end that joins threads it did not make (a driver's idle-priority cache writer,
// say) would otherwise wait for them behind the machine's load. Threads the
// system refuses to raise are left as they are. Constructor and destructor on one thread.
class WeakerThreadsRaised {
public:
    WeakerThreadsRaised();
    ~WeakerThreadsRaised();
    WeakerThreadsRaised(const WeakerThreadsRaised&) = delete;
    WeakerThreadsRaised& operator=(const WeakerThreadsRaised&) = delete;

    // How many threads were raised.
    std::size_t raised_count() const { return raised_.size(); }

private:
    struct Raised {
        std::uint64_t system_id = 0;
        // When the thread started, so that a reused id is not taken for it.
        std::uint64_t start_time = 0;
        int nice = 0;
        bool idle_class = false;
    };
    std::vector<Raised> raised_;
};

} // namespace platform
