// The console library's routines as native entry points: unpack the MIPS
// arguments, call the runtime's operation, write the MIPS result.

#include "tarnix/ultra_entry_points.h"

#include <array>

#include "omnivale/audio.h"
#include "omnivale/events.h"
#include "omnivale/input.h"
#include "omnivale/message_queue.h"
#include "omnivale/runtime.h"
#include "omnivale/threads.h"
#include "omnivale/timers.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace tarnix {

// Follows the 32-bit MIPS calling convention: words 0 to 3 are in registers a0 to a3 (r4 to r7),
// later ones on the caller's stack. The caller leaves 16 bytes there for the register words, so
// word n is at sp + 4n: word 4 at sp + 16, word 5 at sp + 20. It must be read before anything
// changes r29 or those registers.
std::uint32_t argument_word(std::uint8_t* rdram, const RegisterContext* ctx, unsigned n) {
    switch (n) {
    case 0: return static_cast<std::uint32_t>(ctx->r4);
    case 1: return static_cast<std::uint32_t>(ctx->r5);
    case 2: return static_cast<std::uint32_t>(ctx->r6);
    case 3: return static_cast<std::uint32_t>(ctx->r7);
    default: return read_u32(rdram, sign_extend(static_cast<std::uint32_t>(ctx->r29)) + 4ull * n);
    }
}

} // namespace tarnix

using namespace tarnix;

namespace {

std::uint32_t arg(std::uint8_t* rdram, const RegisterContext* ctx, unsigned n) { return argument_word(rdram, ctx, n); }
// The same 32 bits read as signed, for runtime calls with signed parameters. A guest address such
// as 0x80047270 becomes a negative number here, which sign-extends to the 64-bit form the console
// uses.
std::int32_t sarg(std::uint8_t* rdram, const RegisterContext* ctx, unsigned n) {
    return static_cast<std::int32_t>(argument_word(rdram, ctx, n));
}
// A 64-bit argument in a pair of words, the high word first.
std::uint64_t arg64(std::uint8_t* rdram, const RegisterContext* ctx, unsigned high) {
    // The high word is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. With high = 2, a2 = 1 and a3 = 5 the result is 0x100000005.
    return (std::uint64_t{arg(rdram, ctx, high)} << 32) | arg(rdram, ctx, high + 1);
}
// Every 32-bit result is sign-extended, as the console's CPU keeps it in a
// 64-bit register: the game compares it with values it computed itself.
void ret(RegisterContext* ctx, std::uint32_t value) { ctx->r2 = sign_extend(value); }
// Goes through the unsigned overload so both kinds end up the same way: -1 becomes
// 0xFFFFFFFFFFFFFFFF in r2.
void ret(RegisterContext* ctx, std::int32_t value) { ret(ctx, static_cast<std::uint32_t>(value)); }

} // namespace

extern "C" {

// Six words: the first four come from registers, the stack pointer and the priority (words 4 and
// 5) from the caller's stack.
void osCreateThread_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::create_thread(rdram, sarg(rdram, ctx, 0), sarg(rdram, ctx, 1), arg(rdram, ctx, 2), arg(rdram, ctx, 3),
                            arg(rdram, ctx, 4), sarg(rdram, ctx, 5));
}

void osStartThread_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::start_thread(rdram, sarg(rdram, ctx, 0));
}
void osStopThread_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::stop_thread(rdram, sarg(rdram, ctx, 0));
}
void osDestroyThread_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::destroy_thread(rdram, sarg(rdram, ctx, 0));
}
void osSetThreadPri_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::set_thread_priority(rdram, sarg(rdram, ctx, 0), sarg(rdram, ctx, 1));
}
void osGetThreadPri_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    ret(ctx, omnivale::get_thread_priority(rdram, sarg(rdram, ctx, 0)));
}

