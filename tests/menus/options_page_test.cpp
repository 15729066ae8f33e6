// The options page over a Config of every option kind: one row per option
// (hidden ones too, moved ones not), option buttons, the description, the
// Apply button and the queued updates that reach the rows.

#include "test_support/ui_fixture.h"

#include <tarnixui/config/registry.h>
#include <tarnixui/menus/graphics_tab.h>
#include <tarnixui/menus/options_page.h>
#include <tarnixui/ui_context.h>

#include <Rml/Element.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/temp_folder.h"
#include <tarnix/game_registry.h>

namespace {

using namespace tarnixui;
using tarnix::config::ConfigValue;

class OptionsPageTest : public tarnixui_test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        tarnix::set_config_path(folder.path());
        ctx = create_context();
        show_context(ctx);
        ctx.open();
    }
    void TearDown() override {
        try_close_current_context();
        UiTest::TearDown();
    }
    void draw(const std::string& png) {
        ctx.close();
        present_frame(width, height);
        present_frame(width, height);
        EXPECT_TRUE(renderer->SavePng(std::string(MENUS_TEST_OUTPUT_DIR) + "/" + png + ".png"));
        ctx.open();
    }
    // Plain texts are set at the context's next update pass.
    std::string description(ConfigPageOptionsMenu* page) {
        ctx.process_updates();
        return page->get_description_label()->get_rml_element()->GetInnerRML();
    }

    TempFolder folder;
    ContextId ctx;
};

TEST_F(OptionsPageTest, EveryKindIsARowAndChangesReachTheConfig) {
    tarnix::config::Config& c = config::create_config_tab("Options", "options", true);
    c.add_enum_option("mode", "Mode", "Pick <b>one</b>.", {{0, "a", "A"}, {1, "b", "B"}}, 0);
    c.add_number_option("amount", "Amount", "How much.", 0, 10, 1, 0, false, 3);
    c.add_option({"label", "Label", "Its text.", false, tarnix::config::ConfigOptionType::String,
                  tarnix::config::StringOptionInfo{"x"}});
    c.add_bool_option("flag", "Flag", "On or off.", true);
    c.add_bool_option("secret", "Secret", "Never shown.", false, true);
    c.add_bool_option("moved", "Moved", "Shown on the Controls tab.", false);
    c.add_disable_dependency("amount", "flag", std::vector<ConfigValue>{false});
    config::add_option_to_controls_tab("options", "moved");
    int pressed = 0;
    config::add_option_button("amount", "Calibrate", [&] { ++pressed; });
    c.load();

    auto* page = ctx.create_element<ConfigPageOptionsMenu>(ctx.get_root_element(), &c, false);
    std::vector<std::string> rows;
    for (ConfigOptionElement* row : page->get_option_elements()) rows.push_back(row->get_option_id());
    EXPECT_EQ(rows, (std::vector<std::string>{"mode", "amount", "label", "flag", "secret"}));
    EXPECT_NE(dynamic_cast<ConfigOptionEnum*>(page->get_option_elements()[0]), nullptr);
    EXPECT_NE(dynamic_cast<ConfigOptionNumber*>(page->get_option_elements()[1]), nullptr);
    EXPECT_NE(dynamic_cast<ConfigOptionString*>(page->get_option_elements()[2]), nullptr);
    EXPECT_NE(dynamic_cast<ConfigOptionBool*>(page->get_option_elements()[3]), nullptr);
    ASSERT_EQ(page->get_option_buttons().size(), 1u);
    EXPECT_TRUE(page->get_option_buttons()[0]->is_enabled());
    ASSERT_NE(page->get_apply_button(), nullptr);
    EXPECT_FALSE(page->get_apply_button()->is_enabled());
    draw("options_page");

    // Hover shows the description, escaped for a page of plain texts.
    page->option_hovered("mode");
    EXPECT_EQ(description(page), "Pick &lt;b&gt;one&lt;/b&gt;.");
    Event leave{EventType::Hover, EventHover{false}};
    page->process_event(leave);
    EXPECT_EQ(description(page), "");

    // A change is pending until Apply.
    page->option_changed("flag", false);
    EXPECT_EQ(c.get_pending_option_value("flag"), ConfigValue{false});
    EXPECT_EQ(c.get_option_value("flag"), ConfigValue{true});
    EXPECT_TRUE(page->get_apply_button()->is_enabled());
    Event update{EventType::Update, std::monostate{}};
    testing::internal::CaptureStdout();
    page->process_event(update); // the disabled state reaches the row; the button stays
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(page->get_option_buttons()[0]->is_enabled());
    Event apply{EventType::MenuAction, EventMenuAction{MenuAction::Apply}};
    page->process_event(apply);
    EXPECT_EQ(c.get_option_value("flag"), ConfigValue{false});
    page->process_event(update);
    EXPECT_FALSE(page->get_apply_button()->is_enabled());
    draw("options_page_applied");

    // A new description of the described option is shown; an update for the
    // moved option has no row and is reported.
    page->option_hovered("amount");
    c.set_option_description("amount", "How much, now.");
    c.set_option_disabled("moved", true);
    testing::internal::CaptureStdout();
    page->process_event(update);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to update conf option: 'moved'\n");
    EXPECT_EQ(description(page), "How much, now.");
    EXPECT_TRUE(c.option_updates.empty());
    EXPECT_EQ(pressed, 0);
}

} // namespace

namespace {

// F11 while the Graphics page is up: the window-mode row follows the
// committed mode at the page's next update, and the file is not written.
TEST_F(OptionsPageTest, TheGraphicsPageFollowsTheFullscreenToggle) {
    tarnix::config::Config& g = config::create_graphics_tab("Graphics");
    g.load();
    const std::string written = read_text(folder / "graphics.json");
    auto* page = ctx.create_element<ConfigPageOptionsMenu>(ctx.get_root_element(), &g, false);
    ConfigOptionEnum* row = nullptr;
    for (ConfigOptionElement* r : page->get_option_elements())
        if (r->get_option_id() == "wm_option") row = dynamic_cast<ConfigOptionEnum*>(r);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->get_radio()->get_index(), 0u); // "Windowed"
    for (std::uint32_t expected : {1u, 0u}) {
        config::toggle_fullscreen();
        draw("graphics_page_after_toggle");
        EXPECT_EQ(row->get_radio()->get_index(), expected);
        EXPECT_EQ(g.get_option_value("wm_option"), ConfigValue{expected});
        EXPECT_FALSE(page->get_apply_button()->is_enabled()) << "a committed value is no pending change";
    }
    EXPECT_EQ(read_text(folder / "graphics.json"), written);
}

} // namespace
