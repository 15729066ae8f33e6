#include "prismo/gpu/thread_support.h"

#include <cerrno>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <thread>

#include <platform/thread_name.h>

namespace Prismo {

void setCurrentThreadName(const std::string& utf8Name) { platform::set_current_thread_name(utf8Name); }

int threadNiceValue(u32 priorityIndex) {
    // Idle to Highest, as far apart as the scheduler's weights make them.
    static constexpr int nice[] = {19, 10, 5, 0, -5, -10};
    return priorityIndex < std::size(nice) ? nice[priorityIndex] : 0;
}

bool setCurrentThreadPriority(u32 priorityIndex) {
    // On Linux a nice value belongs to a thread when set by its thread id.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, tid, threadNiceValue(priorityIndex)) == 0;
}

u32 hardwareThreadCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return u32(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

u64 currentThreadSystemId() { return static_cast<u64>(syscall(SYS_gettid)); }

bool shareCurrentThreadPriority(u64 systemId) {
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    if (own == -1 && errno != 0) return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(systemId), own) == 0;
}

} // namespace Prismo
