#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>

#include "kvn/audio.h"

namespace {

// A device whose queued amount the test sets; it records what was queued.
class FakeQueue : public kvn::audio::AudioQueue {
public:
    bool open(std::uint32_t rate, std::string& error) override {
        opens.push_back(rate);
        if (fail) {
            error = "no device here";
            return false;
        }
        opened = true;
        return true;
    }
    bool is_open() const override { return opened; }
    std::uint32_t queued_bytes() override { return queued; }
    void queue(const void* data, std::uint32_t bytes) override {
        std::vector<float> samples(bytes / 4);
        std::memcpy(samples.data(), data, bytes);
        buffers.push_back(samples);
        queued += bytes;
    }
    void clear() override {
        clears++;
        queued = 0;
    }

    bool fail = false;
    bool opened = false;
    std::uint32_t queued = 0;
    int clears = 0;
    std::vector<std::uint32_t> opens;
    std::vector<std::vector<float>> buffers;
};

class Audio : public ::testing::Test {
protected:
    FakeQueue queue;
    double volume = 100;
    kvn::audio::AudioOutput out{queue, [this] { return volume; }};
};

TEST_F(Audio, BuffersBecomeFloatWithChannelsSwappedAndScaled) {
    ASSERT_TRUE(out.open_device(48000));
    const std::int16_t samples[] = {16384, -32768, 0, 32767};
    out.enqueue_buffer(samples, 4);
    ASSERT_EQ(queue.buffers.size(), 1u);
    EXPECT_EQ(queue.buffers[0], (std::vector<float>{-1.0f, 0.5f, 32767.0f / 32768.0f, 0.0f}));
    volume = 50;
    out.enqueue_buffer(samples, 4);
    EXPECT_EQ(queue.buffers[1], (std::vector<float>{-0.5f, 0.25f, 32767.0f / 65536.0f, 0.0f}));
    volume = 0;
    out.enqueue_buffer(samples, 4);
    EXPECT_EQ(queue.buffers[2], (std::vector<float>{0, 0, 0, 0})) << "silence is queued, not dropped";
}

TEST_F(Audio, QueueKeptNearRealTime) {
    ASSERT_TRUE(out.open_device(48000)); // 384 device bytes per millisecond
    const std::vector<std::int16_t> samples(1024, 100);
    queue.queued = 192000; // exactly 500 ms: above 200 ms, so dropped
    out.enqueue_buffer(samples.data(), samples.size());
    EXPECT_TRUE(queue.buffers.empty());
    EXPECT_EQ(queue.clears, 0);
    queue.queued = 200 * 384; // exactly 200 ms: queued
    out.enqueue_buffer(samples.data(), samples.size());
    EXPECT_EQ(queue.buffers.size(), 1u);

    testing::internal::CaptureStdout();
    queue.queued = 192008;
    out.enqueue_buffer(samples.data(), samples.size());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[KVN AUDIO] 500 ms queued, resyncing\n");
    EXPECT_EQ(queue.clears, 1);
    ASSERT_EQ(queue.buffers.size(), 2u) << "the buffer after the resync is queued";
    EXPECT_EQ(queue.queued, 4096u);
    EXPECT_EQ(out.get_length(), 2048u) << "the chunk list restarted with it";
}

// The thresholds at rates whose bytes per millisecond are no whole number, or
// are below one: a device plays rate x 8 bytes a second.
TEST_F(Audio, ThresholdsHoldAtEveryRate) {
    struct Case {
        std::uint32_t asked, opened;
        std::uint32_t bytes_200ms, bytes_500ms; // worked out by hand from the opened rate
    };
    const Case cases[] = {
        {0, 1000, 1600, 4000},             // below the range: the lowest rate
        {100, 1000, 1600, 4000},           // its bytes per millisecond would round to 0
        {22050, 22050, 35280, 88200},      // 176.4 bytes a millisecond
        {44100, 44100, 70560, 176400},     // 352.8
        {48000, 48000, 76800, 192000},     // 384
        {5000000, 384000, 614400, 1536000} // above the range: the highest rate
    };
    const std::vector<std::int16_t> samples(64, 100); // 32 frames, 256 device bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        FakeQueue q;
        kvn::audio::AudioOutput o(q, [] { return 100.0; });
        ASSERT_TRUE(o.open_device(c.asked));
        EXPECT_EQ(q.opens, std::vector<std::uint32_t>{c.opened});
        EXPECT_EQ(o.rate(), c.opened);
        o.change_rate(c.asked);
        EXPECT_EQ(q.opens.size(), 1u) << "the same rate again does not reopen";

        q.queued = c.bytes_200ms; // exactly 200 ms: queued
        o.enqueue_buffer(samples.data(), samples.size());
        EXPECT_EQ(q.buffers.size(), 1u);
        q.queued = c.bytes_200ms + 8; // just over: dropped
        o.enqueue_buffer(samples.data(), samples.size());
        q.queued = c.bytes_500ms; // exactly 500 ms: still only dropped
        o.enqueue_buffer(samples.data(), samples.size());
        EXPECT_EQ(q.buffers.size(), 1u);
        EXPECT_EQ(q.clears, 0);
        testing::internal::CaptureStdout();
        q.queued = c.bytes_500ms + 1; // just over: the queue starts afresh
        o.enqueue_buffer(samples.data(), samples.size());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[KVN AUDIO] 500 ms queued, resyncing\n");
        EXPECT_EQ(q.clears, 1);
        EXPECT_EQ(q.buffers.size(), 2u);
    }
}

