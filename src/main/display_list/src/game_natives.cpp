// The process-wide interpolation tracker, and the natives through which the
// translated game code reaches it and the display-list hook.

#include "kvn/game_natives.h"

#include <bit>

#include "kvn/display_list/hook.h"
#include "kvn/display_list/interp_tracker.h"

namespace kvn {

InterpTracker& process_interp_tracker() {
    // Made at the first tag or hook call, after start-up has entered the
    // working folder where the log belongs; never destroyed, since the process
    // ends without static destructors while game threads may still run.
    static InterpTracker* const tracker = InterpTracker::from_environment(0x800000);
    return *tracker;
}

} // namespace kvn

extern "C" {

void kvn_interp_set_group(uint32_t a0, uint32_t) { kvn::process_interp_tracker().set_group(a0); }

void kvn_interp_set_matrix_slot(uint32_t s2) { kvn::process_interp_tracker().set_matrix_slot(s2); }

void kvn_interp_set_secondary_slot(uint32_t s1, uint32_t) { kvn::process_interp_tracker().set_secondary_slot(s1); }

void kvn_interp_tag_matrix(uint32_t a1, uint32_t extra, uint32_t x, uint32_t y, uint32_t z) {
    kvn::process_interp_tracker().tag_matrix(a1, extra, std::bit_cast<float>(x), std::bit_cast<float>(y),
                                             std::bit_cast<float>(z));
}

void kvn_interp_track_object(uint8_t* rdram, uint32_t a0, uint32_t a1, uint32_t ra) {
    kvn::process_interp_tracker().track_object(rdram, a0, a1, ra);
}

void kvn_display_list_hook(uint8_t* rdram, int32_t task) { kvn::kvn_display_list_hook(rdram, task); }

} // extern "C"
