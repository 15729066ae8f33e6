// The raster shader cache's build queue and threads, with a fake builder the tests
// hold and release, and the ubershader's first-job hand-over.
#include "shaders/first_job_threads.h"
#include "shaders/shader_build_queue.h"

#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/resource.h>

namespace Prismo {
namespace {

using namespace std::chrono_literals;

struct Description {
    uint64_t key = 0;
};

struct Shader {
    uint64_t key = 0;
};

// Builds block while the gate is closed; the builder counts builds per key.
class FakeBuilder {
public:
    std::unique_ptr<Shader> build(const Description& d) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            started_[d.key]++;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        }
        if (d.key == kThrows) throw std::runtime_error("compile error");
        if (d.key == kOutOfMemory) throw std::bad_alloc();
        if (d.key == kNull) return nullptr;
        return std::make_unique<Shader>(Shader{d.key});
    }

    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    // Waits until `count` builds of key have started.
    void waitStarted(uint64_t key, int count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return started_[key] >= count; })) << "key " << key;
    }

    int started(uint64_t key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_[key];
    }

    static constexpr uint64_t kThrows = 1000;
    static constexpr uint64_t kOutOfMemory = 1001;
    static constexpr uint64_t kNull = 1002;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint64_t, int> started_;
    bool open_ = false;
};

using Queue = ShaderBuildQueue<Description, Shader>;

struct QueueRig {
    FakeBuilder builder;
    Queue queue;
    explicit QueueRig(uint32_t threads)
        : queue(
              threads, [this](const Description& d) { return builder.build(d); },
              [](const Description& d) { return d.key * 0x9E3779B97F4A7C15ull; }) {}

    // Waits until key's shader is present (or 10 s passed).
    Shader* waitBuilt(uint64_t key) {
        for (int i = 0; i < 10000; i++) {
            if (Shader* s = queue.find({key})) return s;
            std::this_thread::sleep_for(1ms);
        }
        return nullptr;
    }
};

TEST(ShaderBuildQueue, BuildsEachDescriptionOnceAndFindsTheSameShader) {
    QueueRig rig(2);
    rig.queue.submit({7});
    rig.queue.submit({7});
    rig.builder.waitStarted(7);
    // Queued or building: nothing to find yet.
    EXPECT_EQ(rig.queue.find({7}), nullptr);
    rig.builder.open();
    Shader* built = rig.waitBuilt(7);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->key, 7u);
    rig.queue.submit({7});
    rig.queue.clearQueueAndWait();
    EXPECT_EQ(rig.queue.find({7}), built);
    EXPECT_EQ(rig.builder.started(7), 1);
    EXPECT_EQ(rig.queue.shaderCount(), 1u);

    // After destroyShaders the description is built again when submitted again.
    rig.queue.destroyShaders();
    EXPECT_EQ(rig.queue.find({7}), nullptr);
    EXPECT_EQ(rig.queue.shaderCount(), 0u);
    rig.queue.submit({7});
    ASSERT_NE(rig.waitBuilt(7), nullptr);
    EXPECT_EQ(rig.builder.started(7), 2);
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

TEST(ShaderBuildQueue, ClearQueueAndWaitDropsTheQueueAndSleeps) {
    QueueRig rig(1);
    rig.queue.submit({1});
    rig.builder.waitStarted(1);
    for (uint64_t key = 2; key <= 4; key++) rig.queue.submit({key});

    std::atomic<bool> returned{false};
    double cpu = 0;
    double wall = 0;
    std::thread waiter([&] {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        rig.queue.clearQueueAndWait();
        cpu = threadCpuSeconds() - cpuStart;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        returned = true;
    });
    // The waiter waits for the build in progress.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(returned);
    rig.builder.open();
    waiter.join();
    EXPECT_GE(wall, 0.9);
    // Under 20 ms of CPU for each second of waiting.
    EXPECT_LT(cpu, 0.020 * wall);

    // The build in progress finished; the three queued ones were dropped, and stay
    // dropped when submitted again, until destroyShaders.
    ASSERT_NE(rig.waitBuilt(1), nullptr);
    for (uint64_t key = 2; key <= 4; key++) rig.queue.submit({key});
    rig.queue.clearQueueAndWait();
    for (uint64_t key = 2; key <= 4; key++) {
        EXPECT_EQ(rig.builder.started(key), 0) << key;
        EXPECT_EQ(rig.queue.find({key}), nullptr) << key;
    }
    rig.queue.destroyShaders();
    rig.queue.submit({3});
    ASSERT_NE(rig.waitBuilt(3), nullptr);
}

