#pragma once

// Audio output: the game's 16-bit stereo buffers, converted to float, scaled
// by the main volume and with their two channels exchanged into host order,
// queued to one audio device. The queue is kept near real time: over 200 ms
// queued a buffer is dropped, over 500 ms the queue starts afresh. Runs on the
// game's audio thread; the device is opened on the main thread at start.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kvn::audio {

// The device's queue: 32-bit float stereo frames (8 bytes each).
class AudioQueue {
public:
    virtual ~AudioQueue() = default;
    // Opens (replacing an open device) at the rate; false with the reason.
    virtual bool open(std::uint32_t rate, std::string& error) = 0;
    virtual bool is_open() const = 0;
    virtual std::uint32_t queued_bytes() = 0;
    virtual void queue(const void* data, std::uint32_t bytes) = 0;
    virtual void clear() = 0;
};

// The default output device through SDL's queue.
class SdlAudioQueue final : public AudioQueue {
public:
    ~SdlAudioQueue() override;
    bool open(std::uint32_t rate, std::string& error) override;
    bool is_open() const override { return device_ != 0; }
    std::uint32_t queued_bytes() override;
    void queue(const void* data, std::uint32_t bytes) override;
    void clear() override;

private:
    std::uint32_t device_ = 0;
};

// The rates a device is opened at. The game (or a mod) may ask for any rate,
// 0 included, which SDL would take as its own default; the desktop's sound
// servers open none above 384 kHz.
inline constexpr std::uint32_t min_rate = 1000;
inline constexpr std::uint32_t max_rate = 384000;
// The rate a device is opened at for a rate the game asks for.
std::uint32_t bounded_rate(std::uint32_t rate);

class AudioOutput {
public:
    // main_volume: 0 to 100.
    AudioOutput(AudioQueue& queue, std::function<double()> main_volume)
        : queue_(queue), main_volume_(std::move(main_volume)) {}

    bool open_device(std::uint32_t rate);
    void change_rate(std::uint32_t rate);
    void enqueue_buffer(const std::int16_t* samples, std::size_t count);
    std::uint32_t queued_frames();
    // Bytes (in the game's format) still to play of the buffer now playing.
    std::uint32_t get_length();
    // 0x80000000 while three or more buffers are queued, the playing one included.
    std::uint32_t get_status();
    std::uint32_t rate();

private:
    // Retires the chunks the device has played; the frames of the playing one
    // still to go, 0 when none.
    std::uint32_t playing_chunk_remaining();

    AudioQueue& queue_;
    std::function<double()> main_volume_;
    std::mutex mutex_; // guards the rate and the chunk list; the queue's calls
    std::uint32_t rate_ = 44100;
    std::deque<std::uint32_t> chunks_; // frames of each buffer queued since the last clear, oldest first
    std::uint64_t total_frames_ = 0;
    std::vector<float> converted_; // one game thread at a time uses it
};

// The program's output: SDL's default device and the sound tab's main volume.
AudioOutput& output();
// Starts SDL's audio and opens the device; "Continuing without sound." when that fails.
bool start(std::uint32_t rate);
// The runtime's audio callbacks.
void enqueue_buffer(std::int16_t* samples, std::size_t count);
std::size_t queued_frames();
void change_rate(std::uint32_t rate);

} // namespace kvn::audio

namespace kvn {
// Called by the translated game code in place of its reads of the audio interface.
std::uint32_t kvn_audio_get_length();
std::uint32_t kvn_audio_get_status();
} // namespace kvn
