// The threads that meet in the game application, run at once: the settings
// page writing while game threads read, a mod reporting its crosshair while
// the renderer asks for offsets, the mouse watch feeding the aim while the
// game steers, the audio thread queueing while the rate changes. Meant for
// ThreadSanitizer.

#include <atomic>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>

#include "kvn/aim.h"
#include "kvn/audio.h"
#include "kvn/natives.h"
#include "kvn/patches.h"
#include "native_call.h"
#include "settings_fixture.h"

namespace {

using namespace kvn_test;

// Tabs are declared and loaded and the natives registered before a test starts its threads, so
// only the calls under test overlap.
class Races : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        declare_all();
        load_all();
        fixture::clear_console_ram();
        kvn::kvn_register_natives();
    }
    // Runs `writer` on this thread while `reader` loops on another.
    template <typename Writer, typename Reader>
    void race(Writer writer, Reader reader) {
        // `other` captures `stop` and `reader` by reference, so it has to be joined before this
        // function returns. The writer's 2000 rounds set the length; the reader loops as often as
        // it fits in.
        std::atomic<bool> stop{false};
        std::thread other([&] {
            while (!stop.load()) {
                reader();
            }
        });
        for (int i = 0; i < 2000; i++) {
            writer(i);
        }
        stop = true;
        other.join();
    }
};

TEST_F(Races, SettingsGettersWhileThePageWrites) {
    race(
        [&](int i) {
            cheats->set_option_value("infinite_health", i % 2 == 0);
            sound->set_option_value("music_volume", static_cast<double>(i % 100));
            graphics->set_option_value("bloom", static_cast<std::uint32_t>(i % 3));
            graphics->save();
        },
        [&] {
            (void)kvn::config::get_game_flag(kvn::config::GameFlag::InfiniteHealth);
            (void)kvn::config::get_bloom();
            const std::uint32_t v = kvn::config::kvn_scale_sequence_volume(fixture::rdram(), 0x80300000, 1000);
            // The volume changes between calls, but no percentage may raise the 1000 passed in. A
            // failed ASSERT leaves only this lambda, so the reader thread goes on until `stop`.
            ASSERT_LE(v, 1000u);
        });
}

TEST_F(Races, CrosshairReportsWhileTheRendererAsks) {
    enhancements->set_option_value("smooth_aiming", true);
    constexpr std::uint32_t record = 0x80510000;
    race(
        [&](int i) {
            // The record is filled by this thread alone; the reader's calls are handed no guest
            // memory, so the threads meet in whatever state the natives keep.
            put_float(record, static_cast<float>(i % 50));
            put_float(record + 4, 1);
            put_float(record + 16, 100);
            put_float(record + 20, 100);
            tarnix::write_u32(fixture::rdram(), tarnix::guest_address(record + 24), 1);
            call_native("kvn_set_live_reticle", {1, record});
            call_native("kvn_draw_overlay", {0x80400000});
        },
        [&] {
            // Only the access matters here; the offsets are not checked.
            float dx, dy;
            (void)kvn::kvn_mod_reticle_offset(1, 3, 1, &dx, &dy);
            (void)kvn::kvn_match_mod_reticle(3, 1);
            (void)kvn::kvn_get_overlay_list();
        });
}

TEST_F(Races, MouseWatchWhileTheGameSteers) {
    general->set_option_value("mouse_aim", std::uint32_t{1});
    enhancements->set_option_value("smooth_aiming", true);
    constexpr std::uint32_t aim_object = 0x80520000;
    std::atomic<bool> stop{false};
    // Three threads meet here, one more than `race` can run.
    std::thread renderer([&] {
        float dx, dy;
        while (!stop) {
            // The same packed key that the game loop records below, so both threads work on one
            // key.
            kvn::kvn_reticle_offset_callback(kvn::kvn_pack_reticle_key(0, 1, 1), 0.5f, &dx, &dy);
            (void)kvn::kvn_get_hud_widening();
        }
    });
    std::thread events([&] {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.xrel = 3;
        while (!stop) {
            // The event goes straight to the watch, without SDL's queue, so each round reports the
            // same motion of 3.
            kvn::kvn_aim_mouse_watch(nullptr, &e);
        }
    });
    for (int i = 0; i < 2000; i++) {
        kvn::kvn_steer_reticle(fixture::rdram(), aim_object);
        kvn::kvn_aim_record_key(kvn::kvn_pack_reticle_key(0, 1, 1), 0, 0);
        kvn::kvn_set_hud_widening(i % 2 ? 1.0f : 1.3f);
    }
    stop = true;
    renderer.join();
    events.join();
}

// A device that opens and closes with no sound card behind it.
class SilentQueue : public kvn::audio::AudioQueue {
public:
    bool open(std::uint32_t, std::string&) override {
        opened = false; // closed while it reopens
        opened = true;
        return true;
    }
    bool is_open() const override { return opened; }
    std::uint32_t queued_bytes() override { return 0; }
    void queue(const void*, std::uint32_t) override {}
    void clear() override {}

private:
    // A plain bool with no lock: `AudioOutput` has to keep `open` and `is_open` apart, or
    // ThreadSanitizer reports the access. `open` clears it first, so there is a closed moment to
    // be caught in.
    bool opened = false;
};

TEST(AudioRaces, BuffersQueuedWhileTheRateChanges) {
    SilentQueue device;
    kvn::audio::AudioOutput out(device, [] { return 50.0; });
    ASSERT_TRUE(out.open_device(32000));
    std::atomic<bool> done{false};
    std::thread rates([&] {
        // The last round is i = 199, which is odd, so the rate ends at 32000, the value checked
        // after the join.
        for (int i = 0; i < 200; i++) out.change_rate(i % 2 ? 32000 : 44100);
        done = true;
    });
    const std::int16_t samples[64] = {};
    // The roles are turned round from `race`: the 200 rate changes set the length, and queueing
    // runs until they are done.
    while (!done) {
        out.enqueue_buffer(samples, 64);
        out.queued_frames();
    }
    rates.join();
    EXPECT_EQ(out.rate(), 32000u);
}

} // namespace
