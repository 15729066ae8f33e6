#pragma once

// The unbounded blocking queues between host threads: a lock-free multi-producer
// queue with a counting semaphore (spin, then sleep) that counts its entries.

#include <utility>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "platform/log.h"

namespace omnivale {

inline constexpr std::size_t queue_initial_room = 192;

template <typename T>
using BlockingQueue = moodycamel::BlockingConcurrentQueue<T>;

// Every producer posts through a token of its own. Game threads come and go,
// and the queue's implicit producers are keyed by thread id, which the system
// reuses: a new thread could take over a dead one's producer without any
// synchronisation. A token is handed back, properly, when its thread ends.
// Each queue of the runtime holds its own element type, so one token per
// thread and type names exactly one queue.
template <typename T>
void post(BlockingQueue<T>& queue, T item) {
    thread_local BlockingQueue<T>* const owner = &queue;
    thread_local moodycamel::ProducerToken token(queue);
    KVN_ASSERT(owner == &queue);
    queue.enqueue(token, std::move(item));
}

} // namespace omnivale
