// The mod menu from several threads, for ThreadSanitizer: the event pump asks
// for refreshes while the UI thread builds and destroys the menu by switching
// tabs, and a game thread reads a mod's settings while the mod configuration
// modal changes and saves them.

#include "mod_menu_fixture.h"

#include <tarnixui/menus/options_page.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace tarnixui;
using namespace menus_test;
using mod_test::manifest;
using mod_test::manifest_bytes;

class ModMenuThreadsTest : public ModMenuTestBase {};

// The test thread plays the UI thread: it alone builds, configures and closes the menu, while two
// helper threads keep calling into the same state until told to stop. Most of the check is that
// these calls overlap; the values are compared only after both helpers have ended.
TEST_F(ModMenuThreadsTest, RefreshesAndSettingsReadsFromOtherThreads) {
    for (const char* id : {"one", "two", "three"}) {
        // All three mods share one schema, a number "level" from 0 to 100 with default 5, so the
        // reader finds the option whichever mod is configured. The folders have to exist before
        // scan_mods() runs.
        mod_test::write_folder_mod(mods_folder() / id,
                                   {{"mod.json", manifest_bytes(manifest(id, "korvane",
                                                                         {{"config_schema",
                                                                           {{"options",
                                                                             {{{"id", "level"},
                                                                               {"name", "Level"},
                                                                               {"type", "Number"},
                                                                               {"min", 0},
                                                                               {"max", 100},
                                                                               {"step", 1},
                                                                               {"precision", 0},
                                                                               {"default", 5}}}}}}}))}});
    }
    build_modal();
    tarnix::mods::scan_mods();
    update_game_mod_id("korvane");
    config::open();
    config::set_tab("mods");
    frame();
    ASSERT_NE(menu(), nullptr);

    std::atomic<bool> done{false};
    // Atomic because the helpers increment these while the test thread polls them.
    std::atomic<int> refreshes{0}, reads{0};
    std::thread pump([&] {
        while (!done.load()) {
            request_mod_list_refresh(false);
            on_game_started();
            refreshes++;
            // The event pump's pace: once a millisecond.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread game([&] {
        while (!done.load()) {
            // The results are dropped, since only the access matters. Indices 0 to 2 cover every
            // mod written above, so the one being changed is among those read.
            for (std::size_t i = 0; i < 3; ++i) tarnix::mods::get_mod_config_value(i, "level");
            tarnix::mods::is_mod_enabled("one");
            reads++;
        }
    });

    for (int round = 0; round < 3; ++round) {
        config::set_tab("mods");
        frame();
        // Fetched anew each round, as leaving the tab at the end of the previous round destroys
        // the menu.
        ModMenu* m = menu();
        ASSERT_NE(m, nullptr);
        in_modal([&] { m->mod_configure_requested(); });
        Modal* modal = get_mod_config_modal();
        ASSERT_NE(modal, nullptr);
        frame();
        modal->context.open();
        auto* page = dynamic_cast<ConfigPageOptionsMenu*>(modal->body->get_children().at(0));
        ASSERT_NE(page, nullptr);
        // The rounds set 10, 11 and 12, all within the schema's range and different from the
        // default 5.
        page->option_changed("level", double(10 + round));
        modal->close();
        modal->context.close();
        config::set_tab("sound");
        frame();
    }
    while (refreshes.load() < 3 || reads.load() < 3) std::this_thread::yield();
    // Both loops end only on this flag, so it must be set before the joins or they would never
    // return. The wait above gives each helper at least three passes, however quickly the rounds
    // finish.
    done = true;
    pump.join();
    game.join();

    // The first listed mod is the one configured each round.
    const std::string first = tarnix::mods::get_mod_details_for_game("korvane").at(0).mod_id;
    tarnix::config::ConfigValue level;
    tarnix::mods::with_mod_config(first, [&](tarnix::config::Config& c) { level = c.get_option_value("level"); });
    // The last round stored double(10 + 2), so 12.0 shows that its change outlived the closed
    // modal.
    EXPECT_EQ(level, tarnix::config::ConfigValue(12.0));
    in_modal([&] { EXPECT_TRUE(config::get_modal()->close()); });
}

} // namespace
