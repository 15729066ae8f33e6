// Tables read on other threads while the main thread changes them: the
// profile table growing, the known-controller list growing, the scan state
// moving between the UI and the event pump, and a confirmation copying the
// pending players over the current ones. Run under ThreadSanitizer; each
// reader also checks that what it saw is whole.
#include <tarnixinput/controllers.h>
#include <tarnixinput/controls_file.h>
#include <tarnixinput/pad.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>
#include <tarnixinput/scan.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "input_state.h"

using namespace tarnixinput;

namespace {

// Runs `read` on another thread until `write` returns on this one.
template <typename Read, typename Write>
void while_written(Read&& read, Write&& write) {
    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::thread reader([&] {
        while (!done.load()) {
            read();
            passes.fetch_add(1);
        }
    });
    while (passes.load() == 0) std::this_thread::yield();
    write();
    done.store(true);
    reader.join();
    EXPECT_GT(passes.load(), 0);
}

// Every case starts from the tables a new process starts with; made before the
// case starts its threads and ended after it joined them.
class InputRaces : public testing::Test {
protected:
    platform::FreshState<detail::InputState> input_state;
};

} // namespace

TEST_F(InputRaces, ProfileTableGrowsUnderReaders) {
    const std::int32_t first = add_profile("p0", "p0", DeviceKind::Keyboard, false);
    set_input_binding(first, GameInput::A, 0, {InputType::Keyboard, 0});
    set_player_profile(0, first, DeviceKind::Keyboard);
    std::atomic<int> torn{0};
    while_written(
        [&] {
            const std::int32_t count = get_profile_count();
            for (std::int32_t i = 0; i < count; i++) {
                const InputProfile& p = get_profile(i);
                if (p.key != "p" + std::to_string(i)) torn++;
                const InputBinding b = load_input_binding(i, GameInput::A, 0);
                // Every binding written has its id equal to its type's pattern.
                if (b.input_type != InputType::None && b.input_type != InputType::Keyboard) torn++;
            }
            std::uint16_t buttons;
            float x, y;
            get_n64_input(0, &buttons, &x, &y);
            find_profile("p" + std::to_string(count / 2));
            get_profiles_for_device(DeviceKind::Keyboard);
        },
        [&] {
            for (int i = 1; i < 3000; i++) {
                const std::int32_t p = add_profile("p" + std::to_string(i), "name", DeviceKind::Keyboard, i % 2 == 0);
                ASSERT_EQ(p, i);
                set_input_binding(p, GameInput::A, 0, {InputType::Keyboard, i});
                set_input_binding(first, GameInput::A, 0, {InputType::Keyboard, i});
                set_player_profile(0, p, DeviceKind::Keyboard);
            }
        });
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(InputRaces, KnownControllerListGrowsUnderReaders) {
    std::atomic<int> torn{0};
    while_written(
        [&] {
            const std::int32_t count = get_known_controller_count();
            for (std::int32_t i = 0; i < count; i++) {
                const KnownController& k = get_known_controller(i);
                if (k.identity.serial != std::to_string(k.identity.vendor)) torn++;
                if (k.profile.load() < 0) torn++;
            }
            ControllerIdentity probe;
            probe.hash = hash_controller_numbers(static_cast<std::uint32_t>(count), 0, 0, 0);
            find_controller(probe);
        },
        [&] {
            for (std::uint32_t i = 0; i < 3000; i++) {
                ControllerIdentity id;
                id.vendor = i;
                id.serial = std::to_string(i);
                id.hash = hash_controller_numbers(i, 0, 0, 0);
                set_controller_profile(id, static_cast<std::int32_t>(i));
                set_controller_profile(id, static_cast<std::int32_t>(i + 1)); // an update in place
            }
        });
    EXPECT_EQ(torn.load(), 0);
}

// The controls page starts scans on the UI's thread while the pump ends them.
// Player, slot and game input travel together: player 0 always scans A in
// slot 0, player 1 always B in slot 1, so a torn target would bind a slot
// that no scan named.
TEST_F(InputRaces, ScanStateSharedByTheUiAndThePump) {
    const std::int32_t p0 = add_profile("scan0", "scan0", DeviceKind::Keyboard, false);
    const std::int32_t p1 = add_profile("scan1", "scan1", DeviceKind::Keyboard, false);
    set_player_profile(0, p0, DeviceKind::Keyboard);
    set_player_profile(1, p1, DeviceKind::Keyboard);
    std::atomic<bool> done{false};
    std::atomic<int> finished{0};
    std::thread ui([&] {
        // Until the pump has ended enough scans, however slowly a loaded machine runs it:
        // the deadline only keeps a scan that never ends from hanging the test. Each start
        // lets the other thread run, which on a machine with fewer cores than busy threads
        // would otherwise wait out whole time slices of starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (int i = 0; finished.load() < 2000 && std::chrono::steady_clock::now() < deadline; i++) {
            const int n = i % 2;
            start_input_scan(n, n == 0 ? GameInput::A : GameInput::B, n, 1);
            std::this_thread::yield();
        }
        done.store(true);
    });
    while (!done.load()) {
        if (is_scanning_input()) {
            finish_input_scan({InputType::Keyboard, 7});
            finished++;
        }
        if (was_scan_finished()) clear_scan_finished();
    }
    ui.join();
    EXPECT_GE(finished.load(), 2000);
    const InputBinding none{};
    EXPECT_EQ(load_input_binding(p0, GameInput::B, 1), none);
    EXPECT_EQ(load_input_binding(p0, GameInput::A, 1), none);
    EXPECT_EQ(load_input_binding(p1, GameInput::A, 0), none);
    EXPECT_EQ(load_input_binding(p1, GameInput::B, 0), none);
}

TEST_F(InputRaces, ConfirmationCopiesPlayersUnderReaders) {
    load_controls(std::filesystem::temp_directory_path() / "kvn-no-such-dir" / "controls.json");
    set_single_player_mode(false);
    std::atomic<int> torn{0};
    while_written(
        [&] {
            const std::uint64_t count = get_assigned_player_count();
            for (std::uint64_t i = 0; i < count && i < max_player_count; i++) {
                const PlayerSlot* slot = get_player_slot(static_cast<std::int32_t>(i), false);
                // Every player ever assigned here joined on the keyboard.
                if (!slot->keyboard.load() || slot->controller.load() != nullptr) torn++;
            }
            std::uint16_t buttons;
            float x, y;
            get_n64_input(1, &buttons, &x, &y);
            update_rumble();
            get_player_input_kind(2, false);
            has_pending_keyboard_player();
            get_player_join_time_elapsed(1);
        },
        [&] {
            // The count never falls: a reader that took a count before a
            // smaller confirmation would rightly see its last players leave,
            // which says nothing about a half-copied entry.
            for (int round = 0; round < 300; round++) {
                start_player_assignment();
                for (int p = 0; p <= round * 5 / 300; p++) add_keyboard_player();
                confirm_player_assignment();
            }
        });
    EXPECT_EQ(torn.load(), 0);
}
