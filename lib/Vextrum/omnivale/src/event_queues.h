#pragma once

#include "blocking_queue.h"
#include "event_state.h"

namespace omnivale::detail {

BlockingQueue<GfxAction>& gfx_action_queue();
// Non-graphics tasks, as host pointers into RDRAM; null stops the SP task thread.
BlockingQueue<OSTask*>& sp_task_queue();

} // namespace omnivale::detail
