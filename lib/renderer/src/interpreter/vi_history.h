#pragma once
// The last three VI register sets the interpreter was handed, with the VI
// intervals between screen updates that give the game's frame rate.
#include "prismo/types.h"
#include "prismo/vi.h"

namespace Prismo {

class VIHistory {
public:
    struct Entry {
        VI vi;
        u32 value = 0;
    };
    void pushVI(const VI& vi, u32 value);
    Entry& current() { return entries[viIndex]; }
    const Entry& entry(int i) const { return entries[i % 3]; }
    void pushInterval(u32 count);
    u32 currentFrameRate() const;

    Entry entries[3];
    u32 intervals[3] = {};
    s32 viIndex = 0;
    s32 intervalIndex = 0;
};

} // namespace Prismo
