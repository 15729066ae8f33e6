/* A mod's native library, built by the tests in variants: its API version
   (TARNIX_API_VERSION, none when undefined) and the name of its export. */

#include <stdint.h>

/* The register context as translated code sees it: 32 general registers first. */
struct guest_context {
    uint64_t r[32];
};

#ifdef TARNIX_API_VERSION
int32_t tarnix_api_version = TARNIX_API_VERSION;
#endif

void NATIVE_EXPORT(uint8_t* rdram, struct guest_context* ctx) {
    (void)rdram;
    ctx->r[2] = (uint64_t)(int64_t)((int32_t)ctx->r[4] + (int32_t)ctx->r[5] + NATIVE_BIAS);
}
