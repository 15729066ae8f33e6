/*
 * Checks the map from 32-bit guest addresses to functions by applying the same random operations
 * to it and to std::unordered_map, then by filling, clearing and reusing one.
 */
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "tarnix/function_map.h"

namespace {

// Distinct function pointers to store.
template <int N>
void tagged(std::uint8_t*, tarnix::RegisterContext*) {}
// Several different values make an insert over an existing address visible.
tarnix::GuestFunction* const funcs[] = {tagged<0>, tagged<1>, tagged<2>, tagged<3>};

TEST(FunctionMap, AgreesWithAReferenceMapUnderRandomInsertsAndErases) {
    // Addresses from a small range force long probe runs, wrap-around and
    // backward shifts on erase; growth is crossed several times.
    std::mt19937 rng(1234);
    // The generator's seed is fixed, so a failure comes back at the same step.
    tarnix::FunctionMap map;
    std::unordered_map<std::uint32_t, tarnix::GuestFunction*> reference;
    for (int step = 0; step < 200000; step++) {
        std::uint32_t address = 0x80000000u + 4 * (rng() % 6000);
        // About one step in three erases, often an absent address; erase must report whether there
        // was an entry, as the reference's count of 0 or 1 does.
        if (rng() % 3 == 0) {
            EXPECT_EQ(map.erase(address), reference.erase(address) == 1);
        } else {
            tarnix::GuestFunction* f = funcs[rng() % 4];
            map.insert(address, f);
            reference[address] = f;
        }
        // Samples include absent addresses, which must give null; a full comparison at every step
        // would be slow.
        if (step % 97 == 0) {
            ASSERT_EQ(map.size(), reference.size());
            for (std::uint32_t probe = 0; probe < 64; probe++) {
                std::uint32_t a = 0x80000000u + 4 * (rng() % 6000);
                auto it = reference.find(a);
                ASSERT_EQ(map.find(a), it == reference.end() ? nullptr : it->second) << std::hex << a;
            }
        }
    }
    for (const auto& [address, f] : reference) {
        ASSERT_EQ(map.find(address), f);
    }
}

TEST(FunctionMap, ClearEmptiesAndStaysUsable) {
    tarnix::FunctionMap map;
    for (std::uint32_t i = 0; i < 5000; i++) {
        map.insert(0x80000000u + 4 * i, funcs[0]);
    }
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.find(0x80000000u), nullptr);
    // This address held funcs[0] before the clear, so a stale entry would show.
    map.insert(0x80000010u, funcs[1]);
    EXPECT_EQ(map.find(0x80000010u), funcs[1]);
}

} // namespace
