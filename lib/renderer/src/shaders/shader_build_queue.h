#pragma once
// The raster shader cache's background builds: descriptions are queued once per
// hash and built on low-priority threads by a pluggable builder; the built shaders
// are found by hash. The builder is the raster shader build on a device, or a fake
// in the tests.
//
// Three mutexes, never held together: submitted (which hashes were queued), queue
// (queue, busy count, running flag, who is building) and shaders (the built
// shaders). Builds run outside every lock, so lookups and submits never wait for
// a build.
//
// Stopping drops the queued descriptions and waits only for the builds in
// progress, whose threads get the stopping thread's priority back first: at idle
// priority on a loaded machine one build could otherwise hold the stop for seconds.
#include "gpu/thread_support.h"
#include "platform/log.h"
#include "platform/thread_priority.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Prismo {

template <typename Description, typename Shader>
class ShaderBuildQueue {
public:
    // Builds the shader of a description; may throw, and may return null.
    using Builder = std::function<std::unique_ptr<Shader>(const Description&)>;
    using Hasher = std::function<uint64_t(const Description&)>;

    ShaderBuildQueue(uint32_t threadCount, Builder builder, Hasher hasher)
        : builder_(std::move(builder)), hasher_(std::move(hasher)) {
        busy_ = int(threadCount);
        building_.assign(threadCount, 0);
        for (uint32_t i = 0; i < threadCount; i++)
            threads_.emplace_back([this, i] {
                addCurrentThreadSignalStack();
                run(i);
            });
    }

    // Stops the threads. The queued descriptions are dropped unbuilt; a thread that
    // is building finishes that build first.
    ~ShaderBuildQueue() {
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            running_ = false;
            queue_.clear();
            // Under the lock: a thread marked as building cannot have ended.
            for (uint64_t systemId : building_)
                if (systemId != 0) platform::share_current_thread_priority(systemId);
        }
        queueChanged_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    ShaderBuildQueue(const ShaderBuildQueue&) = delete;
    ShaderBuildQueue& operator=(const ShaderBuildQueue&) = delete;

    // Any thread. Queues the description unless its hash was submitted before.
    void submit(const Description& description) {
        const uint64_t hash = hasher_(description);
        {
            std::lock_guard<std::mutex> lock(submittedMutex_);
            if (!submitted_.insert(hash).second) return;
        }
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            queue_.push_back(description);
        }
        queueChanged_.notify_all();
    }

    // The built shader, or null until its build has finished (or when it failed).
    // Valid until destroyShaders or the destructor.
    Shader* find(const Description& description) const {
        const uint64_t hash = hasher_(description);
        std::lock_guard<std::mutex> lock(shadersMutex_);
        const auto found = shaders_.find(hash);
        return found != shaders_.end() ? found->second.get() : nullptr;
    }

    size_t shaderCount() const {
        std::lock_guard<std::mutex> lock(shadersMutex_);
        return shaders_.size();
    }

    // Drops the queued descriptions (their submitted flags stay) and waits until no
    // thread is building. Sleeps on the idle condition instead of spinning.
    void clearQueueAndWait() {
        std::unique_lock<std::mutex> lock(queueMutex_);
        queue_.clear();
        idle_.wait(lock, [this] { return busy_ <= 0; });
    }

    // Destroys every built shader and forgets what was submitted, so that every
    // description is built again when it is submitted again.
    void destroyShaders() {
        {
            std::lock_guard<std::mutex> lock(shadersMutex_);
            shaders_.clear();
        }
        std::lock_guard<std::mutex> lock(submittedMutex_);
        submitted_.clear();
    }

private:
    void run(uint32_t index) {
        setCurrentThreadName("Prismo Shader");
        platform::set_current_thread_priority(platform::ThreadPriority::Idle);
        const uint64_t systemId = platform::current_thread_system_id();
        std::unique_lock<std::mutex> lock(queueMutex_);
        while (running_) {
            if (--busy_ <= 0) idle_.notify_all();
            queueChanged_.wait(lock, [this] { return !running_ || !queue_.empty(); });
            busy_++;
            // Woken by a submit and by the stop at once: the stop wins.
            if (!running_ || queue_.empty()) continue;
            const Description description = queue_.front();
            queue_.pop_front();
            building_[index] = systemId;
            lock.unlock();
            build(description);
            lock.lock();
            building_[index] = 0;
        }
        busy_--;
        idle_.notify_all();
    }

    // A build that throws (a compile error, an allocation failure) leaves its
    // description without a shader; the thread goes on serving the queue.
    void build(const Description& description) {
        std::unique_ptr<Shader> shader;
        try {
            shader = builder_(description);
        } catch (const std::exception& error) {
            platform::log_error("[Prismo] A raster shader build failed: %s", error.what());
            return;
        } catch (...) {
            platform::log_error("[Prismo] A raster shader build failed.");
            return;
        }
        if (!shader) return;
        const uint64_t hash = hasher_(description);
        std::unique_ptr<Shader> replaced;
        std::lock_guard<std::mutex> lock(shadersMutex_);
        replaced = std::move(shaders_[hash]);
        shaders_[hash] = std::move(shader);
    }

    Builder builder_;
    Hasher hasher_;

    std::mutex submittedMutex_;
    std::unordered_set<uint64_t> submitted_;

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::condition_variable idle_;
    std::deque<Description> queue_;
    int busy_ = 0;
    bool running_ = true;
    // Per thread: its scheduler id while it builds, else 0.
    std::vector<uint64_t> building_;

    mutable std::mutex shadersMutex_;
    std::unordered_map<uint64_t, std::unique_ptr<Shader>> shaders_;

    std::vector<std::thread> threads_;
};

} // namespace Prismo
