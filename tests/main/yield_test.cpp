// The game's busy-wait loops, with their body replaced by the yield: a
// lower-priority thread gets to run and end the wait.

#include <gtest/gtest.h>

#include "kvn/patches.h"
#include "omnivale/threads.h"
#include "scenario.h"

namespace {

using namespace ovtest;
using tarnix::RegisterContext;

constexpr std::int32_t A = thread_addr(0), B = thread_addr(1);
constexpr std::int32_t flag = word_addr(0);

TEST(BusyWait, YieldLetsLowerPriorityThreadsRun) {
    Scenario s;
    s.boot(
        A,
        +[](std::uint8_t* rdram, RegisterContext*) {
            create(
                B,
                +[](std::uint8_t* rdram, RegisterContext*) {
                    log("B runs");
                    tarnix::write_u32(rdram, guest(flag), 1);
                },
                5);
            omnivale::start_thread(rdram, B); // lower: does not run yet
            log("A waits");
            int spins = 0;
            // Without the yield this loop would never end: B is below A.
            while (tarnix::read_u32(rdram, guest(flag)) == 0) {
                kvn::kvn_yield_instead_of_spin(rdram);
                spins++;
            }
            log("A sees the flag after " + std::to_string(spins) + " yield");
            log("A priority " + std::to_string(omnivale::get_thread_priority(rdram, 0)));
            park();
        },
        10);
    EXPECT_EQ(s.finish(),
              (std::vector<std::string>{"A waits", "B runs", "A sees the flag after 1 yield", "A priority 10"}));
}

} // namespace
