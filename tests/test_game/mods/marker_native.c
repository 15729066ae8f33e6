/* The marker mod's native library: an RGBA8 colour (a0) as a fill colour of
   two RGBA16 texels (v0), opaque. */

#include <stdint.h>

/* The register context as translated code sees it: 32 general registers first. */
struct guest_context {
    uint64_t r[32];
};

int32_t tarnix_api_version = 1;

void marker_fill_colour(uint8_t* rdram, struct guest_context* ctx) {
    (void)rdram;
    const uint32_t c = (uint32_t)ctx->r[4];
    const uint32_t texel = ((c >> 27) & 31) << 11 | ((c >> 19) & 31) << 6 | ((c >> 11) & 31) << 1 | 1;
    ctx->r[2] = (uint64_t)(int64_t)(int32_t)(texel << 16 | texel);
}