// An odd count holds a lone last sample: only whole frames are queued, and
// nothing of an earlier, longer buffer comes along.
TEST_F(Audio, OddSampleCountQueuesWholeFramesOnly) {
    ASSERT_TRUE(out.open_device(48000));
    const std::int16_t first[] = {8192, 16384, -8192, -16384};
    out.enqueue_buffer(first, 4);
    const std::int16_t odd[] = {16384, -32768, 4096};
    out.enqueue_buffer(odd, 3);
    ASSERT_EQ(queue.buffers.size(), 2u);
    EXPECT_EQ(queue.buffers[1], (std::vector<float>{-1.0f, 0.5f}));
    EXPECT_EQ(queue.queued, 16u + 8u);
    queue.queued = 8; // the first has played
    EXPECT_EQ(out.get_length(), 4u) << "one frame of the game's 4 bytes";
    const std::int16_t lone[] = {1234};
    out.enqueue_buffer(lone, 1);
    EXPECT_EQ(queue.buffers.size(), 2u) << "no frame at all: nothing queued";
}

TEST_F(Audio, LengthAndStatusRetirePlayedBuffers) {
    ASSERT_TRUE(out.open_device(48000));
    EXPECT_EQ(out.get_length(), 0u);
    EXPECT_EQ(out.get_status(), 0u);
    const std::vector<std::int16_t> a(200, 1), b(300, 1), c(400, 1); // 100, 150 and 200 frames
    out.enqueue_buffer(a.data(), a.size());
    out.enqueue_buffer(b.data(), b.size());
    out.enqueue_buffer(c.data(), c.size());
    EXPECT_EQ(out.queued_frames(), 450u);
    EXPECT_EQ(out.get_status(), 0x80000000u);
    EXPECT_EQ(out.get_length(), 400u) << "all 100 frames of the first, 4 bytes each";
    queue.queued -= 60 * 8; // 60 frames played
    EXPECT_EQ(out.get_length(), 160u);
    queue.queued -= 40 * 8; // the first is done
    EXPECT_EQ(out.get_length(), 600u);
    EXPECT_EQ(out.get_status(), 0u) << "two left";
    queue.queued = 0;
    EXPECT_EQ(out.get_length(), 0u);
    EXPECT_EQ(out.get_status(), 0u);
}

TEST_F(Audio, RateChangesReopenOnlyWhenDifferent) {
    out.open_device(44100);
    out.change_rate(44100);
    out.change_rate(48000);
    out.change_rate(48000);
    EXPECT_EQ(queue.opens, (std::vector<std::uint32_t>{44100, 48000}));
    EXPECT_EQ(out.rate(), 48000u);
}

TEST_F(Audio, NoDeviceDropsEverything) {
    queue.fail = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(out.open_device(44100));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open audio device: no device here (continuing without sound)\n");
    EXPECT_EQ(out.rate(), 44100u) << "remembered all the same";
    const std::int16_t samples[] = {1, 2};
    out.enqueue_buffer(samples, 2);
    EXPECT_TRUE(queue.buffers.empty());
    EXPECT_EQ(out.queued_frames(), 0u);
    EXPECT_EQ(out.get_length(), 0u);
    EXPECT_EQ(out.get_status(), 0u);
}

TEST(AudioDevice, SdlDummyDriverPlaysTheQueue) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    {
        kvn::audio::SdlAudioQueue device;
        kvn::audio::AudioOutput out(device, [] { return 100.0; });
        ASSERT_TRUE(out.open_device(48000));
        const std::vector<std::int16_t> samples(2 * 480, 1000); // 10 ms each
        for (int i = 0; i < 3; i++) {
            out.enqueue_buffer(samples.data(), samples.size());
        }
        EXPECT_LE(out.queued_frames(), 3u * 480);
        EXPECT_GT(out.queued_frames(), 0u);
        // The device plays in real time: within a second the queue is empty.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (out.queued_frames() > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(out.queued_frames(), 0u);
        EXPECT_EQ(out.get_length(), 0u);
        EXPECT_EQ(out.get_status(), 0u);
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// SDL's dummy driver at the rates a game or a mod might set, bad ones too:
// each opens and plays.
TEST(AudioDevice, SdlDummyDriverOpensAtAnyAskedRate) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    {
        kvn::audio::SdlAudioQueue device;
        kvn::audio::AudioOutput out(device, [] { return 100.0; });
        for (std::uint32_t rate : {0u, 100u, 124u, 125u, 22050u, 32000u, 44100u, 48000u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(rate);
            ASSERT_TRUE(out.open_device(rate));
            EXPECT_EQ(out.rate(), std::clamp(rate, 1000u, 384000u));
            const std::vector<std::int16_t> samples(2 * 64 + 1, 1000);
            out.enqueue_buffer(samples.data(), samples.size());
            // The device may have taken them already; it never holds more.
            EXPECT_LE(out.queued_frames(), 64u);
            EXPECT_LE(out.get_length(), 64u * 4);
        }
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace
