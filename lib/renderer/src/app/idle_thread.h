#pragma once
// The "Prismo Idle" thread: while idle work is on (the user's "High Performance
// State"), it keeps the GPU from clocking down between frames with a dispatch of
// one empty compute group every millisecond on the workload worker. It shares the
// worker with the workload thread and takes it only when the workload thread is
// not using it (the workload queue's idleWorkMutex, which it only tries).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "prismo/types.h"

namespace Prismo {

class ShaderLibrary;
struct RenderWorker;

struct IdleThreadSetup {
    RenderWorker* worker = nullptr; // "Workload Graphics"
    const ShaderLibrary* shaderLibrary = nullptr;
    std::mutex* workMutex = nullptr; // held by the worker's other user while it records or runs
    // False on a CPU device, where a dispatch and a fence wait every millisecond
    // only take processor time from the frame: idle work then stays off.
    bool allowed = true;
};

class IdleThread {
public:
    // Starts the thread, with idle work off.
    explicit IdleThread(const IdleThreadSetup& setup);
    IdleThread(const IdleThread&) = delete;
    IdleThread& operator=(const IdleThread&) = delete;
    // Stops and joins.
    ~IdleThread();

    // Any thread. Turning it on wakes the thread at once.
    void setActive(bool active);
    bool isActive();
    // Any thread: the thread leaves its waits and ends after at most one dispatch.
    void stop();
    void join();
    // Dispatches run so far.
    u64 dispatchCount() const { return dispatches.load(); }

private:
    void run();
    void dispatch();

    IdleThreadSetup in;
    std::mutex idleMutex;
    std::condition_variable idleChanged;
    bool active = false;
    std::atomic<bool> running{true};
    std::atomic<u64> dispatches{0};
    std::thread thread;
};

} // namespace Prismo
