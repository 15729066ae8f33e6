// Thread priorities and the processors the process may use.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread_priority.h"

namespace {

// A thread held to some of the processors counts only those: one, then two of
// the ones this process may use (the second case where it may use two).
TEST(ThreadPriority, AllowedProcessorsAreTheOnesThisThreadMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(platform::allowed_processor_count(), std::uint32_t(cpus.size()));
    for (size_t held : {size_t(1), size_t(2)}) {
        if (held > cpus.size()) continue;
        std::uint32_t counted = 0;
        std::thread t([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < held; i++) CPU_SET(cpus[i], &some);
            if (sched_setaffinity(0, sizeof(some), &some) == 0) counted = platform::allowed_processor_count();
        });
        t.join();
        EXPECT_EQ(counted, std::uint32_t(held)) << held << " processors";
    }
}

int current_nice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST(ThreadPriority, NiceValueTable) {
    using platform::ThreadPriority;
    EXPECT_EQ(platform::thread_nice_value(ThreadPriority::Idle), 19);
    EXPECT_EQ(platform::thread_nice_value(ThreadPriority::BelowNormal), 5);
    EXPECT_EQ(platform::thread_nice_value(ThreadPriority::Normal), 0);
    EXPECT_LT(platform::thread_nice_value(ThreadPriority::Highest), platform::thread_nice_value(ThreadPriority::AboveNormal));
    EXPECT_EQ(platform::thread_nice_value(static_cast<ThreadPriority>(7)), 0); // beyond the table: normal
}

// Each case in a thread of its own: an unprivileged thread can lower its
// priority but never raise it again.
TEST(ThreadPriority, PriorityAppliesToTheCallingThreadOnly) {
    const int before = current_nice();
    bool accepted[2] = {};
    int nice[2] = {};
    std::thread idle([&] {
        accepted[0] = platform::set_current_thread_priority(platform::ThreadPriority::Idle);
        nice[0] = current_nice();
    });
    idle.join();
    std::thread normal([&] {
        accepted[1] = platform::set_current_thread_priority(static_cast<platform::ThreadPriority>(7));
        nice[1] = current_nice();
    });
    normal.join();
    EXPECT_TRUE(accepted[0]);
    EXPECT_EQ(nice[0], 19);
    if (before == 0) {
        EXPECT_TRUE(accepted[1]);
        EXPECT_EQ(nice[1], 0);
    }
    EXPECT_EQ(current_nice(), before);
}

// A thread parked at a given weakness (a nice value, or the idle class) until
// released, reporting its id and what it runs at.
class ParkedThread {
public:
    ParkedThread(int nice, bool idleClass) {
        thread = std::thread([this, nice, idleClass] {
            const auto tid = static_cast<id_t>(syscall(SYS_gettid));
            setpriority(PRIO_PROCESS, tid, nice);
            if (idleClass) {
                const sched_param none{};
                sched_setscheduler(0, SCHED_IDLE, &none);
            }
            std::unique_lock<std::mutex> lock(mutex);
            id = tid;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return id != 0; });
    }
    ~ParkedThread() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        thread.join();
    }
    int nice() const {
        errno = 0;
        return getpriority(PRIO_PROCESS, id);
    }
    int policy() const { return sched_getscheduler(static_cast<pid_t>(id)); }

private:
    std::mutex mutex;
    std::condition_variable changed;
    id_t id = 0;
    bool released = false;
    std::thread thread;
};

// Whether this process may give a thread back a stronger priority than it has,
// which ordinary users may not do.
bool may_raise_threads() {
    bool raised = false;
    std::thread probe([&] {
        const auto self = static_cast<id_t>(syscall(SYS_gettid));
        const int own = current_nice();
        if (setpriority(PRIO_PROCESS, self, 19) != 0) return;
        raised = own == 19 || setpriority(PRIO_PROCESS, self, own) == 0;
    });
    probe.join();
    return raised;
}

// An end that joins threads it did not make raises every weaker thread of the
// process (by nice value or the idle class) to its own priority for as long as
// it runs, and gives the threads that outlive it their own back. An equal
// thread is left alone.
TEST(ThreadPriority, WeakerThreadsOfTheProcessRunAtTheCallersPriorityUntilTheEnd) {
    const int own = current_nice();
    ASSERT_LT(own, 19) << "the test needs a thread weaker than itself";
    ParkedThread niced(19, false), idle(19, true), equal(own, false);
    ASSERT_EQ(niced.nice(), 19);
    ASSERT_EQ(idle.policy(), SCHED_IDLE);
    const bool raises = may_raise_threads();
    {
        const platform::WeakerThreadsRaised raised;
        if (raises) {
            EXPECT_EQ(raised.raised_count(), 2u);
            EXPECT_EQ(niced.nice(), own);
            EXPECT_EQ(idle.policy(), SCHED_OTHER);
            EXPECT_EQ(idle.nice(), own);
        } else {
            // Without the right a stronger nice value is refused (leaving the idle
            // class may be allowed, depending on the limit).
            EXPECT_EQ(niced.nice(), 19);
        }
        EXPECT_EQ(equal.nice(), own);
        EXPECT_EQ(equal.policy(), SCHED_OTHER);
    }
    EXPECT_EQ(niced.nice(), 19);
    EXPECT_EQ(idle.policy(), SCHED_IDLE);
    EXPECT_EQ(idle.nice(), 19);
    EXPECT_EQ(equal.nice(), own);
}

} // namespace
