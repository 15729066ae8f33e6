// Settings pages and their option rows over a real Config: what the rows show,
// what they report, and the keyboard and controller paths to a change.

#include "input_fixture.h"

#include <tarnixui/config_pages.h>

#include <tarnix/config.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tarnixui;
using Rml::PropertyId;
using tarnix::config::Config;
using tarnix::config::ConfigValue;

// Gives a style property's number without its unit, or NAN when the property isn't set. NAN equals
// nothing, so a missing property fails EXPECT_FLOAT_EQ instead of passing for 0.
float length(const Style& s, PropertyId id) {
    auto it = s.get_properties().find(id);
    return it == s.get_properties().end() ? NAN : it->second.value.Get<float>(NAN);
}

// Four options in a settings tab; indices 0 to 3 in this order.
void declare_options(Config& c) {
    // Starts at value 1, Fullscreen. The values 0 to 2 equal their positions in the list, so a
    // radio index and an option value are the same number in these tests.
    c.add_enum_option("mode", "Window mode", "", {{0, "windowed", "Windowed"}, {1, "full", "Fullscreen"}, {2, "borderless", "Borderless"}}, 1);
    // Runs from 0 to 100 in steps of 5 and starts at 40, so one step right gives 45.
    c.add_number_option("volume", "Volume", "", 0, 100, 5, 0, true, 40);
    // The display name, the second field, is empty; the label and padding test depends on that.
    tarnix::config::ConfigOption name{"name", "", "", false, tarnix::config::ConfigOptionType::String,
                                      tarnix::config::StringOptionInfo{"Player"}};
    c.add_option(name);
    c.add_bool_option("vsync", "Vertical sync", "", true);
}

// Keeps what the rows' callbacks pass out, in call order, so a test can compare the whole sequence
// and notice an extra or a missing report.
struct Report {
    std::vector<std::pair<std::string, ConfigValue>> changes;
    std::vector<std::string> hovers;
};

class ConfigPageTest : public tarnixui_test::InputTest {
protected:
    // Declares the options but builds no rows. Some tests change the Config first, and the rows
    // read its values when they are created.
    void SetUp() override {
        InputTest::SetUp();
        declare_options(config);
    }
    // One row of each kind on a page, in the option order.
    void build(const Config& c) {
        page = ctx.create_element<ConfigPage>(root, 0u);
        Element* column = page->get_body()->get_left();
        // The callbacks only record. Nothing here writes a change back to the Config, so a row can
        // show a value the Config doesn't hold until its update_value runs.
        auto change = [this](const std::string& id, ConfigValue v) { report.changes.emplace_back(id, std::move(v)); };
        auto hover = [this](const std::string& id) { report.hovers.push_back(id); };
        // The number after the id is the option's index and must match the order in
        // declare_options. The rows get the address of the Config and read it again in their
        // update methods, so it must stay alive as long as they are in use.
        mode = ctx.create_element<ConfigOptionEnum>(column, "mode", 0u, &c, change, hover);
        volume = ctx.create_element<ConfigOptionNumber>(column, "volume", 1u, &c, change, hover);
        name = ctx.create_element<ConfigOptionString>(column, "name", 2u, &c, change, hover);
        vsync = ctx.create_element<ConfigOptionBool>(column, "vsync", 3u, &c, change, hover);
    }
    // One flag for each radio option, in list order, so a failed comparison shows which value is
    // wrong.
    std::vector<bool> radio_enabled() const {
        std::vector<bool> out;
        for (RadioOption* o : mode->get_radio()->get_options()) out.push_back(o->is_enabled());
        return out;
    }

    Config config{"Graphics", "graphics"};
    Report report;
    // The page and its rows are null until build runs. They are created through ctx, and the
    // fixture doesn't delete them itself.
    ConfigPage* page = nullptr;
    ConfigOptionEnum* mode = nullptr;
    ConfigOptionNumber* volume = nullptr;
    ConfigOptionString* name = nullptr;
    ConfigOptionBool* vsync = nullptr;
};

