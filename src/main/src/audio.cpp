/*
 * Plays the game's 16-bit stereo sound through an SDL queue of floats and tells the game how much
 * is left to play. AudioOutput converts each buffer, queues it and remembers its length in
 * chunks_; comparing those lengths with what SDL still holds shows which buffer is playing.
 * total_frames_ is kept equal to the sum of chunks_. A mutex guards the queue and these counts,
 * because the device may be reopened while buffers arrive.
 */
#include "kvn/audio.h"

#include <algorithm>
#include <cstdio>

#include <SDL.h>

#include "kvn/settings.h"
#include "platform/log.h"

namespace kvn::audio {

SdlAudioQueue::~SdlAudioQueue() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
    }
}

bool SdlAudioQueue::open(std::uint32_t rate, std::string& error) {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 512;
    // No changes allowed: SDL converts to whatever the device plays.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) {
        error = SDL_GetError();
        return false;
    }
    // SDL opens devices paused, so nothing would play without this.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

std::uint32_t SdlAudioQueue::queued_bytes() { return device_ != 0 ? SDL_GetQueuedAudioSize(device_) : 0; }

void SdlAudioQueue::queue(const void* data, std::uint32_t bytes) {
    if (device_ != 0) {
        SDL_QueueAudio(device_, data, bytes);
    }
}

void SdlAudioQueue::clear() {
    if (device_ != 0) {
        SDL_ClearQueuedAudio(device_);
    }
}

std::uint32_t bounded_rate(std::uint32_t rate) { return std::clamp(rate, min_rate, max_rate); }

bool AudioOutput::open_device(std::uint32_t rate) {
    std::lock_guard lock(mutex_);
    // Kept even if opening fails, so change_rate doesn't try again until a different rate is asked
    // for.
    rate_ = bounded_rate(rate);
    std::string error;
    if (!queue_.open(rate_, error)) {
        platform::log_error("Failed to open audio device: %s (continuing without sound)", error.c_str());
        return false;
    }
    return true;
}

void AudioOutput::change_rate(std::uint32_t rate) {
    // Compares bounded rates, so two requests beyond the same limit don't reopen the device.
    if (bounded_rate(rate) != this->rate()) {
        open_device(rate);
    }
}

std::uint32_t AudioOutput::rate() {
    std::lock_guard lock(mutex_);
    return rate_;
}

void AudioOutput::enqueue_buffer(const std::int16_t* samples, std::size_t count) {
    // Under the mutex throughout: a rate change may be reopening the device.
    std::lock_guard lock(mutex_);
    if (!queue_.is_open()) {
        return;
    }
    // Whole frames only: a lone last sample would shift the channels of
    // everything queued after it.
    const std::size_t frames = count / 2;
    if (frames == 0) {
        return; // no chunk of no frames: it would count as a buffer in the interface's slots
    }
    converted_.resize(frames * 2);
    // Volume is a percentage: at 100 a sample of 16384 becomes 0.5.
    const float factor = static_cast<float>(main_volume_() / 100.0 / 32768.0);
    // The game's frames hold the two channels the other way round.
    for (std::size_t i = 0; i < frames * 2; i += 2) {
        converted_[i] = samples[i + 1] * factor;
        converted_[i + 1] = samples[i] * factor;
    }
    // Compared in milliseconds x device bytes per second, so that no rate
    // rounds its bytes per millisecond down (to 0 below 125 Hz).
    const std::uint64_t queued = queue_.queued_bytes();
    // A frame is two 4-byte floats, 8 bytes; at 48000 Hz that is 384000 bytes per second.
    const std::uint64_t bytes_per_second = std::uint64_t{rate_} * 8;
    // Above 500 ms (192000 bytes at 48000 Hz) the backlog is thrown away and this buffer starts a
    // new queue. Between 200 and 500 ms only this buffer is dropped, which lets the queue drain.
    // The chunk counts must be cleared along with the queue.
    if (queued * 1000 > 500 * bytes_per_second) {
        std::printf("[KVN AUDIO] %zu ms queued, resyncing\n",
                    static_cast<std::size_t>(queued * 1000 / bytes_per_second));
        std::fflush(stdout);
        queue_.clear();
        chunks_.clear();
        total_frames_ = 0;
    } else if (queued * 1000 > 200 * bytes_per_second) {
        return;
    }
    queue_.queue(converted_.data(), static_cast<std::uint32_t>(frames * 8));
    chunks_.push_back(static_cast<std::uint32_t>(frames));
    total_frames_ += frames;
}

std::uint32_t AudioOutput::queued_frames() {
    std::lock_guard lock(mutex_);
    if (!queue_.is_open()) {
        return 0;
    }
    return queue_.queued_bytes() / 8;
}

// Frames left in the chunk now playing; the caller must hold the mutex. Chunks of 100, 100 and 100
// with 250 frames left: 200 follow the first, so 50 of it remain. With 200 left the first is
// finished and removed, and the second has all 100. Chunks from a closed device drop out the same
// way.
std::uint32_t AudioOutput::playing_chunk_remaining() {
    const std::uint64_t left = queue_.queued_bytes() / 8;
    while (!chunks_.empty()) {
        const std::uint64_t after = total_frames_ - chunks_.front();
        if (after < left) {
            return static_cast<std::uint32_t>(left - after);
        }
        total_frames_ = after; // played completely
        chunks_.pop_front();
    }
    return 0;
}

std::uint32_t AudioOutput::get_length() {
    std::lock_guard lock(mutex_);
    // Converted back to the game's own size, 4 bytes per 16-bit stereo frame: 50 frames are 200
    // bytes.
    return playing_chunk_remaining() * 4;
}

std::uint32_t AudioOutput::get_status() {
    std::lock_guard lock(mutex_);
    // This call also removes the finished chunks, so the count below covers only those not fully
    // played.
    if (playing_chunk_remaining() == 0) {
        return 0;
    }
    return chunks_.size() >= 3 ? 0x80000000u : 0;
}

AudioOutput& output() {
    // Declared before the output that uses it, so it is destroyed after it.
    static SdlAudioQueue device;
    static AudioOutput out(device, [] { return config::get_main_volume(); });
    return out;
}

bool start(std::uint32_t rate) {
    // The subsystem must be up before a device can be opened. A failure is reported by the return
    // value and the program can go on silently.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || !output().open_device(rate)) {
        platform::log_error("Continuing without sound.");
        return false;
    }
    return true;
}

void enqueue_buffer(std::int16_t* samples, std::size_t count) { output().enqueue_buffer(samples, count); }
std::size_t queued_frames() { return output().queued_frames(); }
void change_rate(std::uint32_t rate) { output().change_rate(rate); }

} // namespace kvn::audio

namespace kvn {
std::uint32_t kvn_audio_get_length() { return audio::output().get_length(); }
std::uint32_t kvn_audio_get_status() { return audio::output().get_status(); }
} // namespace kvn
