#include "prismo/gpu/thread_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <thread>

#include <platform/signal_stack.h>
#include <platform/thread_name.h>

namespace Prismo {

void setCurrentThreadName(const std::string& utf8Name) { platform::set_current_thread_name(utf8Name); }

void addCurrentThreadSignalStack() { platform::add_signal_stack(); }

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

namespace {

// A thread's nice value; `known` is false when the host would not say.
int niceOf(id_t tid, bool& known) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    known = nice != -1 || errno == 0;
    return nice;
}

// The thread's start time in clock ticks since boot (field 22 of its stat
// file), or 0 when the thread is gone.
u64 threadStartTime(long tid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%ld/stat", tid);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return 0;
    char text[1024];
    const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[length] = 0;
    // The name in parentheses may hold spaces and parentheses; fields follow the last ')'.
    const char* field = std::strrchr(text, ')');
    if (field == nullptr) return 0;
    // Field 3 (the state) follows; the start time is 19 fields further on.
    for (int spaces = 0; spaces < 20 && *field != 0; field++)
        if (*field == ' ') spaces++;
    return std::strtoull(field, nullptr, 10);
}

} // namespace

bool shareCurrentThreadPriority(u64 systemId) {
    bool known = false;
    const int own = niceOf(static_cast<id_t>(currentThreadSystemId()), known);
    return known && setpriority(PRIO_PROCESS, static_cast<id_t>(systemId), own) == 0;
}

ProcessThreadsRaised::ProcessThreadsRaised() {
    const long self = static_cast<long>(currentThreadSystemId());
    bool known = false;
    const int own = niceOf(static_cast<id_t>(self), known);
    if (!known) return;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (const dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != 0 || tid == self) continue;
        Raised r;
        r.systemId = static_cast<u64>(tid);
        r.nice = niceOf(static_cast<id_t>(tid), known);
        if (!known) continue;
        r.idleClass = sched_getscheduler(static_cast<pid_t>(tid)) == SCHED_IDLE;
        if (r.nice <= own && !r.idleClass) continue;
        r.startTime = threadStartTime(tid);
        if (r.startTime == 0) continue;
        bool changed = false;
        if (r.idleClass) {
            const sched_param normal{};
            changed = sched_setscheduler(static_cast<pid_t>(tid), SCHED_OTHER, &normal) == 0;
        }
        if (r.nice > own) changed |= setpriority(PRIO_PROCESS, static_cast<id_t>(tid), own) == 0;
        if (changed) raised.push_back(r);
    }
    closedir(tasks);
}

ProcessThreadsRaised::~ProcessThreadsRaised() {
    for (const Raised& r : raised) {
        if (threadStartTime(static_cast<long>(r.systemId)) != r.startTime) continue;
        setpriority(PRIO_PROCESS, static_cast<id_t>(r.systemId), r.nice);
        if (r.idleClass) {
            const sched_param idle{};
            sched_setscheduler(static_cast<pid_t>(r.systemId), SCHED_IDLE, &idle);
        }
    }
}

} // namespace Prismo