TEST_F(ConfigPageTest, RowsShowTheSavedValuesAndReportNothingWhileBuilt) {
    build(config);
    EXPECT_EQ(mode->get_radio()->get_index(), 1u);
    EXPECT_DOUBLE_EQ(volume->get_slider()->get_value(), 40);
    EXPECT_EQ(name->get_text_input()->get_text(), "Player");
    EXPECT_TRUE(vsync->get_toggle()->is_checked());
    // Giving the widgets their starting values must not count as a user change, or opening a page
    // would report changes nobody made.
    EXPECT_TRUE(report.changes.empty());
    EXPECT_EQ(mode->get_radio()->get_options().size(), 3u);
    // Runs the queued updates before the label's text is read from its RmlUi element.
    ctx.process_updates();
    EXPECT_EQ(mode->get_name_label()->get_rml_element()->GetInnerRML(), "Window mode");
    EXPECT_EQ(mode->get_type_name(), "ConfigOptionEnum");
    EXPECT_EQ(vsync->get_type_name(), "ConfigOptionBool");
    ctx.close();
}

// A Config whose changes wait for confirmation shows what is pending.
TEST_F(ConfigPageTest, ConfirmingConfigShowsPendingValues) {
    // The third argument turns confirmation on. set_option_value then keeps a pending value while
    // get_option_value goes on returning the saved one: for mode, 2 is pending and 1 is saved.
    Config pending_config{"Graphics", "graphics", true};
    declare_options(pending_config);
    pending_config.set_option_value("mode", std::uint32_t(2));
    pending_config.set_option_value("volume", 75.0);
    pending_config.set_option_value("name", std::string("Kay"));
    pending_config.set_option_value("vsync", false);
    ASSERT_EQ(pending_config.get_option_value("mode"), ConfigValue(std::uint32_t(1))) << "saved is unchanged";
    build(pending_config);
    EXPECT_EQ(mode->get_radio()->get_index(), 2u);
    EXPECT_DOUBLE_EQ(volume->get_slider()->get_value(), 75);
    EXPECT_EQ(name->get_text_input()->get_text(), "Kay");
    EXPECT_FALSE(vsync->get_toggle()->is_checked());
    // Closes the ui while pending_config, a local the rows were given the address of, still
    // exists.
    ctx.close();
}

TEST_F(ConfigPageTest, EnumValueOutsideTheOptionsMarksNoRadio) {
    config.set_option_value("mode", std::uint32_t(9));
    build(config);
    // The valid indices are 0 to 2. A value that matches no option gives 3, one past the last, and
    // so no radio option gets the checked style.
    EXPECT_EQ(mode->get_radio()->get_index(), 3u);
    for (RadioOption* o : mode->get_radio()->get_options()) EXPECT_FALSE(o->is_style_enabled("checked"));
    ctx.close();
}

TEST_F(ConfigPageTest, DisablingTheOptionDisablesEveryValueAndReenablingKeepsTheSingleOnes) {
    build(config);
    // Disables just the value 2, Borderless, and leaves the option itself enabled.
    config.set_enum_value_disabled("mode", 2, true);
    mode->update_enabled_options();
    EXPECT_EQ(radio_enabled(), (std::vector<bool>{true, true, false}));
    config.set_option_disabled("mode", true);
    mode->update_disabled();
    EXPECT_EQ(radio_enabled(), (std::vector<bool>{false, false, false}));
    // The Config still has value 2 disabled, so enabling the option again must give true, true,
    // false and not switch on all three.
    config.set_option_disabled("mode", false);
    mode->update_disabled();
    EXPECT_EQ(radio_enabled(), (std::vector<bool>{true, true, false}));
    // The other kinds: the number row as a whole, the others their widget.
    for (const char* id : {"volume", "name", "vsync"}) config.set_option_disabled(id, true);
    volume->update_disabled();
    name->update_disabled();
    vsync->update_disabled();
    // The number row clears its own enabled flag. The string row keeps its flag set and disables
    // the text input inside it, so code that asks the row alone would still see it as enabled.
    EXPECT_FALSE(volume->is_own_enabled());
    EXPECT_TRUE(name->is_own_enabled());
    EXPECT_FALSE(name->get_text_input()->is_enabled());
    EXPECT_FALSE(vsync->get_toggle()->is_enabled());
    ctx.close();
}

