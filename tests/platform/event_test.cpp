/*
 * Checks the event functions through the descriptor they return: signals make it readable, and one
 * wait takes all that are pending. Readiness is looked at with poll, which leaves the event as it
 * was.
 */
#include <thread>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/event.h"

namespace {

bool signalled(int event) {
    pollfd p{event, POLLIN, 0};
    // A zero timeout makes this a look at the present state that cannot block.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(Event, AWaitTakesEverySignalGivenSoFar) {
    const int event = platform::create_event();
    ASSERT_GE(event, 1);
    EXPECT_FALSE(signalled(event));
    platform::signal_event(event);
    platform::signal_event(event);
    EXPECT_TRUE(signalled(event));
    platform::wait_for_event(event);
    EXPECT_FALSE(signalled(event)) << "one wait resets the event";
    EXPECT_TRUE(platform::close_event(event));
}

TEST(Event, ASignalFromAnotherThreadWakesTheWaiter) {
    const int event = platform::create_event();
    ASSERT_GE(event, 1);
    std::thread signaller([event] { platform::signal_event(event); });
    // Works in either order: a signal given before the wait starts stays pending.
    platform::wait_for_event(event);
    signaller.join();
    EXPECT_FALSE(signalled(event));
    EXPECT_TRUE(platform::close_event(event));
}

TEST(Event, NeverDescriptorZeroWhichReadsAsNoHandle) {
    // Standard input is set aside so that descriptor 0 is free; the kernel hands out the lowest
    // free number, which would otherwise be 0 here.
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    const int event = platform::create_event();
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_GE(event, 1);
    platform::signal_event(event);
    EXPECT_TRUE(signalled(event));
    EXPECT_TRUE(platform::close_event(event));
}

TEST(Event, NoEventIsNothingToWaitForOrClose) {
    // Must return at once; a wait that blocked would hang the test.
    platform::wait_for_event(-1);
    EXPECT_TRUE(platform::close_event(-1));
}

} // namespace
