#pragma once

// The start record that the game application hands to the runtime.

#include <cstdint>

#include "omnivale/callbacks.h"
#include "omnivale/event_type.h"
#include "tarnix/version.h"

namespace tarnix {

// Microcode function of a non-graphics RSP task: returns its exit reason (1 = done).
using RspUcodeFunction = std::int32_t(std::uint8_t* rdram, std::uint32_t ucode_addr);

// Where the runtime finds the microcode of a non-graphics RSP task. The console
// OS's own rsp::Callbacks (init, run_task) are built from it at start.
struct RspMicrocodeLookup {
    RspUcodeFunction* (*get_rsp_microcode)(const omnivale::OSTask* task) = nullptr;
};

namespace memory {
struct Callbacks {
    // Called on the main thread right after RDRAM has been reserved, with its
    // base (the crash handler tells faults in emulated RAM by it).
    void (*rdram_reserved)(std::uint8_t* rdram) = nullptr;
};
} // namespace memory

// The console OS's event types, under the name the start record has always used.
using EventType = omnivale::EventType;

struct StartConfig {
    int argc = 0;
    char** argv = nullptr;
    Version project_version;
    void* window_handle = nullptr;
    std::uint32_t window_thread_id = 0xFFFFFFFF;
    RspMicrocodeLookup rsp;
    omnivale::renderer::Callbacks renderer;
    omnivale::audio::Callbacks audio;
    omnivale::input::Callbacks input;
    omnivale::gfx::Callbacks gfx;
    omnivale::events::Callbacks events;
    omnivale::error_handling::Callbacks error_handling;
    omnivale::threads::Callbacks threads;
    memory::Callbacks memory;
    // A message of a flagged type that finds its queue full is retried later
    // instead of dropped. Order: timer, SP, SI, AI, VI, PI, DP.
    std::uint8_t requeue[omnivale::event_type_count] = {};
};

} // namespace tarnix