// Fills in the record in RDRAM directly, as an empty queue: no waiting threads, no messages,
// reading from slot 0. Word 1 is the message array and word 2 its capacity, so they are stored in
// the opposite order to the fields below. Calling it on a queue in use forgets its messages and
// waiters.
void osCreateMesgQueue_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::OSMesgQueue* mq = omnivale::mesg_queue_record(rdram, sarg(rdram, ctx, 0));
    mq->mtqueue = 0;
    mq->fullqueue = 0;
    mq->validCount = 0;
    mq->first = 0;
    mq->msgCount = sarg(rdram, ctx, 2);
    mq->msg = sarg(rdram, ctx, 1);
}

// Word 1 is the guest address that receives the message, word 2 the flag that chooses between
// waiting and returning at once.
void osRecvMesg_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    ret(ctx, omnivale::recv_mesg(rdram, sarg(rdram, ctx, 0), sarg(rdram, ctx, 1), sarg(rdram, ctx, 2)));
}
// Here word 1 is the message itself, not an address as in osRecvMesg, so it is passed on as plain
// unsigned bits.
void osSendMesg_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    ret(ctx, omnivale::send_mesg(rdram, sarg(rdram, ctx, 0), arg(rdram, ctx, 1), sarg(rdram, ctx, 2)));
}
// Takes the same words as osSendMesg, but the message goes to the front of the queue and is
// received next.
void osJamMesg_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    ret(ctx, omnivale::jam_mesg(rdram, sarg(rdram, ctx, 0), arg(rdram, ctx, 1), sarg(rdram, ctx, 2)));
}
// The console routine returns nothing, so r2 is left as it was; the same holds for the other entry
// points here that do not set it.
void osSetEventMesg_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::set_event_mesg(arg(rdram, ctx, 0), sarg(rdram, ctx, 1), arg(rdram, ctx, 2));
}
void osViSetEvent_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::vi_set_event(sarg(rdram, ctx, 0), arg(rdram, ctx, 1), arg(rdram, ctx, 2));
}

// Cut to 32 bits like the console's count register, which wraps around. 0x80000000 is returned as
// 0xFFFFFFFF80000000.
void osGetCount_tarnix(std::uint8_t*, RegisterContext* ctx) {
    ret(ctx, static_cast<std::uint32_t>(omnivale::get_count()));
}
void osGetTime_tarnix(std::uint8_t*, RegisterContext* ctx) {
    std::uint64_t time = omnivale::get_time();
    // A 64-bit result goes back in two registers, the high word in r2 and the low word in r3, each
    // sign-extended by itself. A time of 0x180000000 gives r2 = 1 and r3 = 0xFFFFFFFF80000000.
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(time >> 32));
    ctx->r3 = sign_extend(static_cast<std::uint32_t>(time));
}
// Word 0 is the timer, words 2 and 3 the countdown, 4 and 5 the interval, 6 the queue and 7 the
// message. Everything from the interval on is read from the stack, at sp + 16 to sp + 28.
void osSetTimer_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    // a1 is skipped: the 64-bit countdown takes the aligned pair a2:a3.
    ret(ctx, omnivale::set_timer(rdram, sarg(rdram, ctx, 0), arg64(rdram, ctx, 2), arg64(rdram, ctx, 4),
                                 sarg(rdram, ctx, 6), arg(rdram, ctx, 7)));
}
void osVirtualToPhysical_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    ret(ctx, omnivale::virtual_to_physical(arg(rdram, ctx, 0)));
}

// The last two words are passed on in swapped order: the game gives the address of the controller
// bit mask before that of the status array. The queue in word 0 is not handed over.
void osContInit_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    ret(ctx, omnivale::input::cont_init(rdram, sarg(rdram, ctx, 2), sarg(rdram, ctx, 1)));
}
void osContStartReadData_tarnix(std::uint8_t*, RegisterContext* ctx) { ret(ctx, omnivale::input::cont_start_read()); }
void osContGetReadData_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::input::cont_get_read_data(rdram, sarg(rdram, ctx, 0));
}
// Sends the SI message straight away, since a game waits for it before it asks for the result; the
// status itself is filled in by osContGetQuery.
void osContStartQuery_tarnix(std::uint8_t*, RegisterContext* ctx) {
    omnivale::send_si_message();
    ret(ctx, 0);
}
void osContGetQuery_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::input::cont_get_query(rdram, sarg(rdram, ctx, 0));
}
void osMotorInit_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    ret(ctx, omnivale::input::motor_init(rdram, sarg(rdram, ctx, 0), sarg(rdram, ctx, 1), sarg(rdram, ctx, 2)));
}
void __osMotorAccess_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    ret(ctx, omnivale::input::motor_access(rdram, sarg(rdram, ctx, 0), sarg(rdram, ctx, 1)));
}

