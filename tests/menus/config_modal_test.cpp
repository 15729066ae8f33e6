// The config modal over the built-in settings tabs and one tab without a
// config: tab order, header buttons, pages built on each visit, the
// apply-or-discard prompt, files written when tabs are left, and the options
// page's rows, description and Apply button. Drawn with the engine's software
// renderer; the PNGs go next to the test program.

#include "test_support/ui_fixture.h"
#include "test_support/fresh_menus.h"

#include <tarnixui/config/registry.h>
#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/menus.h>
#include <tarnixui/menus/options_page.h>
#include <tarnixui/modals.h>
#include <tarnixui/prompts.h>

#include <tarnix/runtime_state.h>
#include <tarnix/start.h>

#include <Rml/Element.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace {

using namespace tarnixui;
namespace fs = std::filesystem;

std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

class ConfigModalTest : public tarnixui_test::UiTest {
protected:
    void draw(const std::string& png = "") {
        present_frame(width, height);
        if (!png.empty()) {
            EXPECT_TRUE(renderer->SavePng(std::string(MENUS_TEST_OUTPUT_DIR) + "/" + png + ".png"));
        }
    }
    ConfigPageOptionsMenu* page() {
        TabbedModal* modal = config::get_modal();
        if (modal->body->get_children().empty()) return nullptr;
        return dynamic_cast<ConfigPageOptionsMenu*>(modal->body->get_children().front());
    }
    std::string prompt_header() {
        PromptElements p = get_prompt_elements();
        return p.header ? p.header->get_rml_element()->GetInnerRML() : "";
    }
    template <typename Fn>
    void in_modal(Fn&& fn) {
        ContextId c = config::get_modal_context_id();
        c.open();
        fn();
        c.close();
    }
    std::uint32_t saved(tarnix::config::Config& c, const std::string& id) {
        return std::get<std::uint32_t>(c.get_option_value(id));
    }

    // Before the UI starts, which builds the prompt and the modals in it.
    menus_test::FreshMenus fresh;
};

