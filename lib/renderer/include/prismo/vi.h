/*
 * Keeps one snapshot of the registers as plain words, filled before the interpreter receives it,
 * with const queries for values derived from them.
 */
#pragma once
// The console's video-interface registers as handed over at every screen update.
#include "prismo/types.h"

namespace Prismo {

struct VI {
    u32 status = 0;
    // Arrives masked to 24 bits: 0x80200000 is stored as 0x200000.
    u32 origin = 0;
    u32 width = 0;
    u32 v_intr = 0;
    u32 v_current = 0;
    u32 burst = 0;
    u32 v_sync = 0;
    u32 h_sync = 0;
    u32 leap = 0;
    // This and the fields below arrive unmasked, so readers must split any packed halves.
    u32 h_start = 0;
    u32 v_start = 0;
    u32 v_burst = 0;
    u32 x_scale = 0;
    u32 y_scale = 0;

    bool sameResolution(const VI& o) const;
    bool visible() const;
    bool differs(const VI& o) const;
    u8 framebufferSiz() const;
    u32 framebufferAddress() const;
    void framebufferSize(u32& w, u32& h) const;
    float xScaleInverse() const;
    float yScaleInverse() const;
    float xOffset() const;
    float yOffset() const;
    float gamma() const;
    void cropRect(float out[4]) const;
};

} // namespace Prismo
