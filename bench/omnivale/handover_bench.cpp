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
// The ratio depends on how far apart the two cores are: where a cache line
// takes long to move between them, both are dominated by those moves; where it
// is quick, the scheduling work of the hand-over shows.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <utility>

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
// separate runs can differ by several times, and the ratio of interleaved
// batches is the figure that holds still.
void BM_HandOverOverPingPong(benchmark::State& state) {
    start_game_threads();
    start_raw_threads();
    using clock = std::chrono::steady_clock;
    clock::duration game{};
    clock::duration raw{};
    for (auto _ : state) {
        auto t0 = clock::now();
        go.release();
        done.acquire();
        auto t1 = clock::now();
        raw_go.release();
        raw_done.acquire();
        game += t1 - t0;
        raw += clock::now() - t1;
    }
    double trips = static_cast<double>(state.iterations() * batch);
    state.counters["hand_over_ns"] = std::chrono::duration<double, std::nano>(game).count() / trips;
    state.counters["ping_pong_ns"] = std::chrono::duration<double, std::nano>(raw).count() / trips;
    state.counters["ratio"] = static_cast<double>(game.count()) / static_cast<double>(raw.count());
}
BENCHMARK(BM_HandOverOverPingPong)->UseRealTime();

} // namespace