// One scenario: the modal is built once per UI session.
TEST_F(ConfigModalTest, TabsPagesPromptAndFiles) {
    EXPECT_EQ(error_of([] { config::set_tab("mods"); }), "No tab with ID 'mods' has been added to the config modal.");
    EXPECT_EQ(error_of([] { config::init_modal(); }),
              "Configurations have not been loaded. Call tarnixui::config::finalize() first.");
    EXPECT_EQ(error_of([] { config::open(); }), "Config modal has not been initialized.");

    UiServices services;
    fill_menu_services(services);
    EXPECT_TRUE(services.get_config_modal_context_id().is_null()); // asked every frame, before the modal too
    EXPECT_FALSE(services.get_debug_mode());

    menus_test::SettingsTabs& tabs = fresh.tabs;
    int custom_closed = 0;
    config::register_tab("Custom", "custom", nullptr, nullptr, [&](TabCloseContext) { ++custom_closed; });
    install_menus();
    config::finalize();
    EXPECT_EQ(error_of([] { config::finalize(); }), "Configurations have already been loaded.");
    config::init_modal();
    EXPECT_EQ(error_of([] { config::init_modal(); }), "Config modal has already been initialized.");

    TabbedModal* modal = config::get_modal();
    EXPECT_EQ(services.get_config_modal_context_id(), modal->context);
    EXPECT_EQ(modal->header->right->get_children().size(), 2u); // Quit and X: no restart callback

    config::open();
    draw();
    draw("config_modal_general");
    std::vector<std::string> names;
    for (Tab* tab : modal->get_tab_set()->get_tabs()) names.push_back(tab->get_rml_element()->GetInnerRML());
    ASSERT_EQ(names.size(), 4u);
    EXPECT_NE(names[0].find("General"), std::string::npos);
    EXPECT_NE(names[1].find("Graphics"), std::string::npos);
    EXPECT_NE(names[2].find("Sound"), std::string::npos);
    EXPECT_NE(names[3].find("Custom"), std::string::npos);
    ConfigPageOptionsMenu* general = page();
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->get_apply_button(), nullptr);
    // Every option is a row, the hidden debug switch too.
    EXPECT_EQ(general->get_option_elements().size(), tabs.general->schema.options.size());
    in_modal([&] { general->option_hovered("joystick_deadzone"); });
    draw("config_modal_general_described");
    EXPECT_EQ(general->get_description_label()->get_rml_element()->GetInnerRML(),
              "Applies a deadzone to joystick inputs.");
    in_modal([&] { general->option_changed("joystick_deadzone", 40.0); });
    EXPECT_EQ(tarnixui::config::get_joystick_deadzone(), 40.0); // saved at once

    // The Graphics page: an Apply button that follows the pending changes.
    config::set_tab("graphics");
    draw();
    draw("config_modal_graphics");
    ConfigPageOptionsMenu* graphics = page();
    ASSERT_NE(graphics, nullptr);
    ASSERT_NE(graphics->get_apply_button(), nullptr);
    EXPECT_FALSE(graphics->get_apply_button()->is_enabled());
    const std::uint32_t before = saved(*tabs.graphics, "res_option");
    const std::uint32_t changed = before == 0 ? 1 : 0;
    in_modal([&] { graphics->option_changed("res_option", changed); });
    EXPECT_TRUE(graphics->get_apply_button()->is_enabled());
    in_modal([&] { graphics->option_changed("res_option", before); }); // back to the saved value
    EXPECT_FALSE(graphics->get_apply_button()->is_enabled());

    // Closing with a pending change asks first; Discard restores and closes.
    in_modal([&] { graphics->option_changed("res_option", changed); });
    modal->context.open();
    EXPECT_FALSE(modal->close());
    modal->context.close();
    draw("config_modal_unapplied_prompt");
    EXPECT_TRUE(is_context_shown(modal->context));
    EXPECT_EQ(prompt_header(), "Graphics options have unapplied changes.");
    on_prompt_cancel();
    EXPECT_FALSE(tabs.graphics->has_pending_changes());
    EXPECT_EQ(std::get<std::uint32_t>(tabs.graphics->get_pending_option_value("res_option")), before);
    EXPECT_FALSE(is_context_shown(modal->context));

    // Switching away asks too and stays; Apply saves the file.
    config::open();
    draw();
    graphics = page();
    ASSERT_NE(graphics, nullptr);
    in_modal([&] { graphics->option_changed("res_option", changed); });
    config::set_tab("sound");
    draw();
    EXPECT_EQ(modal->get_active_tab(), 1);
    EXPECT_EQ(prompt_header(), "Graphics options have unapplied changes.");
    on_prompt_confirm();
    EXPECT_EQ(saved(*tabs.graphics, "res_option"), changed);
    const nlohmann::json file = tabs.read_file(*tabs.graphics);
    EXPECT_EQ(file["res_option"], changed == 0 ? "Original" : "Original2x");
    EXPECT_EQ(modal->get_active_tab(), 1);
    EXPECT_TRUE(is_context_shown(modal->context));

    // Opening again on a tab that needs no confirmation writes its file.
    config::set_tab("general");
    draw();
    modal->context.open();
    EXPECT_TRUE(modal->close());
    modal->context.close();
    fs::remove(tabs.folder / "general.json");
    config::open();
    draw();
    EXPECT_TRUE(fs::exists(tabs.folder / "general.json"));

    // A tab without a config: empty page, always left; its closed callback runs.
    config::set_tab("custom");
    draw();
    EXPECT_EQ(modal->get_active_tab(), 3);
    config::set_tab("sound");
    draw("config_modal_sound");
    EXPECT_EQ(custom_closed, 1);
    config::set_tab("no such tab");
    EXPECT_EQ(modal->get_active_tab(), 2);
    modal->context.open();
    EXPECT_TRUE(modal->close());
    modal->context.close();
}

// The Reset button beside Quit: with no game started the restart callback runs
// at once and no prompt shows; once a game is started it asks first, and only
// its Restart button restarts.
TEST_F(ConfigModalTest, ResetRestartsAtOnceWithoutAGameAndAsksWhileOneRuns) {
    int restarts = 0;
    set_restart_callback([&] { ++restarts; });
    install_menus();
    config::finalize();
    config::init_modal();
    TabbedModal* modal = config::get_modal();
    const std::vector<Element*>& buttons = modal->header->right->get_children();
    ASSERT_EQ(buttons.size(), 3u); // Quit, Reset, X
    Element* reset = buttons[1];
    config::open();
    draw();
    auto press = [&] { in_modal([&] { reset->handle_event(Event{EventType::Click, EventClick{0, 0}}); }); };

    press();
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(is_context_shown(get_prompt_context_id()));

    tarnix::start_game("a game", "");
    ASSERT_TRUE(tarnix::is_game_started());
    press();
    draw();
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(is_context_shown(get_prompt_context_id()));
    EXPECT_EQ(prompt_header(), "Are you sure you want to restart?");
    on_prompt_confirm();
    EXPECT_EQ(restarts, 2);
    EXPECT_FALSE(is_context_shown(get_prompt_context_id()));
}

} // namespace
