#pragma once
// Runs lists of numbered jobs on one thread per list, with job 0 (the head of list
// 0) finished before any other thread starts: the ubershader's pipeline threads
// create pipeline 0 first, alone, and the rest in parallel after it. Job 0 counts as
// finished however it ended, so a failure there never leaves the others waiting.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Prismo {

class FirstJobThreads {
public:
    // Runs job(index) for every index of every list. A job that throws is reported
    // on stderr and its thread goes on with its next job.
    using Job = std::function<void(uint32_t index)>;

    FirstJobThreads(std::vector<std::vector<uint32_t>> lists, Job job);
    ~FirstJobThreads();
    FirstJobThreads(const FirstJobThreads&) = delete;
    FirstJobThreads& operator=(const FirstJobThreads&) = delete;

    // Joins every thread; later calls return at once.
    void join();

private:
    void run(size_t list);
    void runJob(uint32_t index);

    std::vector<std::vector<uint32_t>> lists_;
    Job job_;
    std::mutex mutex_;
    std::condition_variable firstDone_;
    bool firstFinished_ = false;
    std::vector<std::thread> threads_;
};

} // namespace Prismo
