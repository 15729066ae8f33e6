// get_function on a hit, beside a plain flat open-addressing probe over the
// same keys (the floor for a hash lookup) and std::unordered_map.

#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "tarnix/overlays.h"

namespace {

// Times address-to-function lookups three ways, with the same keys and the same shuffled sequence
// behind each benchmark. Each one fills its table with this empty function before its timed loop,
// then steps through order() with a wrapping counter. The function is never called; its non-null
// address is what marks an entry as present. keys() and order() cache their vectors in statics,
// and order() draws from keys(), so each lookup asks for an address that was added.
void target(std::uint8_t*, tarnix::RegisterContext*) {}

// A game-sized table: 6000 functions of 16 to 1024 bytes from 0x80025C00 on.
std::vector<std::uint32_t> function_addresses() {
    std::mt19937 rng(42);
    std::vector<std::uint32_t> addresses;
    std::uint32_t address = 0x80025C00;
    for (int i = 0; i < 6000; i++) {
        addresses.push_back(address);
        // rng() % 253 gives 0 to 252, so the step runs from 16 to 16 + 4 * 252 = 1024 and is a
        // multiple of 4. Addresses are therefore distinct and word-aligned.
        address += 16 + 4 * (rng() % 253);
    }
    return addresses;
}

// Lookups in a shuffled order, as indirect calls land.
std::vector<std::uint32_t> lookup_order(const std::vector<std::uint32_t>& addresses) {
    std::vector<std::uint32_t> order;
    std::mt19937 rng(7);
    // The 65536 entries match the 0xFFFF mask in the timed loops; a shorter list would be read
    // past its end.
    for (int i = 0; i < 1 << 16; i++) {
        order.push_back(addresses[rng() % addresses.size()]);
    }
    return order;
}

class FlatProbe {
public:
    // The slot count must be a power of two for mask() to work, and must exceed the key count:
    // with no empty slot left, an insertion or a miss would probe forever.
    explicit FlatProbe(const std::vector<std::uint32_t>& keys) : slots_(16384) {
        for (std::uint32_t key : keys) {
            // The two low bits are zero in each key, so they are dropped. 0x80025C00 >> 2 is
            // 0x20009700, and masked with 0x3FFF it starts at slot 0x1700.
            std::size_t i = (key >> 2) & mask();
            while (slots_[i].func != nullptr) {
                i = (i + 1) & mask();
            }
            slots_[i] = {key, target};
        }
    }
    tarnix::GuestFunction* find(std::uint32_t key) const {
        for (std::size_t i = (key >> 2) & mask();; i = (i + 1) & mask()) {
            // An empty slot ends the probe and returns its null func, so an absent key yields
            // null.
            if (slots_[i].func == nullptr || slots_[i].key == key) {
                return slots_[i].func;
            }
        }
    }

private:
    struct Slot {
        std::uint32_t key = 0;
        tarnix::GuestFunction* func = nullptr;
    };
    std::size_t mask() const { return slots_.size() - 1; }
    std::vector<Slot> slots_;
};

const std::vector<std::uint32_t>& keys() {
    static const std::vector<std::uint32_t> k = function_addresses();
    return k;
}

const std::vector<std::uint32_t>& order() {
    static const std::vector<std::uint32_t> o = lookup_order(keys());
    return o;
}

void BM_get_function(benchmark::State& state) {
    tarnix::overlays::init_overlays();
    for (std::uint32_t key : keys()) {
        tarnix::overlays::add_loaded_function(static_cast<std::int32_t>(key), target);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarnix::get_function(static_cast<std::int32_t>(order()[i++ & 0xFFFF])));
    }
}
BENCHMARK(BM_get_function);

void BM_flat_probe(benchmark::State& state) {
    FlatProbe probe(keys());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(probe.find(order()[i++ & 0xFFFF]));
    }
}
BENCHMARK(BM_flat_probe);

void BM_unordered_map(benchmark::State& state) {
    std::unordered_map<std::uint32_t, tarnix::GuestFunction*> map;
    for (std::uint32_t key : keys()) {
        map[key] = target;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // The iterator is dereferenced without a check against end(), which holds only because
        // order() contains nothing but inserted keys.
        benchmark::DoNotOptimize(map.find(order()[i++ & 0xFFFF])->second);
    }
}
BENCHMARK(BM_unordered_map);

} // namespace
