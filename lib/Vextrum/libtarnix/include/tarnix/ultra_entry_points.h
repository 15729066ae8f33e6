#pragma once

// Native replacements of the console library's routines. Translated code calls
// them by name; they are also registered at the guest addresses of the
// routines they replace, so that indirect calls reach them.

#include <cstdint>
#include <span>

#include "tarnix/register_context.h"

#define TARNIX_ENTRY_POINT(name) void name(std::uint8_t* rdram, tarnix::RegisterContext* ctx)

extern "C" {
TARNIX_ENTRY_POINT(osCreateThread_tarnix);
TARNIX_ENTRY_POINT(osStartThread_tarnix);
TARNIX_ENTRY_POINT(osStopThread_tarnix);
TARNIX_ENTRY_POINT(osDestroyThread_tarnix);
TARNIX_ENTRY_POINT(osSetThreadPri_tarnix);
TARNIX_ENTRY_POINT(osGetThreadPri_tarnix);
TARNIX_ENTRY_POINT(osCreateMesgQueue_tarnix);
TARNIX_ENTRY_POINT(osRecvMesg_tarnix);
TARNIX_ENTRY_POINT(osSendMesg_tarnix);
TARNIX_ENTRY_POINT(osJamMesg_tarnix);
TARNIX_ENTRY_POINT(osSetEventMesg_tarnix);
TARNIX_ENTRY_POINT(osViSetEvent_tarnix);
TARNIX_ENTRY_POINT(osGetCount_tarnix);
TARNIX_ENTRY_POINT(osGetTime_tarnix);
TARNIX_ENTRY_POINT(osSetTimer_tarnix);
TARNIX_ENTRY_POINT(osVirtualToPhysical_tarnix);
TARNIX_ENTRY_POINT(osContInit_tarnix);
TARNIX_ENTRY_POINT(osContStartReadData_tarnix);
TARNIX_ENTRY_POINT(osContGetReadData_tarnix);
TARNIX_ENTRY_POINT(osContStartQuery_tarnix);
TARNIX_ENTRY_POINT(osContGetQuery_tarnix);
TARNIX_ENTRY_POINT(osMotorInit_tarnix);
TARNIX_ENTRY_POINT(__osMotorAccess_tarnix);
TARNIX_ENTRY_POINT(osSpTaskStartGo_tarnix);
TARNIX_ENTRY_POINT(osAiSetFrequency_tarnix);
TARNIX_ENTRY_POINT(osAiSetNextBuffer_tarnix);
TARNIX_ENTRY_POINT(osAiGetLength_tarnix);
TARNIX_ENTRY_POINT(osViSetYScale_tarnix);
TARNIX_ENTRY_POINT(osViBlack_tarnix);
TARNIX_ENTRY_POINT(osViSetSpecialFeatures_tarnix);
TARNIX_ENTRY_POINT(osViGetCurrentFramebuffer_tarnix);
TARNIX_ENTRY_POINT(osViGetNextFramebuffer_tarnix);
TARNIX_ENTRY_POINT(osViSwapBuffer_tarnix);
TARNIX_ENTRY_POINT(osViSetMode_tarnix);

// EEPROM (save.cpp side).
TARNIX_ENTRY_POINT(osEepromProbe_tarnix);
TARNIX_ENTRY_POINT(osEepromWrite_tarnix);
TARNIX_ENTRY_POINT(osEepromLongWrite_tarnix);
TARNIX_ENTRY_POINT(osEepromRead_tarnix);
TARNIX_ENTRY_POINT(osEepromLongRead_tarnix);

// Cart and PI.
TARNIX_ENTRY_POINT(osCartRomInit_tarnix);
TARNIX_ENTRY_POINT(osPiStartDma_tarnix);
TARNIX_ENTRY_POINT(osEPiStartDma_tarnix);
TARNIX_ENTRY_POINT(osEPiRawStartDma_tarnix);

// Shared stand-ins: nothing, v0 = 0, v1 = 1; and the direct-call replacement
// that clears the words at a1 and a2 and returns 1.
TARNIX_ENTRY_POINT(tarnix_stub_nothing);
TARNIX_ENTRY_POINT(tarnix_stub_return_0);
TARNIX_ENTRY_POINT(tarnix_stub_return_1);
TARNIX_ENTRY_POINT(tarnix_stub_clear_two_words);
}

#undef TARNIX_ENTRY_POINT

namespace tarnix {

struct UltraEntryPoint {
    std::uint32_t address;
    GuestFunction* func;
};

// Every replacement with its guest address, the fixed-result stand-ins included.
std::span<const UltraEntryPoint> ultra_entry_points();
// Adds them to the loaded functions (after init_overlays).
void register_ultra_entry_points();

// Argument word n of the console's calling convention: a0-a3, then the
// stack at sp + 4n.
std::uint32_t argument_word(std::uint8_t* rdram, const RegisterContext* ctx, unsigned n);

} // namespace tarnix