void osSpTaskStartGo_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::submit_rsp_task(rdram, sarg(rdram, ctx, 0));
}

// Returns the requested rate as the one obtained, so the game works out its buffer sizes from
// exactly the rate it asked for.
void osAiSetFrequency_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    std::uint32_t frequency = arg(rdram, ctx, 0);
    omnivale::audio::set_frequency(frequency);
    ret(ctx, frequency);
}
// Always answers 0, success, so the game is never told to try the same buffer again.
void osAiSetNextBuffer_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::audio::queue_buffer(rdram, sarg(rdram, ctx, 0), arg(rdram, ctx, 1));
    ret(ctx, 0);
}
void osAiGetLength_tarnix(std::uint8_t*, RegisterContext* ctx) { ret(ctx, omnivale::audio::get_remaining_bytes()); }

void osViSetYScale_tarnix(std::uint8_t*, RegisterContext*) {} // the scale in f12 is ignored
void osViBlack_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    // The parameter is one byte wide, so the upper bits of the register are ignored: 0x100 counts
    // as false and 0x101 as true.
    omnivale::vi_black((arg(rdram, ctx, 0) & 0xFF) != 0);
}
void osViSetSpecialFeatures_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::vi_set_special_features(arg(rdram, ctx, 0));
}
// The address passes through ret, so it arrives sign-extended and compares equal to a framebuffer
// pointer the game holds in a register.
void osViGetCurrentFramebuffer_tarnix(std::uint8_t*, RegisterContext* ctx) {
    ret(ctx, omnivale::vi_get_current_framebuffer());
}
void osViGetNextFramebuffer_tarnix(std::uint8_t*, RegisterContext* ctx) {
    ret(ctx, omnivale::vi_get_next_framebuffer());
}
void osViSwapBuffer_tarnix(std::uint8_t* rdram, RegisterContext* ctx) { omnivale::vi_swap_buffer(sarg(rdram, ctx, 0)); }
void osViSetMode_tarnix(std::uint8_t* rdram, RegisterContext* ctx) {
    omnivale::vi_set_mode(rdram, sarg(rdram, ctx, 0));
}

// Leaves r2 as it was, so it fits only routines whose callers read no result; where one is read,
// use a stub that returns 0 or 1.
void tarnix_stub_nothing(std::uint8_t*, RegisterContext*) {}
void tarnix_stub_return_0(std::uint8_t*, RegisterContext* ctx) { ctx->r2 = 0; }
void tarnix_stub_return_1(std::uint8_t*, RegisterContext* ctx) { ctx->r2 = 1; }
void tarnix_stub_clear_two_words(std::uint8_t* rdram, RegisterContext* ctx) {
    write_u32(rdram, sign_extend(arg(rdram, ctx, 1)), 0);
    write_u32(rdram, sign_extend(arg(rdram, ctx, 2)), 0);
    ctx->r2 = 1;
}

} // extern "C"

