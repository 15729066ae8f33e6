// The Controls and Mods tabs: their records in the tab list, and what leaving
// them writes.

#include "test_support/settings_tabs_fixture.h"

#include <tarnixui/config/registry.h>
#include <tarnixui/handles.h>
#include <tarnixui/menus/controls_tab.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace tarnixui;
namespace fs = std::filesystem;

const config::ConfigTab* find_tab(const std::string& id) {
    for (const config::ConfigTab& tab : config::get_config_tabs())
        if (tab.id == id) return &tab;
    return nullptr;
}

TEST(ControlsTab, LeavingItWritesTheControlsAndTheTabsOfItsOptions) {
    menus_test::SettingsTabs& tabs = menus_test::tabs();
    config::create_controls_tab("Controls");
    config::create_mods_tab("Mods");
    // Moved twice from the general tab, once from graphics.
    config::add_option_to_controls_tab("general", "joystick_deadzone");
    config::add_option_to_controls_tab("general", "background_input_mode");
    config::add_option_to_controls_tab("graphics", "wm_option");
    config::finalize();

    std::vector<std::string> ids;
    for (const config::ConfigTab& tab : config::get_config_tabs()) ids.push_back(tab.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"general", "graphics", "sound", "controls", "mods"}));
    const config::ConfigTab* controls = find_tab("controls");
    const config::ConfigTab* mods = find_tab("mods");
    ASSERT_NE(controls, nullptr);
    ASSERT_NE(mods, nullptr);
    EXPECT_EQ(controls->name, "Controls");
    EXPECT_FALSE(controls->on_close); // may always be left
    EXPECT_FALSE(mods->on_close);
    EXPECT_FALSE(mods->on_closed); // leaving the Mods tab writes nothing

    // A change of a moved option that needs confirmation is committed too.
    tabs.graphics->set_option_value("wm_option", std::uint32_t{1});
    tabs.general->set_option_value("joystick_deadzone", 30.0);
    for (const char* file : {"controls.json", "general.json", "graphics.json", "sound.json"})
        fs::remove(tabs.folder / file);
    controls->on_closed(TabCloseContext::SwitchTab);
    EXPECT_TRUE(fs::exists(tabs.folder / "controls.json"));
    EXPECT_EQ(tabs.read_file(*tabs.general)["joystick_deadzone"], 30);
    EXPECT_EQ(tabs.read_file(*tabs.graphics)["wm_option"], "Fullscreen");
    EXPECT_FALSE(tabs.graphics->has_pending_changes());
    EXPECT_FALSE(fs::exists(tabs.folder / "sound.json")); // it owns no moved option

    // The page builders: nothing until the pages install theirs.
    int built = 0;
    config::set_mods_page_builder([&](const ContextId&, Rml::Element*) { ++built; });
    mods->create_page(null_context, nullptr);
    controls->create_page(null_context, nullptr);
    EXPECT_EQ(built, 1);
}

TEST(ControlsTab, RenderRequestsReachOnlyTheRegisteredPage) {
    EXPECT_FALSE(queue_controls_page_render());
    ControlsPageRequests first, second;
    set_active_controls_page(&first);
    EXPECT_TRUE(queue_controls_page_render());
    set_active_controls_page(&second); // a new page is built before the old one goes
    clear_active_controls_page(&first);
    EXPECT_TRUE(has_active_controls_page());
    EXPECT_TRUE(queue_controls_page_render());
    clear_active_controls_page(&second);
    EXPECT_FALSE(queue_controls_page_render());
    EXPECT_EQ(first.render_count.load(), 1);
    EXPECT_EQ(second.render_count.load(), 1);
}

} // namespace
