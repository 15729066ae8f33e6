// The console's audio interface, on game threads, through the host's callbacks.

#include "omnivale/audio.h"

#include "omnivale/guest.h"

namespace omnivale::audio {

namespace {
Callbacks g_callbacks;
// Written by init (before any game thread) and osAiSetFrequency, read by
// osAiGetLength: all on game-side threads that never run at the same time.
std::uint32_t g_sample_rate = 48000;
} // namespace

void set_callbacks(const Callbacks& set) { g_callbacks = set; }

void init() { set_frequency(48000); }

void set_frequency(std::uint32_t frequency) {
    if (g_callbacks.set_frequency != nullptr) {
        g_callbacks.set_frequency(frequency);
    }
    g_sample_rate = frequency;
}

std::uint32_t get_frequency() { return g_sample_rate; }

void queue_buffer(std::uint8_t* rdram, std::int32_t address, std::uint32_t byte_count) {
    if (byte_count >= 2 && g_callbacks.queue_samples != nullptr) {
        // As the samples lie in RDRAM; the host puts them in its own order.
        g_callbacks.queue_samples(guest_record<std::int16_t>(rdram, address), byte_count / 2);
    }
}

std::uint32_t get_remaining_bytes() {
    std::uint32_t buffered = 100;
    if (g_callbacks.get_frames_remaining != nullptr) {
        buffered = static_cast<std::uint32_t>(4 * g_callbacks.get_frames_remaining()); // two 16-bit channels
    }
    // Half a VI's worth of 16-bit samples is counted as already played.
    std::uint32_t allowance = static_cast<std::uint32_t>(0.5 * 2 * (g_sample_rate / 60));
    return buffered < allowance ? 0 : buffered - allowance;
}

} // namespace omnivale::audio
