/*
 * Ring indices advance before each write, so each names the newest entry; the frame rate is 60
 * over the newest interval, 0 for zero.
 */
#include "interpreter/vi_history.h"

namespace Prismo {

void VIHistory::pushVI(const VI& vi, u32 value) {
    viIndex = (viIndex + 1) % 3;
    entries[viIndex].vi = vi;
    entries[viIndex].value = value;
}

void VIHistory::pushInterval(u32 count) {
    intervalIndex = (intervalIndex + 1) % 3;
    intervals[intervalIndex] = count;
}

u32 VIHistory::currentFrameRate() const {
    const u32 i = intervals[intervalIndex];
    return i == 0 ? 0 : 60 / i;
}

} // namespace Prismo
