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
// 0.001). timed_ping_pong_* are the figures of a ping-pong that waits the way
// game threads do.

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

// The records sit at different offsets within their pages, as a game's do.
// At one offset (all four at multiples of 64 KiB, as they once were), a store
// to one record and a later load of another agree in the low twelve address
// bits, which the processor compares first: on a near pair the hand-over read
// 7-12 % slower than at any of three sets of distinct offsets.
constexpr std::int32_t sender = static_cast<std::int32_t>(0x80100040);
constexpr std::int32_t receiver = static_cast<std::int32_t>(0x80100100);
constexpr std::int32_t queue = static_cast<std::int32_t>(0x801102C0);
constexpr std::int32_t ring = static_cast<std::int32_t>(0x80120580);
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

// Two host threads and the same spin-then-block semaphores, nothing else. The
// raw pair waits as the semaphore does (a count of compare-and-swap attempts);
// the timed pair spins as a waiting game thread does (bounded by time), so that
// beside it only the scheduling work of the hand-over shows, not its wait.
struct PingPong {
    PingPong(bool timed, int semaphore_spins) : timed(timed), ping(0, semaphore_spins), pong(0, semaphore_spins) {}

    void wait(omnivale::Semaphore& semaphore) const {
        if (timed) {
            omnivale::spin_until_signalled(semaphore);
        }
        semaphore.wait();
    }

    void start() {
        if (std::exchange(started, true)) {
            return;
        }
        std::thread([this] {
            while (true) {
                go.acquire();
                for (int i = 0; i < batch; i++) {
                    ping.signal();
                    wait(pong);
                }
                done.release();
            }
        }).detach();
        std::thread([this] {
            while (true) {
                wait(ping);
                pong.signal();
            }
        }).detach();
    }

    const bool timed;
    bool started = false;
    // Each on a line of its own, as a game thread's semaphore is: left to the
    // linker, the two counts shared a line in one build and not in the next,
    // and a round trip that moves one line instead of two reads some 20 %
    // faster. Each also has a 128-byte pair of lines to itself: the processor
    // fetches lines in such pairs, and where the two counts sat in one pair
    // the round trip read up to 10 % slower.
    alignas(128) omnivale::Semaphore ping;
    alignas(128) omnivale::Semaphore pong;
    std::counting_semaphore<> go{0};
    std::counting_semaphore<> done{0};
};
PingPong raw_pair(false, 10000);
PingPong timed_pair(true, 1);

void BM_RawSemaphorePingPong(benchmark::State& state) {
    raw_pair.start();
    for (auto _ : state) {
        raw_pair.go.release();
        raw_pair.done.acquire();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["round_trip_ns"] = benchmark::Counter(static_cast<double>(state.iterations() * batch),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RawSemaphorePingPong)->UseRealTime();

// All three, a batch of each in turn, so that they share the machine's state of
// the moment: on a virtual machine where cores are placed and moved by the host,
// separate runs can differ by several times. Each iteration times one batch of
// each, in an order that rotates, and the figures are the medians of the
// iterations' ratios: a batch cut by preemption moves one ratio, not the figure.
// ratio is against the raw pair, ratio_to_timed against the timed pair.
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
    raw_pair.start();
    timed_pair.start();
    using clock = std::chrono::steady_clock;
    // Voluntary context switches of the whole process: each is a wait that slept.
    const auto sleeps = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_nvcsw);
    };
    struct Series {
        std::vector<double> ns;
        double sleeps = 0;
    };
    // The last waiter of a batch spins on until its spin time is over, and on
    // two cores it would hold one of them from the next batch. Waiting longer
    // than any spin, untimed, lets it go to sleep first; the wait is busy, as
    // a core left idle is slow to come back on a virtual machine.
    const auto timed = [&](std::counting_semaphore<>& start, std::counting_semaphore<>& finished, Series& series) {
        for (auto until = clock::now() + 4 * omnivale::hand_over_spin_time; clock::now() < until;) {}
        double s0 = sleeps();
        auto t0 = clock::now();
        start.release();
        finished.acquire();
        series.ns.push_back(std::chrono::duration<double, std::nano>(clock::now() - t0).count());
        series.sleeps += sleeps() - s0;
    };
    Series game;
    Series raw;
    Series timed_spin;
    const auto run = [&](int which) {
        if (which == 0) {
            timed(go, done, game);
        } else if (which == 1) {
            timed(raw_pair.go, raw_pair.done, raw);
        } else {
            timed(timed_pair.go, timed_pair.done, timed_spin);
        }
    };
    int first = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; k++) {
            run((first + k) % 3);
        }
        first = (first + 1) % 3;
    }
    std::vector<double> ratios;
    std::vector<double> timed_ratios;
    double game_total = 0;
    double raw_total = 0;
    for (std::size_t i = 0; i < game.ns.size(); i++) {
        ratios.push_back(game.ns[i] / raw.ns[i]);
        timed_ratios.push_back(game.ns[i] / timed_spin.ns[i]);
        game_total += game.ns[i];
        raw_total += raw.ns[i];
    }
    const double waits = 2.0 * batch * static_cast<double>(game.ns.size());
    const auto share = [waits](double slept) { return waits > 0 ? slept / waits : 0; };
    state.counters["hand_over_ns"] = median(game.ns) / batch;
    state.counters["ping_pong_ns"] = median(raw.ns) / batch;
    state.counters["timed_ping_pong_ns"] = median(timed_spin.ns) / batch;
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_to_timed"] = median(timed_ratios);
    state.counters["ratio_of_sums"] = raw_total > 0 ? game_total / raw_total : 0;
    state.counters["hand_over_sleeps"] = share(game.sleeps);
    state.counters["ping_pong_sleeps"] = share(raw.sleeps);
    state.counters["timed_ping_pong_sleeps"] = share(timed_spin.sleeps);
}
BENCHMARK(BM_HandOverOverPingPong)->UseRealTime();

} // namespace
