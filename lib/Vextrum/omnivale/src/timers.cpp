// osSetTimer and the timer thread, which keeps the active timers ordered by
// expiry and posts each expired timer's message as an external message.

#include <atomic>

#include "blocking_queue.h"
#include "omnivale/guest.h"
#include "omnivale/message_queue.h"
#include "omnivale/threads.h"
#include "omnivale/timers.h"
#include "timer_set.h"
#include "platform/signal_stack.h"

namespace omnivale {

namespace {
struct AddTimerAction {
    std::int32_t timer;
};

BlockingQueue<AddTimerAction>& timer_queue() {
    static auto* queue = new BlockingQueue<AddTimerAction>(queue_initial_room);
    return *queue;
}

template <typename T>
T load(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <typename T>
void store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// Posts the timer's message and re-arms a periodic timer from now, so that
// lateness accumulates as on the console.
void expire(std::uint8_t* rdram, const detail::TimerSet::Entry& entry, detail::TimerSet& active) {
    OSTimer* timer = guest_record<OSTimer>(rdram, entry.timer);
    if (load(timer->value) != entry.value) {
        return; // set again meanwhile; its own request puts it back
    }
    // Like the console library, a timer without a queue posts nothing.
    std::int32_t mq = load(timer->mq);
    if (mq != 0) {
        enqueue_external_message(mq, load(timer->msg), false, EventType::Timer);
    }
    std::uint64_t interval = load(timer->interval);
    if (interval != 0) {
        std::uint64_t value = get_count() + interval;
        store(timer->value, value);
        active.add(entry.timer, value);
    }
}

void timer_thread_func(std::uint8_t* rdram) {
    platform::add_signal_stack();
    set_native_thread_name("Timer Thread");
    set_native_thread_priority(3);
    detail::TimerSet active;
    auto apply = [&](const AddTimerAction& action) {
        active.add(action.timer, load(guest_record<OSTimer>(rdram, action.timer)->value));
    };
    AddTimerAction action;
    while (true) {
        while (timer_queue().try_dequeue(action)) {
            apply(action);
        }
        if (active.empty()) {
            timer_queue().wait_dequeue(action);
            apply(action);
            continue;
        }
        detail::TimerSet::Entry next = active.take_first();
        std::int64_t remaining = nanoseconds_from_count(next.value) - time_since_start();
        if (remaining > 0) {
            // Whole microseconds, rounded up, so that a timer never fires before
            // its count; a wait that ends early just takes another turn.
            active.add(next.timer, next.value);
            if (timer_queue().wait_dequeue_timed(action, (remaining + 999) / 1000)) {
                apply(action);
            }
            continue;
        }
        expire(rdram, next, active);
    }
}
} // namespace

std::int32_t set_timer(std::uint8_t* rdram, std::int32_t timer, std::uint64_t countdown, std::uint64_t interval,
                       std::int32_t mq, std::uint32_t msg) {
    std::uint64_t value = (countdown != 0 ? countdown : interval) + get_count();
    OSTimer* record = guest_record<OSTimer>(rdram, timer);
    store(record->value, value);
    store(record->interval, interval);
    store(record->mq, mq);
    store(record->msg, msg);
    post(timer_queue(), AddTimerAction{timer});
    return 0;
}

void start_timer_thread(std::uint8_t* rdram) { std::thread(timer_thread_func, rdram).detach(); }

} // namespace omnivale