TEST_F(ConfigPageTest, HiddenRowIsDisplayNoneAndDisabledUntilShownAgain) {
    // Hides name while mode is 0. Mode starts at 1, so the row is built visible.
    config.add_hide_dependency("name", "mode", std::uint32_t(0));
    build(config);
    EXPECT_EQ(name->get_display(), 5u);
    // The change is made in the Config; the row takes it over when update_visibility is called, so
    // an owner has to call that after changing an option others depend on.
    config.set_option_value("mode", std::uint32_t(0));
    ASSERT_TRUE(config.is_option_hidden(2));
    name->update_visibility();
    // In these tests display 0 is the hidden state and 5 the shown one. Hiding also disables the
    // row, and that reaches the text input within it.
    EXPECT_EQ(name->get_display(), 0u);
    EXPECT_FALSE(name->is_enabled());
    EXPECT_FALSE(name->get_text_input()->is_enabled()) << "disabled with its row";
    config.set_option_value("mode", std::uint32_t(1));
    name->update_visibility();
    EXPECT_EQ(name->get_display(), 5u);
    EXPECT_TRUE(name->is_enabled());
    ctx.close();
}

TEST_F(ConfigPageTest, EmptyNameGetsAnEmptyLabelAndNoTopPadding) {
    build(config);
    ctx.process_updates();
    EXPECT_EQ(name->get_name_label()->get_rml_element()->GetInnerRML(), "");
    // Only the unnamed row loses its top padding; vsync has a name and keeps 12. The margin below
    // the label differs by kind of row: 4 for the toggle and 8 for the number.
    EXPECT_FLOAT_EQ(length(*name, PropertyId::PaddingTop), 0);
    EXPECT_FLOAT_EQ(length(*vsync, PropertyId::PaddingTop), 12);
    EXPECT_FLOAT_EQ(length(*vsync->get_name_label(), PropertyId::MarginBottom), 4);
    EXPECT_FLOAT_EQ(length(*volume->get_name_label(), PropertyId::MarginBottom), 8);
    ctx.close();
}

TEST_F(ConfigPageTest, StatusTextShowsInTheDetailsLabel) {
    build(config);
    config.set_option_status_text("mode", "Needs a restart");
    mode->update_option_details();
    ctx.process_updates();
    EXPECT_EQ(mode->get_details()->get_rml_element()->GetInnerRML(), "Needs a restart");
    // An empty text must clear the label, or the old notice would stay on the row.
    config.set_option_status_text("mode", "");
    mode->update_option_details();
    ctx.process_updates();
    EXPECT_EQ(mode->get_details()->get_rml_element()->GetInnerRML(), "");
    ctx.close();
}

// Changes go to on_change with the value's own type; the Config is not written.
TEST_F(ConfigPageTest, UserChangesAreReportedAndTheConfigIsLeftAlone) {
    build(config);
    // Each widget gets one event: the third radio option gives 2, a step right gives 40 + 5 = 45,
    // the text event gives Zed, and the click turns true into false.
    mode->get_radio()->get_options()[2]->handle_event(Event{EventType::Click, EventClick{0, 0}});
    volume->get_slider()->handle_event(Event{EventType::Navigate, EventNavigate{NavDirection::Right}});
    name->get_text_input()->handle_event(Event{EventType::Text, EventText{"Zed"}});
    vsync->get_toggle()->handle_event(Event{EventType::Click, EventClick{0, 0}});
    // An enum change carries a uint32_t, a number a double, then come a string and a bool, in the
    // order of the events above.
    std::vector<std::pair<std::string, ConfigValue>> expected{{"mode", ConfigValue(std::uint32_t(2))},
                                                              {"volume", ConfigValue(45.0)},
                                                              {"name", ConfigValue(std::string("Zed"))},
                                                              {"vsync", ConfigValue(false)}};
    EXPECT_EQ(report.changes, expected);
    EXPECT_EQ(config.get_option_value("mode"), ConfigValue(std::uint32_t(1)));
    EXPECT_EQ(config.get_option_value("volume"), ConfigValue(40.0));
    // Until the owner refreshes, the widget shows the refused value; then the Config's.
    EXPECT_EQ(mode->get_radio()->get_index(), 2u);
    mode->update_value();
    EXPECT_EQ(mode->get_radio()->get_index(), 1u);
    ctx.close();
}