TEST(ShaderBuildQueue, AFailedBuildLeavesNoShaderAndTheThreadServesOn) {
    QueueRig rig(1);
    rig.builder.open();
    testing::internal::CaptureStderr();
    for (uint64_t key : {FakeBuilder::kThrows, FakeBuilder::kOutOfMemory, FakeBuilder::kNull, uint64_t(5)})
        rig.queue.submit({key});
    // One thread, in queue order: when 5 is built the three failures are behind it.
    ASSERT_NE(rig.waitBuilt(5), nullptr);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("[Prismo] A raster shader build failed: compile error\n"), std::string::npos) << messages;
    EXPECT_NE(messages.find("[Prismo] A raster shader build failed: std::bad_alloc\n"), std::string::npos) << messages;
    for (uint64_t key : {FakeBuilder::kThrows, FakeBuilder::kOutOfMemory, FakeBuilder::kNull}) {
        EXPECT_EQ(rig.queue.find({key}), nullptr) << key;
        EXPECT_EQ(rig.builder.started(key), 1) << key;
    }
    EXPECT_EQ(rig.queue.shaderCount(), 1u);
}

// The nice value of a thread of this process.
int niceOf(uint64_t systemId) {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(systemId));
}

// Whether this process may raise a thread from idle priority back to the calling
// thread's own, which ordinary users may not do.
bool mayRaiseThreads() {
    bool raised = false;
    std::thread probe([&] {
        const uint64_t self = platform::current_thread_system_id();
        const int own = niceOf(self);
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(self), 19) != 0) return;
        raised = own == 19 || setpriority(PRIO_PROCESS, static_cast<id_t>(self), own) == 0;
    });
    probe.join();
    return raised;
}

// Destruction waits for the build in progress and for nothing queued behind it;
// the building thread, at idle priority, gets the destroying thread's priority
// back first, so that the machine's load cannot stretch the wait.
TEST(ShaderBuildQueue, DestructionWaitsOnlyForTheBuildInProgress) {
    FakeBuilder builder;
    std::atomic<bool> finished{false};
    std::atomic<uint64_t> builderId{0};
    auto queue = std::make_unique<Queue>(
        1,
        [&](const Description& d) {
            builderId = platform::current_thread_system_id();
            auto shader = builder.build(d);
            finished = true;
            return shader;
        },
        [](const Description& d) { return d.key; });
    queue->submit({9});
    builder.waitStarted(9);
    for (uint64_t key : {10, 11, 12}) queue->submit({key});
    const uint64_t building = builderId;
    EXPECT_EQ(niceOf(building), 19) << "the compile thread runs at idle priority";
    const int own = niceOf(platform::current_thread_system_id());
    const bool raises = mayRaiseThreads();
    std::atomic<int> niceAtOpen{0};
    std::thread opener([&] {
        // Until the destructor has raised the build, or for a second without that right.
        const auto deadline = std::chrono::steady_clock::now() + (raises ? 10s : 1s);
        while (niceOf(building) == 19 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        if (!raises) std::this_thread::sleep_for(200ms);
        niceAtOpen = niceOf(building);
        builder.open();
    });
    queue.reset();
    opener.join();
    EXPECT_TRUE(finished);
    for (uint64_t key : {10, 11, 12}) EXPECT_EQ(builder.started(key), 0) << key;
    if (raises) {
        EXPECT_EQ(niceAtOpen.load(), own);
    } else {
        EXPECT_EQ(niceAtOpen.load(), 19) << "a refused raise changes nothing";
    }
}

struct HandOverCase {
    const char* name;
    bool firstThrows;
    uint32_t threads;
};

TEST(FirstJobThreads, JobZeroFinishesFirstAndAFailureReleasesTheOthers) {
    for (const HandOverCase& c :
         {HandOverCase{"first succeeds", false, 3}, HandOverCase{"first throws", true, 3},
          HandOverCase{"eight threads, first throws", true, 8}, HandOverCase{"one thread", true, 1}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint32_t>> lists(c.threads);
        for (uint32_t i = 0; i < 8; i++) lists[i % c.threads].push_back(i);
        std::atomic<bool> firstEnded{false};
        std::atomic<int> startedEarly{0};
        std::atomic<int> ran{0};
        testing::internal::CaptureStderr();
        {
            FirstJobThreads threads(lists, [&](uint32_t index) {
                if (index != 0) {
                    if (!firstEnded) startedEarly++;
                    ran++;
                    return;
                }
                std::this_thread::sleep_for(50ms);
                firstEnded = true;
                if (c.firstThrows) throw std::runtime_error("no pipeline");
                ran++;
            });
            threads.join();
            threads.join(); // a second join does nothing
        }
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(startedEarly, 0);
        // Every other job ran, whether job 0 succeeded or not.
        EXPECT_EQ(ran, c.firstThrows ? 7 : 8);
        EXPECT_EQ(messages, c.firstThrows ? "[Prismo] Pipeline job 0 failed: no pipeline\n" : "");
    }
}

} // namespace
} // namespace Prismo