namespace tarnix {

namespace {
// Pairs the address of a routine in the game's code with the native function that stands in for
// it. The addresses belong to one particular layout of that code, so a game with another layout
// needs other values. Several addresses may share one stub, and the order of the rows has no
// meaning to register_ultra_entry_points, which walks them all.
constexpr UltraEntryPoint entry_points[] = {
    {0x80047270, osCreateThread_tarnix},
    {0x80047510, osStartThread_tarnix},
    {0x80047630, osStopThread_tarnix},
    {0x80047340, osDestroyThread_tarnix},
    {0x80047440, osSetThreadPri_tarnix},
    {0x80047420, osGetThreadPri_tarnix},
    {0x80045BB0, osCreateMesgQueue_tarnix},
    {0x80045D20, osRecvMesg_tarnix},
    {0x80045E50, osSendMesg_tarnix},
    {0x80045BE0, osJamMesg_tarnix},
    {0x80045F80, osSetEventMesg_tarnix},
    {0x800482B0, osViSetEvent_tarnix},
    {0x80046100, osGetCount_tarnix},
    {0x80047780, osGetTime_tarnix},
    {0x80047810, osSetTimer_tarnix},
    {0x800436C0, osVirtualToPhysical_tarnix},
    {0x800433B0, osContInit_tarnix},
    {0x800431D0, osContStartReadData_tarnix},
    {0x80043258, osContGetReadData_tarnix},
    {0x80043130, osContStartQuery_tarnix},
    {0x800431B0, osContGetQuery_tarnix},
    {0x80048C64, osMotorInit_tarnix},
    {0x80048B20, __osMotorAccess_tarnix},
    {0x8004646C, osSpTaskStartGo_tarnix},
    {0x8003F370, osAiSetFrequency_tarnix},
    {0x8003F490, osAiSetNextBuffer_tarnix},
    {0x8003F350, osAiGetLength_tarnix},
    {0x800484D0, osViSetYScale_tarnix},
    {0x80048880, osViBlack_tarnix},
    {0x80048360, osViSetSpecialFeatures_tarnix},
    {0x80047EF0, osViGetCurrentFramebuffer_tarnix},
    {0x80047F30, osViGetNextFramebuffer_tarnix},
    {0x80048520, osViSwapBuffer_tarnix},
    {0x80048310, osViSetMode_tarnix},
    {0x8004BAE8, tarnix_stub_nothing}, // called first by the game's entry routine
    {0x8003D750, osEepromProbe_tarnix},
    {0x8003D3A0, osEepromWrite_tarnix},
    {0x8003D7D0, osEepromLongWrite_tarnix},
    {0x8003D180, osEepromRead_tarnix},
    {0x8003D8C0, osEepromLongRead_tarnix},
    {0x8003EC50, osCartRomInit_tarnix},
    {0x8003F280, osPiStartDma_tarnix},
    {0x8003EBB0, osEPiStartDma_tarnix},
    {0x8003E9C0, osEPiRawStartDma_tarnix},
    // Library routines whose work the runtime does not need.
    {0x8003E2A0, tarnix_stub_nothing},
    {0x8003E310, tarnix_stub_nothing},
    {0x8003E330, tarnix_stub_nothing},
    {0x8003E550, tarnix_stub_nothing},
    {0x80042F50, tarnix_stub_nothing},
    {0x80043000, tarnix_stub_nothing},
    {0x80043080, tarnix_stub_nothing},
    {0x80043100, tarnix_stub_nothing},
    {0x80046050, tarnix_stub_nothing},
    {0x800461A0, tarnix_stub_nothing},
    {0x80046260, tarnix_stub_nothing},
    {0x800464A0, tarnix_stub_nothing},
    {0x80047F70, tarnix_stub_nothing},
    {0x8003F360, tarnix_stub_return_0},
    {0x80046130, tarnix_stub_return_0},
    {0x800464C0, tarnix_stub_return_0},
    {0x800495D0, tarnix_stub_return_1},
    {0x80049A00, tarnix_stub_return_1},
    {0x80049C20, tarnix_stub_return_1},
    {0x8004A060, tarnix_stub_return_1},
    {0x8004A200, tarnix_stub_return_1},
    {0x8004A3C0, tarnix_stub_return_1},
    {0x8004A5D0, tarnix_stub_return_1},
};
} // namespace

// The span points at a constant array with static lifetime, so callers may keep it.
std::span<const UltraEntryPoint> ultra_entry_points() { return entry_points; }

// run_game_start calls this after loading the boot overlay and before the game's entry routine,
// whose first call already goes to an address in the table.
void register_ultra_entry_points() {
    for (const UltraEntryPoint& e : entry_points) {
        // The cast keeps the bits and makes these addresses negative, the same signed form in
        // which run_game_start passes the entry point to load_overlays.
        overlays::add_loaded_function(static_cast<std::int32_t>(e.address), e.func);
    }
}

} // namespace tarnix
