/* An offline mod: mod_n translated ahead of time, written by hand in the
   shape of translated code. OFFLINE_IMPORTS sets the length of the import
   table it declares. */

#include <stdint.h>

struct guest_context {
    uint64_t r[32];
};
typedef void guest_function(uint8_t* rdram, struct guest_context* ctx);

int32_t tarnix_api_version = 1;
guest_function* imported_funcs[OFFLINE_IMPORTS];
guest_function* reference_symbol_funcs[1];
uint32_t base_event_index;
void* tarnix_trigger_event;
void* get_function;
void* cop0_status_write;
void* cop0_status_read;
void* switch_error;
void* do_break;
const uint32_t* reference_section_addresses;
uint32_t section_addresses[1];

/* n_calls(x) = native_add(x, 10) * 2 */
void n_calls(uint8_t* rdram, struct guest_context* ctx) {
    ctx->r[5] = 10;
    imported_funcs[0](rdram, ctx);
    ctx->r[2] = (uint64_t)(int64_t)((int32_t)ctx->r[2] * 2);
}