TEST_F(ConfigPageTest, HoverAndFocusReportTheOptionButTheToggleFocusDoesNot) {
    build(config);
    mode->handle_event(Event{EventType::Hover, EventHover{true}});
    // Only the start of a hover is reported; its end adds no entry to the list.
    mode->handle_event(Event{EventType::Hover, EventHover{false}});
    mode->get_radio()->get_options()[0]->handle_event(Event{EventType::Focus, EventFocus{true}});
    volume->get_slider()->handle_event(Event{EventType::Focus, EventFocus{true}});
    name->get_text_input()->handle_event(Event{EventType::Focus, EventFocus{true}});
    // This adds no entry. The single vsync in the expected list belongs to the focus event sent to
    // the row itself on the next line.
    vsync->get_toggle()->handle_event(Event{EventType::Focus, EventFocus{true}});
    vsync->handle_event(Event{EventType::Focus, EventFocus{true}});
    EXPECT_EQ(report.hovers, (std::vector<std::string>{"mode", "mode", "volume", "name", "vsync"}));
    ctx.close();
}

TEST_F(ConfigPageTest, FooterSquaresThePageCornersAndHidingRoundsThemAgain) {
    build(config);
    // Header and footer exist from the start but are hidden. add_footer shows the existing one and
    // returns the same pointer as get_footer.
    EXPECT_EQ(page->get_header()->get_display(), 0u);
    EXPECT_EQ(page->get_footer()->get_display(), 0u);
    EXPECT_FLOAT_EQ(length(*page, PropertyId::BorderBottomLeftRadius), 16);
    EXPECT_EQ(page->add_footer(), page->get_footer());
    EXPECT_EQ(page->get_footer()->get_display(), 5u);
    // With a footer along the bottom edge the page's lower corners go from radius 16 to 0, and
    // hide_footer brings the 16 back.
    EXPECT_FLOAT_EQ(length(*page, PropertyId::BorderBottomLeftRadius), 0);
    EXPECT_FLOAT_EQ(length(*page, PropertyId::BorderBottomRightRadius), 0);
    page->hide_footer();
    EXPECT_EQ(page->get_footer()->get_display(), 0u);
    EXPECT_FLOAT_EQ(length(*page, PropertyId::BorderBottomRightRadius), 16);
    EXPECT_EQ(page->add_header()->get_display(), 5u);
    EXPECT_FLOAT_EQ(length(*page->get_header(), PropertyId::BorderBottomWidth), 1.1f);
    EXPECT_FLOAT_EQ(length(*page->get_footer(), PropertyId::BorderTopWidth), 1.1f);
    ctx.close();
}

// Keyboard: Right on the focused slider steps it; Return on a radio option
// chooses it. Controller: Accept on the toggle flips it.
TEST_F(ConfigPageTest, KeyboardAndControllerReachTheRows) {
    build(config);
    show();
    // Key and button input goes to the focused element, so each widget is focused, and a frame
    // drawn, before its input is sent.
    ASSERT_TRUE(volume->get_slider()->focus());
    draw();
    // The slider goes from 40 to 45, 50 and back to 45. Each step is reported separately and
    // starts from the slider's own value, since the Config stays at 40.
    right();
    right();
    left();
    ASSERT_TRUE(mode->get_radio()->get_options()[0]->focus());
    draw();
    enter();
    ASSERT_TRUE(vsync->get_toggle()->focus());
    draw();
    // vsync starts as true, so one press reports false.
    button(SDL_CONTROLLER_BUTTON_A);
    std::vector<std::pair<std::string, ConfigValue>> expected{{"volume", ConfigValue(45.0)},
                                                              {"volume", ConfigValue(50.0)},
                                                              {"volume", ConfigValue(45.0)},
                                                              {"mode", ConfigValue(std::uint32_t(0))},
                                                              {"vsync", ConfigValue(false)}};
    EXPECT_EQ(report.changes, expected);
    // The slider was focused before anything else, so its row gives the first hover report.
    EXPECT_EQ(report.hovers.front(), "volume");
}

} // namespace
