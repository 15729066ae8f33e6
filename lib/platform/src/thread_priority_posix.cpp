/*
 * Works on Linux nice values thread by thread; a lower number means a larger share of the
 * processor. A priority level becomes the calling thread's nice value, or that thread's value is
 * copied to another by kernel id. WeakerThreadsRaised does this across the process for a scope:
 * its constructor lifts threads weaker than the caller and records each change, and its destructor
 * undoes the recorded ones.
 */
#include "platform/thread_priority.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

namespace platform {

namespace {

// A thread's nice value; `known` is false when the system would not say.
int nice_of(id_t tid, bool& known) {
    // A nice value of -1 is legal and is also the error return, so only a cleared errno tells them
    // apart.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    known = nice != -1 || errno == 0;
    return nice;
}

// The thread's start time in clock ticks since boot (field 22 of its stat
// file), or 0 when the thread is gone.
std::uint64_t thread_start_time(long tid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%ld/stat", tid);
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return 0;
    char text[1024];
    const std::size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[length] = 0;
    // The name in parentheses may hold spaces and parentheses; fields follow the last ')'.
    const char* field = std::strrchr(text, ')');
    if (field == nullptr) return 0;
    // Field 3 (the state) follows; the start time is 19 fields further on.
    for (int spaces = 0; spaces < 20 && *field != 0; field++)
        if (*field == ' ') spaces++;
    // The 20th space after ')' leads to field 22. Text that ends early leaves an empty string
    // here, which parses as 0, the same answer as for a missing thread.
    return std::strtoull(field, nullptr, 10);
}

} // namespace

int thread_nice_value(ThreadPriority priority) {
    static constexpr int nice[] = {19, 10, 5, 0, -5, -10};
    const auto index = static_cast<std::size_t>(priority);
    return index < std::size(nice) ? nice[index] : 0;
}

bool set_current_thread_priority(ThreadPriority priority) {
    // On Linux a nice value belongs to a thread when set by its thread id.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(current_thread_system_id()), thread_nice_value(priority)) == 0;
}

std::uint64_t current_thread_system_id() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

bool share_current_thread_priority(std::uint64_t system_id) {
    bool known = false;
    const int own = nice_of(static_cast<id_t>(current_thread_system_id()), known);
    return known && setpriority(PRIO_PROCESS, static_cast<id_t>(system_id), own) == 0;
}

std::uint32_t allowed_processor_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<std::uint32_t>(count);
    }
    // The count from the standard library may be 0 when unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

WeakerThreadsRaised::WeakerThreadsRaised() {
    const long self = static_cast<long>(current_thread_system_id());
    bool known = false;
    const int own = nice_of(static_cast<id_t>(self), known);
    if (!known) return;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (const dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not wholly numeric, and the caller itself.
        if (end == entry->d_name || *end != 0 || tid == self) continue;
        Raised r;
        r.system_id = static_cast<std::uint64_t>(tid);
        r.nice = nice_of(static_cast<id_t>(tid), known);
        if (!known) continue;
        r.idle_class = sched_getscheduler(static_cast<pid_t>(tid)) == SCHED_IDLE;
        // With own at 0, a thread at 5 is raised and one at -5 is left alone, unless it is in the
        // idle class, which is weak whatever its nice value.
        if (r.nice <= own && !r.idle_class) continue;
        r.start_time = thread_start_time(tid);
        // Without a start time the destructor could not recognise the thread again, so it is left
        // unchanged.
        if (r.start_time == 0) continue;
        bool changed = false;
        if (r.idle_class) {
            const sched_param normal{};
            changed = sched_setscheduler(static_cast<pid_t>(tid), SCHED_OTHER, &normal) == 0;
        }
        if (r.nice > own) changed |= setpriority(PRIO_PROCESS, static_cast<id_t>(tid), own) == 0;
        if (changed) raised_.push_back(r);
    }
    closedir(tasks);
}

WeakerThreadsRaised::~WeakerThreadsRaised() {
    for (const Raised& r : raised_) {
        // Thread ids are reused: a different start time means the raised thread has ended, and a
        // newcomer with its id must not be touched.
        if (thread_start_time(static_cast<long>(r.system_id)) != r.start_time) continue;
        setpriority(PRIO_PROCESS, static_cast<id_t>(r.system_id), r.nice);
        if (r.idle_class) {
            const sched_param idle{};
            sched_setscheduler(static_cast<pid_t>(r.system_id), SCHED_IDLE, &idle);
        }
    }
}

} // namespace platform
