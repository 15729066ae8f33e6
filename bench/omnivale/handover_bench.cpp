// The hand-over between game threads beside a raw semaphore ping-pong between
// two host threads. One round trip: a game thread sends to a higher-priority
// receiver that is blocked on the ring (which then runs), and the receiver
// blocks again (and the sender runs). Each benchmark iteration is a batch of
// round trips, started and awaited by the benchmark thread in the same way
// for both.
//
// BM_HandOverOverPingPong gives the ratio of the two. Run it pinned to two
// cores, for instance:
//   taskset -c 0,1 omnivale_handover_bench --benchmark_filter=OverPingPong
//       --benchmark_repetitions=15 --benchmark_min_time=0.1   (one line)
// and read the median of the repetitions' ratios.
// The ratio depends on how far apart the two cores are: where a cache line
// takes long to move between them, both are dominated by those moves; where it
// is quick, the scheduling work of the hand-over shows.
// On a virtual machine the host may move the cores, so that a pair is near one
// minute and far the next: tell the runs apart by their own ping_pong_ns
// rather than by core numbers. On a loaded machine a waiter whose partner is
// preempted outlasts its spins and sleeps, and both then sleep on every hand-
// over (figures of 10 us and more); chrt -f 1 in front of taskset keeps both
// on their cores for the run. hand_over_sleeps and ping_pong_sleeps count the
// waits that ended in the kernel, as a share of all waits (a batch of round
// trips is 2 * batch waits; the benchmark thread's own two waits per batch add
// 0.001).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include "omnivale/message_queue.h"
#include "omnivale/threads.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"
#include "thread_context.h"

namespace {

constexpr int batch = 1000;

std::counting_semaphore<> go{0};
std::counting_semaphore<> done{0};

std::uint8_t* rdram() {
    static tarnix::Rdram* ram = new tarnix::Rdram(tarnix::Rdram::allocate());
    return ram->base();
}

constexpr std::int32_t sender = static_cast<std::int32_t>(0x80100000);
constexpr std::int32_t receiver = static_cast<std::int32_t>(0x80100100);
constexpr std::int32_t queue = static_cast<std::int32_t>(0x80110000);
constexpr std::int32_t ring = static_cast<std::int32_t>(0x80120000);
constexpr std::uint32_t sender_entry = 0x80400000;
constexpr std::uint32_t receiver_entry = 0x80400004;

void receiver_body(std::uint8_t* ram, tarnix::RegisterContext*) {
    while (true) {
        omnivale::recv_mesg(ram, queue, 0, omnivale::mesg_block);
    }
}

void sender_body(std::uint8_t* ram, tarnix::RegisterContext*) {
    *omnivale::mesg_queue_record(ram, queue) = {0, 0, 0, 0, 8, ring};
    omnivale::create_thread(ram, receiver, 2, receiver_entry, 0, 0x80300000u, 20);
    omnivale::start_thread(ram, receiver); // runs and blocks on the empty ring
    while (true) {
        go.acquire();
        for (int i = 0; i < batch; i++) {
            omnivale::send_mesg(ram, queue, static_cast<std::uint32_t>(i), omnivale::mesg_block);
        }
        done.release();
    }
}

void start_game_threads() {
    static bool started = false;
    if (std::exchange(started, true)) {
        return;
    }
    tarnix::overlays::add_loaded_function(static_cast<std::int32_t>(sender_entry), sender_body);
    tarnix::overlays::add_loaded_function(static_cast<std::int32_t>(receiver_entry), receiver_body);
    std::thread([] {
        omnivale::init_game_thread_context();
        omnivale::create_thread(rdram(), sender, 1, sender_entry, 0, 0x80300000u, 10);
        omnivale::start_thread(rdram(), sender);
    }).join();
}

void BM_GameThreadHandOver(benchmark::State& state) {
    start_game_threads();
    for (auto _ : state) {
        go.release();
        done.acquire();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["round_trip_ns"] = benchmark::Counter(static_cast<double>(state.iterations() * batch),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GameThreadHandOver)->UseRealTime();

// Two host threads and the same spin-then-block semaphores, nothing else.
omnivale::Semaphore ping;
omnivale::Semaphore pong;
std::counting_semaphore<> raw_go{0};
std::counting_semaphore<> raw_done{0};

void start_raw_threads() {
    static bool started = false;
    if (std::exchange(started, true)) {
        return;
    }
    std::thread([] {
        while (true) {
            raw_go.acquire();
            for (int i = 0; i < batch; i++) {
                ping.signal();
                pong.wait();
            }
            raw_done.release();
        }
    }).detach();
    std::thread([] {
        while (true) {
            ping.wait();
            pong.signal();
        }
    }).detach();
}

void BM_RawSemaphorePingPong(benchmark::State& state) {
    start_raw_threads();
    for (auto _ : state) {
        raw_go.release();
        raw_done.acquire();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["round_trip_ns"] = benchmark::Counter(static_cast<double>(state.iterations() * batch),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RawSemaphorePingPong)->UseRealTime();

// Both, a batch of each in turn, so that they share the machine's state of the
// moment: on a virtual machine where cores are placed and moved by the host,
// separate runs can differ by several times. Each iteration times one batch of
// each, the two in alternating order, and the figure is the median of the
// iterations' ratios: a batch cut by preemption moves one ratio, not the figure.
double median(std::vector<double>& v) {
    if (v.empty()) {
        return 0;
    }
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 != 0) {
        return *mid;
    }
    return (*mid + *std::max_element(v.begin(), mid)) / 2;
}

void BM_HandOverOverPingPong(benchmark::State& state) {
    start_game_threads();
    start_raw_threads();
    using clock = std::chrono::steady_clock;
    // Voluntary context switches of the whole process: each is a wait that slept.
    const auto sleeps = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_nvcsw);
    };
    double game_sleeps = 0;
    double raw_sleeps = 0;
    const auto timed = [&](std::counting_semaphore<>& start, std::counting_semaphore<>& finished, double& slept) {
        double s0 = sleeps();
        auto t0 = clock::now();
        start.release();
        finished.acquire();
        double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
        slept += sleeps() - s0;
        return ns;
    };
    std::vector<double> game;
    std::vector<double> raw;
    std::vector<double> ratios;
    bool game_first = true;
    for (auto _ : state) {
        double g = 0;
        double r = 0;
        if (game_first) {
            g = timed(go, done, game_sleeps);
            r = timed(raw_go, raw_done, raw_sleeps);
        } else {
            r = timed(raw_go, raw_done, raw_sleeps);
            g = timed(go, done, game_sleeps);
        }
        game_first = !game_first;
        game.push_back(g);
        raw.push_back(r);
        ratios.push_back(g / r);
    }
    double game_total = 0;
    double raw_total = 0;
    for (std::size_t i = 0; i < game.size(); i++) {
        game_total += game[i];
        raw_total += raw[i];
    }
    state.counters["hand_over_ns"] = median(game) / batch;
    state.counters["ping_pong_ns"] = median(raw) / batch;
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_of_sums"] = raw_total > 0 ? game_total / raw_total : 0;
    const double waits = 2.0 * batch * static_cast<double>(game.size());
    state.counters["hand_over_sleeps"] = waits > 0 ? game_sleeps / waits : 0;
    state.counters["ping_pong_sleeps"] = waits > 0 ? raw_sleeps / waits : 0;
}
BENCHMARK(BM_HandOverOverPingPong)->UseRealTime();

} // namespace
