/*
 * Derives what to display from a snapshot of video registers: whether anything shows, where the
 * framebuffer starts, its pixel size and its dimensions. The methods are const and independent,
 * reading the raw fields afresh with masks, so no call order matters. Horizontal and vertical
 * results share the 1024-based scale fields.
 */
#include "prismo/vi.h"

#include <cmath>

namespace Prismo {

bool VI::sameResolution(const VI& o) const {
    return width == o.width && (h_start & 0x03FF03FF) == (o.h_start & 0x03FF03FF) &&
           (v_start & 0x03FF03FF) == (o.v_start & 0x03FF03FF) && (x_scale & 0x0FFF0FFF) == (o.x_scale & 0x0FFF0FFF) &&
           (y_scale & 0x0FFF0FFF) == (o.y_scale & 0x0FFF0FFF);
}

bool VI::visible() const { return (status & 3) != 0 && (h_start & 0x03FF0000) != 0; }

bool VI::differs(const VI& o) const {
    // Walks 14 consecutive u32 fields from status, so their declaration order and count must match
    // this loop.
    const u32 *a = &status, *b = &o.status;
    for (int i = 0; i < 14; i++)
        if (a[i] != b[i]) return true;
    return false;
}

// The constant is a byte table indexed by type: 0 and 1 give 0, 2 gives 2, 3 gives 3.
u8 VI::framebufferSiz() const { return static_cast<u8>((0x03020000u >> ((status & 3) * 8)) & 0xFF); }

u32 VI::framebufferAddress() const {
    if ((status & 2) == 0) return origin;
    const u32 type = status & 3;
    u32 lineBytes = width << (type - 1);
    if ((status & 0x40) && (v_current & 1)) lineBytes *= 2;
    // Keeps origin when stepping back one line would wrap below zero.
    return origin >= lineBytes ? origin - lineBytes : origin;
}

void VI::framebufferSize(u32& outW, u32& outH) const {
    const u32 w0 = width;
    u32 w = w0;
    if (status & 0x40) {
        const float hv =
            static_cast<float>(static_cast<s32>(h_start & 0x3FF) - static_cast<s32>((h_start >> 16) & 0x3FF));
        // With width 640, hv 640 and x_scale 0x200, 341.3 exceeds 320, so w halves to 320.
        if (static_cast<float>(w) / 1.875f > hv / (1024.0f / static_cast<float>(x_scale & 0xFFF))) w >>= 1;
    }
    const float vv = static_cast<float>(static_cast<s32>(v_start & 0x3FF) - static_cast<s32>((v_start >> 16) & 0x3FF));
    const float ys = static_cast<float>(y_scale & 0xFFF);
    const float f = static_cast<float>(
        std::lround(vv / ((2.0f * 1024.0f / ys) * (static_cast<float>(w) / static_cast<float>(w0)))));
    // An end line before the start line, or none at all, shows nothing; a
    // negative count would otherwise wrap into a height of billions of rows.
    if (w == 0 || !(f > 0)) {
        outW = outH = 0;
        return;
    }
    outW = w;
    // Rounds to a multiple of four: f = 237 gives 59.75, then 60, so 240 rows.
    outH = static_cast<u32>(4 * std::lroundf((f + 2) * 0.25f));
}

float VI::xScaleInverse() const { return 1024.0f / static_cast<float>(x_scale & 0xFFF); }
float VI::yScaleInverse() const { return 1024.0f / static_cast<float>(y_scale & 0xFFF); }
float VI::xOffset() const { return static_cast<float>((x_scale >> 16) & 0xFFF) / 1024.0f; }
float VI::yOffset() const { return static_cast<float>((y_scale >> 16) & 0xFFF) / 1024.0f; }
float VI::gamma() const { return (status & 8) ? 0.4545454f : 1.0f; }
void VI::cropRect(float out[4]) const {
    out[0] = 0;
    out[1] = 0;
    out[2] = 1;
    out[3] = 1;
}

} // namespace Prismo
