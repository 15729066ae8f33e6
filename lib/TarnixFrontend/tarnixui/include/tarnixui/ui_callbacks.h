#pragma once

// Element events carried to mod code on the game thread. Any thread queues;
// the game's framebuffer-swap routine drains once per game frame.

#include <tarnixui/element.h>
#include <tarnixui/event.h>
#include <tarnixui/handles.h>

#include <tarnix/register_context.h>

#include <cstdint>

namespace tarnixui {

void queue_ui_callback(ResourceId resource, const Event& event, const UiCallback& callback);

// A translated function: calls each queued callback with a0 = the element's
// ResourceId, a1 = a 16-byte event record on the game stack and a2 = the user
// value, its context open, until the queue is empty: records queued while it
// runs, those that the callbacks cause among them, run in the same call.
void run_queued_callbacks(std::uint8_t* rdram, tarnix::RegisterContext* ctx);

} // namespace tarnixui
