// The settings that other threads read while the UI thread edits the tabs:
// the input threads' general values, the audio thread's main volume, and the
// graphics tab's reports from the gfx thread and F11 from the event pump. Run
// under ThreadSanitizer, a reader that looked into a Config would be reported.

#include "test_support/settings_tabs_fixture.h"

#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/renderer_glue.h>

#include <omnivale/renderer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace tarnixui::config;
using menus_test::tabs;

TEST(SettingsThreads, ReadersNeverTouchTheConfigsTheUiThreadEdits) {
    menus_test::SettingsTabs& t = tabs();
    ASSERT_TRUE(t.general->load());
    ASSERT_TRUE(t.graphics->load());
    ASSERT_TRUE(t.sound->load());
    tarnixui::renderer::set_max_msaa(3);

    constexpr int rounds = 400;
    std::atomic<bool> stop{false};
    std::atomic<int> bad_reads{0};
    std::vector<std::thread> threads;

    // Input thread: the values only ever take ones the UI thread set.
    threads.emplace_back([&] {
        while (!stop.load()) {
            const double deadzone = get_joystick_deadzone();
            const double rumble = get_rumble_strength();
            if (deadzone < 0 || deadzone > 100 || rumble < 0 || rumble > 100) bad_reads.fetch_add(1);
            (void)get_background_input_mode();
            (void)has_mouse_sensitivity_option();
        }
    });
    // Audio thread.
    threads.emplace_back([&] {
        while (!stop.load()) {
            const double volume = get_main_volume();
            if (volume < 0 || volume > 100) bad_reads.fetch_add(1);
        }
    });
    // Gfx thread: the renderer's reports.
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            update_msaa_availability(i % 3 != 0);
            update_framerate_description(60 + static_cast<unsigned>(i % 90));
            (void)omnivale::renderer::get_graphics_config();
        }
    });
    // Event pump: F11, a bounded number of times (each queues one renderer update).
    threads.emplace_back([&] {
        for (int i = 0; i < rounds / 4; ++i) toggle_fullscreen();
    });

    // The UI thread: page edits, applies and the reports' pass.
    for (int i = 0; i < rounds; ++i) {
        t.general->set_option_value("joystick_deadzone", static_cast<double>(i % 101));
        t.general->set_option_value("rumble_strength", static_cast<double>((i * 7) % 101));
        t.general->set_option_value("background_input_mode", static_cast<std::uint32_t>(i % 2));
        t.sound->set_option_value("main_volume", static_cast<double>((i * 3) % 101));
        t.graphics->set_option_value("res_option", static_cast<std::uint32_t>(i % 3));
        if (i % 50 == 0) {
            t.graphics->commit_option("res_option");
            apply_graphics_config();
        }
        process_graphics_reports();
        (void)t.graphics->get_option_by_id("rr_option").description.size();
    }
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
    stop.store(true);
    threads[0].join();
    threads[1].join();
    process_graphics_reports();

    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(get_joystick_deadzone(), static_cast<double>((rounds - 1) % 101));
    EXPECT_EQ(get_main_volume(), static_cast<double>(((rounds - 1) * 3) % 101));
    // After the last pass the tab holds what the renderer was last told.
    EXPECT_EQ(std::get<std::uint32_t>(t.graphics->get_option_value("wm_option")),
              static_cast<std::uint32_t>(omnivale::renderer::get_graphics_config().wm_option));
}

} // namespace

namespace {

// Player assignment asks the controls page to rebuild from the main thread
// while the UI thread builds and destroys pages.
TEST(SettingsThreads, ControlsPageRequestsWhilePagesComeAndGo) {
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread main_thread([&] {
        while (!stop.load()) {
            if (tarnixui::queue_controls_page_render()) delivered.fetch_add(1);
        }
    });
    int seen = 0;
    for (int i = 0; i < 300; ++i) {
        auto page = std::make_unique<tarnixui::ControlsPageRequests>();
        tarnixui::set_active_controls_page(page.get());
        for (int k = 0; k < 20; ++k) (void)page->render_count.load();
        tarnixui::clear_active_controls_page(page.get());
        seen += page->render_count.load();
    }
    stop.store(true);
    main_thread.join();
    EXPECT_FALSE(tarnixui::has_active_controls_page());
    EXPECT_EQ(seen, delivered.load()); // every delivered request landed on a live page
}

} // namespace
