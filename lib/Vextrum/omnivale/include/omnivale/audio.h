#pragma once

// The console's audio interface, served through the host's audio callbacks.

#include <cstdint>

#include "omnivale/callbacks.h"

namespace omnivale::audio {

void set_callbacks(const Callbacks& callbacks);

// Sets the default rate, 48000 Hz (from preinit).
void init();
// osAiSetFrequency.
void set_frequency(std::uint32_t frequency);
std::uint32_t get_frequency();
// osAiSetNextBuffer: hands the samples to the host as they lie in RDRAM.
void queue_buffer(std::uint8_t* rdram, std::int32_t address, std::uint32_t byte_count);
// osAiGetLength: bytes still to play, less half a VI's worth.
std::uint32_t get_remaining_bytes();

} // namespace omnivale::audio
