// The idle thread on the shared lavapipe device with validation: it dispatches
// only while idle work is on, never while the worker's other user holds the work
// lock, stays off where it is not allowed, and stops at once.
#include "app/idle_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "frame/frame_fixtures.h"

namespace Prismo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class IdleThreadTest : public FrameGPUTest {
protected:
    IdleThreadSetup setupFor(bool allowed) {
        IdleThreadSetup s;
        s.worker = worker.get();
        s.shaderLibrary = library;
        s.workMutex = &workMutex;
        s.allowed = allowed;
        return s;
    }
    // Whether `done` holds within 10 s.
    static bool within(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + 10s;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    std::mutex workMutex;
};

TEST_F(IdleThreadTest, DispatchesOnlyWhileOnAndTheWorkerIsFree) {
    IdleThread idle(setupFor(true));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(idle.dispatchCount(), 0u) << "dispatched while off";

    idle.setActive(true);
    EXPECT_TRUE(within([&] { return idle.dispatchCount() >= 3; })) << idle.dispatchCount();

    {
        // The workload thread's hold on the worker: no dispatch meanwhile.
        std::lock_guard<std::mutex> busy(workMutex);
        const u64 before = idle.dispatchCount();
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(idle.dispatchCount(), before) << "dispatched on a worker in use";
    }
    const u64 released = idle.dispatchCount();
    EXPECT_TRUE(within([&] { return idle.dispatchCount() > released; }));

    idle.setActive(false);
    // One dispatch may have been under way.
    const u64 off = idle.dispatchCount() + 1;
    std::this_thread::sleep_for(30ms);
    EXPECT_LE(idle.dispatchCount(), off);

    // Destroyed while on: it stops after at most the dispatch in progress.
    idle.setActive(true);
    const auto start = Clock::now();
    idle.stop();
    idle.join();
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(IdleThreadTest, StaysOffWhereNotAllowed) {
    IdleThread idle(setupFor(false));
    idle.setActive(true);
    EXPECT_FALSE(idle.isActive());
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(idle.dispatchCount(), 0u);
}

} // namespace
} // namespace Prismo::test
