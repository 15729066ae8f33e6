/* The marker mod's native library: an RGBA8 colour (a0) as a fill colour of
   two RGBA16 texels (v0), opaque. With MARKER_NATIVE_HOLD naming a folder,
   loading the library waits: it writes "loading" there and goes on once
   "release" is there (two minutes at most), so that a test can act while the
   program loads the mod. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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

__attribute__((constructor)) static void hold_the_load(void) {
    const char* folder = getenv("MARKER_NATIVE_HOLD");
    if (folder == NULL) return;
    char path[4096];
    snprintf(path, sizeof path, "%s/loading", folder);
    FILE* f = fopen(path, "w");
    if (f != NULL) fclose(f);
    snprintf(path, sizeof path, "%s/release", folder);
    for (int i = 0; i < 1200 && access(path, F_OK) != 0; i++) usleep(100000);
}
