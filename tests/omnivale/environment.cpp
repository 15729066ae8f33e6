// The thread cleaner runs for the whole test program, as it runs for the whole
// game; it is joined once every test is over.

#include <gtest/gtest.h>

#include "omnivale/threads.h"
#include "tarnix/runtime_state.h"

namespace {

class CleanerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { omnivale::start_thread_cleaner(); }
    void TearDown() override {
        tarnix::exit_flags().fetch_or(tarnix::exit_flag_quit);
        omnivale::join_thread_cleaner();
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new CleanerEnvironment);

} // namespace
