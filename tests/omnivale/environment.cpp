// The thread cleaner runs for the whole test program, as it runs for the whole
// game; it is joined once every test is over.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scenario.h"

#include "omnivale/threads.h"
#include "tarnix/runtime_state.h"

namespace {

class CleanerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { omnivale::start_thread_cleaner(); }
    void TearDown() override {
        // The cleaner stops at the exit flag and leaves whatever it has not
        // joined yet; let it join the last scenario's threads first.
        ovtest::wait_until_threads_gone("Game Thread");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tarnix::exit_flags().fetch_or(tarnix::exit_flag_quit);
        omnivale::join_thread_cleaner();
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new CleanerEnvironment);

} // namespace
