/*
 * Carries UI events to mod callbacks through a process-wide concurrent queue. queue_ui_callback
 * copies the resource, event and callback into it; run_queued_callbacks later pops them in turn,
 * writes each event as a small record on the guest stack and calls the guest function with the
 * resource, the record's address and the user value in r4 to r6. The callback's context is opened
 * for just that call, so the draining thread must not have one open already.
 */
#include <tarnixui/ui_callbacks.h>

#include "core/context_record.h"

#include <tarnix/overlays.h>
#include <tarnix/rdram.h>

#include <concurrentqueue/concurrentqueue.h>

#include <bit>
#include <vector>

namespace tarnixui {

namespace {

struct QueuedCallback {
    std::uint32_t resource;
    Event event;
    UiCallback callback;
};

moodycamel::ConcurrentQueue<QueuedCallback>& queue() {
    static moodycamel::ConcurrentQueue<QueuedCallback> q(1024);
    return q;
}

// Writes the event record's payload; false for types mods never see.
bool write_event_record(std::uint8_t* rdram, tarnix::gpr sp, const Event& event) {
    // Cleared first, so that an event with a shorter payload, such as Focus or Update, doesn't
    // show words of the record before it.
    tarnix::write_u32(rdram, sp + 4, 0);
    tarnix::write_u32(rdram, sp + 8, 0);
    tarnix::write_u32(rdram, sp + 0, std::uint32_t(event.type));
    auto word = [&](int offset, std::uint32_t value) { tarnix::write_u32(rdram, sp + offset, value); };
    switch (event.type) {
    case EventType::Click: {
        const auto& e = event.get<EventClick>();
        word(4, std::bit_cast<std::uint32_t>(e.x));
        word(8, std::bit_cast<std::uint32_t>(e.y));
        return true;
    }
    case EventType::Focus: word(4, event.get<EventFocus>().active ? 1 : 0); return true;
    case EventType::Hover: word(4, event.get<EventHover>().active ? 1 : 0); return true;
    case EventType::Enable: word(4, event.get<EventEnable>().active ? 1 : 0); return true;
    case EventType::Drag: {
        const auto& e = event.get<EventDrag>();
        word(4, std::bit_cast<std::uint32_t>(e.x));
        word(8, std::bit_cast<std::uint32_t>(e.y));
        word(12, std::uint32_t(e.phase));
        return true;
    }
    case EventType::Update: return true;
    case EventType::MenuAction: word(4, std::uint32_t(event.get<EventMenuAction>().action)); return true;
    default: return false;
    }
}

} // namespace

void queue_ui_callback(ResourceId resource, const Event& event, const UiCallback& callback) {
    queue().enqueue(QueuedCallback{resource.value, event, callback});
}

void run_queued_callbacks(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    // Until the queue is empty: events that the callbacks cause (on elements
    // with callbacks of their own) are delivered in the same drain.
    ctx->r29 -= 16;
    // One 16-byte area serves the whole drain: the type at 0 and payload words at 4, 8 and 12. The
    // next event overwrites it.
    const tarnix::gpr sp = ctx->r29;
    QueuedCallback queued;
    while (queue().try_dequeue(queued)) {
        if (!write_event_record(rdram, sp, queued.event)) continue;
        ContextId context = queued.callback.context;
        context.open();
        ctx->r4 = tarnix::sign_extend(queued.resource);
        ctx->r5 = sp;
        ctx->r6 = tarnix::sign_extend(queued.callback.user_value);
        tarnix::GuestFunction* function = tarnix::get_function(std::int32_t(queued.callback.function));
        {
            // Marks the thread as running mod code, so a context error raised during the call is
            // reported as the mod's.
            detail::ModCodeScope mod_code;
            function(rdram, ctx);
        }
        context.close();
    }
    ctx->r29 += 16;
}

} // namespace tarnixui
