/*
 * Each list gets its own thread, and a flag guarded by a mutex holds back the others while job 0
 * runs. Threads start in the constructor and are joined at the latest in the destructor, so
 * whatever the job refers to must live until then.
 */
#include "shaders/first_job_threads.h"

#include <exception>

#include "gpu/thread_support.h"
#include "platform/log.h"

namespace Prismo {

FirstJobThreads::FirstJobThreads(std::vector<std::vector<uint32_t>> lists, Job job)
    : lists_(std::move(lists)), job_(std::move(job)) {
    // Nothing to wait for when job 0 does not head list 0.
    firstFinished_ = lists_.empty() || lists_[0].empty() || lists_[0][0] != 0;
    for (size_t k = 0; k < lists_.size(); k++)
        threads_.emplace_back([this, k] {
            addCurrentThreadSignalStack();
            run(k);
        });
}

FirstJobThreads::~FirstJobThreads() { join(); }

void FirstJobThreads::join() {
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    // Leaves later calls nothing to join.
    threads_.clear();
}

void FirstJobThreads::runJob(uint32_t index) {
    // An exception leaving a thread's function would end the process.
    try {
        job_(index);
    } catch (const std::exception& error) {
        platform::log_error("[Prismo] Pipeline job %u failed: %s", index, error.what());
    } catch (...) {
        platform::log_error("[Prismo] Pipeline job %u failed.", index);
    }
}

void FirstJobThreads::run(size_t list) {
    if (list != 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        firstDone_.wait(lock, [this] { return firstFinished_; });
    }
    for (uint32_t index : lists_[list]) {
        if (list == 0 && index == 0) {
            {
                // Held through job 0; setting the flag under the lock means no waiter can miss the
                // wake-up.
                std::lock_guard<std::mutex> lock(mutex_);
                runJob(index);
                firstFinished_ = true;
            }
            firstDone_.notify_all();
        } else {
            runJob(index);
        }
    }
}

} // namespace Prismo
