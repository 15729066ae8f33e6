#pragma once

// The unbounded blocking queues between host threads: a lock-free multi-producer
// queue with a counting semaphore (spin, then sleep) that counts its entries.

#include <concurrentqueue/blockingconcurrentqueue.h>

namespace omnivale {

inline constexpr std::size_t queue_initial_room = 192;

template <typename T>
using BlockingQueue = moodycamel::BlockingConcurrentQueue<T>;

} // namespace omnivale
