/*
 * Runs a loop that sleeps on a condition variable until idle work is on, then submits one small
 * dispatch per round. Both flags change under idleMutex, which the loop holds except while it
 * dispatches. A stop takes precedence over active work.
 */
#include "app/idle_thread.h"

#include <chrono>

#include "gpu/render_worker.h"
#include "gpu/thread_support.h"
#include "shaders/shader_library.h"

namespace Prismo {

IdleThread::IdleThread(const IdleThreadSetup& setup) : in(setup) {
    thread = std::thread([this] {
        addCurrentThreadSignalStack();
        run();
    });
}

IdleThread::~IdleThread() {
    stop();
    join();
}

void IdleThread::setActive(bool value) {
    {
        std::lock_guard<std::mutex> lock(idleMutex);
        // Where idle work is not allowed, a request to turn it on leaves the thread asleep.
        active = value && in.allowed;
    }
    idleChanged.notify_all();
}

bool IdleThread::isActive() {
    std::lock_guard<std::mutex> lock(idleMutex);
    return active;
}

void IdleThread::stop() {
    {
        // Under the lock, so that the thread cannot miss the change between its test and its wait.
        std::lock_guard<std::mutex> lock(idleMutex);
        running.store(false);
    }
    idleChanged.notify_all();
}

void IdleThread::join() {
    if (thread.joinable()) thread.join();
}

void IdleThread::dispatch() {
    const FixedPipeline& idle = in.shaderLibrary->idle;
    if (!idle.isValid()) return;
    grael::RenderCommandList& list = *in.worker->commandList;
    list.begin();
    list.setPipeline(idle.pipeline.get());
    list.setComputePipelineLayout(idle.pipelineLayout.get());
    list.dispatch(1, 1, 1);
    list.end();
    in.worker->execute();
    // The GPU must finish before run gives up workMutex, since the worker's other user records
    // into the same command list.
    in.worker->wait();
    dispatches.fetch_add(1);
}

void IdleThread::run() {
    setCurrentThreadName("Prismo Idle");
    std::unique_lock<std::mutex> lock(idleMutex);
    for (;;) {
        idleChanged.wait(lock, [this] { return active || !running.load(); });
        if (!running.load()) return;
        // Released so that setActive, isActive and stop never block on the GPU wait in dispatch.
        lock.unlock();
        {
            // When the worker is busy, this round is skipped, not queued.
            std::unique_lock<std::mutex> work(*in.workMutex, std::try_to_lock);
            if (work.owns_lock()) dispatch();
        }
        lock.lock();
        // A millisecond until the next one, cut short by a stop.
        idleChanged.wait_for(lock, std::chrono::milliseconds(1), [this] { return !running.load(); });
    }
}

} // namespace Prismo
