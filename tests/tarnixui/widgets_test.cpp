/*
 * Checks the basic and input widgets one at a time, by their styles, values and callbacks and not
 * by drawn pixels. The fixture gives each test a fresh open context and its root element; a test
 * creates a widget under the root, sends events straight to it and reads back what changed. Time
 * moves only where a test asks for it: the focus ring gets its update events by hand, and the
 * toggle test runs the context's updates in a loop. Colour mixing and slider text are plain
 * functions, tested without the fixture.
 */
#include "test_support/ui_fixture.h"

#include <tarnixui/basic_widgets.h>
#include <tarnixui/input_widgets.h>

#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace tarnixui;
using Rml::PropertyId;

// Gives NaN when the property is not set or holds no float. NaN compares equal to nothing, so a
// missing property fails the checks instead of passing for 0.
float length(const Style& s, PropertyId id) {
    auto it = s.get_properties().find(id);
    return it == s.get_properties().end() ? NAN : it->second.value.Get<float>(NAN);
}

class WidgetTest : public tarnixui_test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ctx = create_context();
        ctx.open();
        root = ctx.get_root_element();
    }
    void TearDown() override {
        // SetUp leaves the context open for the test body, so it has to be closed here, before the
        // base class takes down what lies under it.
        try_close_current_context();
        UiTest::TearDown();
    }
    // Goes directly to the element with no hit test, so nothing needs to be laid out and the
    // position 0, 0 does not matter.
    void click(Element* e) { e->handle_event(Event{EventType::Click, EventClick{0, 0}}); }
    void hover(Element* e, bool on) { e->handle_event(Event{EventType::Hover, EventHover{on}}); }

    ContextId ctx;
    Document* root = nullptr;
};

// Padding, height and label style by size: 12 or 24 dp less the two borders.
TEST_F(WidgetTest, ButtonGeometryFollowsItsSize) {
    struct Case {
        int size;
        float padding, height;
        float label_size; // the typography row's font size
    } cases[] = {{32, 9.8f, 29.8f, 18}, {48, 9.8f, 45.8f, 20}, {72, 21.8f, 69.8f, 28}, {60, 21.8f, 57.8f, 28}};
    for (const Case& c : cases) {
        Button* b = ctx.create_element<Button>(root, "Go", ButtonStyle::Primary, c.size);
        EXPECT_NEAR(length(*b, PropertyId::PaddingLeft), c.padding, 1e-4) << c.size;
        EXPECT_NEAR(length(*b, PropertyId::PaddingRight), c.padding, 1e-4) << c.size;
        EXPECT_NEAR(length(*b, PropertyId::Height), c.height, 1e-4) << c.size;
        EXPECT_NEAR(length(*b, PropertyId::MaxHeight), c.height, 1e-4) << c.size;
        EXPECT_FLOAT_EQ(length(*b->get_label(), PropertyId::FontSize), c.label_size) << c.size;
    }
}

TEST_F(WidgetTest, ButtonColoursFollowItsStyle) {
    Button* b = ctx.create_element<Button>(root, "Go", ButtonStyle::Danger, 72);
    auto colour = [&](PropertyId id) { return b->get_properties().at(id).value.Get<Rml::Colourb>(); };
    // Border and background share the style's colour and differ only in alpha: 204 is 80 per cent,
    // 13 about 5.
    EXPECT_EQ(colour(PropertyId::BorderTopColor), Rml::Colourb(255, 53, 31, 204));
    EXPECT_EQ(colour(PropertyId::BackgroundColor), Rml::Colourb(255, 53, 31, 13));
    b->set_style(ButtonStyle::Tertiary);
    EXPECT_EQ(colour(PropertyId::BorderTopColor), Rml::Colourb(182, 194, 221, 204));
    EXPECT_EQ(colour(PropertyId::BackgroundColor), Rml::Colourb(182, 194, 221, 13));
    // A number with no colours of its own: the button stores it and reports it back, but goes on
    // showing the Tertiary colours.
    b->set_style(ButtonStyle(9));
    EXPECT_EQ(b->get_style(), ButtonStyle(9));
    EXPECT_EQ(colour(PropertyId::BorderTopColor), Rml::Colourb(182, 194, 221, 204)) << "unchanged";
}

TEST_F(WidgetTest, DisabledButtonIgnoresClicksAndHoverAndRecoversWhenEnabled) {
    Button* b = ctx.create_element<Button>(root, "Go", ButtonStyle::Primary, 72);
    int pressed = 0;
    b->add_pressed_callback([&] { ++pressed; });
    click(b);
    EXPECT_EQ(pressed, 1);
    hover(b, true);
    b->set_enabled(false);
    EXPECT_TRUE(b->is_style_enabled("hover")) << "hovered before it was disabled: the hover-and-disabled look";
    EXPECT_TRUE(b->is_style_enabled("disabled"));
    click(b);
    EXPECT_EQ(pressed, 1);
    // While disabled, the button still accepts the end of a hover but not a new one. Without this
    // first event the look from before would remain and the check below would fail.
    hover(b, false);
    hover(b, true);
    EXPECT_FALSE(b->is_style_enabled("hover"));
    b->set_enabled(true);
    // Enabling must also give back the pointer cursor and the focus setting, or the button would
    // take clicks but be out of reach for keyboard navigation.
    EXPECT_EQ(b->get_properties().at(PropertyId::Cursor).value.Get<std::string>(), "pointer");
    EXPECT_EQ(b->get_properties().at(PropertyId::Focus).value.Get<int>(), int(Rml::Style::Focus::Auto));
    click(b);
    EXPECT_EQ(pressed, 2);
}

TEST_F(WidgetTest, IconButtonIsACircleWithASizedIcon) {
    IconButton* big = ctx.create_element<IconButton>(root, "icons/x.svg", ButtonStyle::Primary, 56);
    // 56 less two borders of 1.1 is 53.8, and half of that, 26.9, is the radius that makes it
    // round.
    EXPECT_NEAR(length(*big, PropertyId::Width), 53.8f, 1e-4);
    EXPECT_NEAR(length(*big, PropertyId::BorderTopLeftRadius), 26.9f, 1e-4);
    // The icon is found as the last child, so a child added after it would break this lookup.
    const Element* icon = big->get_children().back();
    EXPECT_FLOAT_EQ(length(*icon, PropertyId::Width), 32);
    IconButton* small = ctx.create_element<IconButton>(root, "icons/x.svg", ButtonStyle::Primary, 20);
    EXPECT_FLOAT_EQ(length(*small->get_children().back(), PropertyId::Width), 16);
}

TEST_F(WidgetTest, PseudoBorderWidthFallsBackToTheThemeWidth) {
    for (float w : {0.0f, -3.0f}) {
        PseudoBorder* p = ctx.create_element<PseudoBorder>(root, false, w, 2.0f);
        EXPECT_NEAR(length(*p, PropertyId::BorderTopWidth), 1.1f, 1e-6);
        // The ring lies outside its owner by the gap plus its own border: -(2.0 + 1.1) = -3.1. The
        // fallback width therefore has to be used for the offset too, not only for the border.
        EXPECT_NEAR(length(*p, PropertyId::Top), -3.1f, 1e-6);
    }
}

TEST(ColorTest, LerpHitsBothEndsAndStaysBetween) {
    Color a{10, 200, 0, 255}, b{250, 20, 128, 0};
    EXPECT_EQ(lerp_color(a, b, 0), a);
    EXPECT_EQ(lerp_color(a, b, 1), b);
    Color mid = lerp_color(a, b, 0.5f);
    // Halfway between the channels; alpha is 127.5 and is cut to 127, not rounded up.
    EXPECT_EQ(mid, (Color{130, 110, 64, 127}));
    // Green and blue run in opposite directions here, so a difference taken in unsigned bytes
    // would wrap and leave the range. Adding 0.01 repeatedly may not land exactly on 1, which is
    // why the ends have checks of their own.
    for (float t = 0; t <= 1; t += 0.01f) {
        Color c = lerp_color(a, b, t);
        EXPECT_TRUE(c.r >= 10 && c.r <= 250 && c.g >= 20 && c.g <= 200 && c.b <= 128) << t;
    }
}

TEST(ColorTest, PulseStaysBetweenSecondaryAndSecondaryL) {
    Color c = pulse_theme_color(750);
    EXPECT_GE(c.r, 247);
    EXPECT_GE(c.g, 158);
    EXPECT_LE(c.g, 215);
    EXPECT_GE(c.b, 8);
    EXPECT_LE(c.b, 148);
}

// The ring rests transparent, pulses while its owner has focus and rests
// again after, in the style and in the engine alike, however many frames pass.
TEST_F(WidgetTest, FocusRingPulsesOnlyWhileItsOwnerIsFocused) {
    Button* b = ctx.create_element<Button>(root, "Go", ButtonStyle::Primary, 48);
    Element* ring = b->get_children().at(0);
    // Makes sure the first child really is the ring, and ends the test if the order of children
    // changes.
    ASSERT_EQ(ring->get_type_name(), "FocusBorder");
    // One call is one frame for the ring, so the test decides exactly how many pass between
    // checks.
    auto update = [&] { ring->handle_event(Event{EventType::Update, std::monostate{}}); };
    // Compares two copies of each side's colour: the one the engine holds and the one the style
    // keeps. If only one were updated, the style could report a resting ring while the engine
    // still showed a pulsing one.
    auto expect_border = [&](bool focused, const char* when) {
        Color rest = *get_theme_color(theme::PrimaryL);
        for (PropertyId id : {PropertyId::BorderTopColor, PropertyId::BorderRightColor, PropertyId::BorderBottomColor,
                              PropertyId::BorderLeftColor}) {
            const Rml::Property* local = ring->get_rml_element()->GetLocalProperty(id);
            // A fatal check inside a lambda leaves only the lambda; the test itself goes on to the
            // next step.
            ASSERT_NE(local, nullptr) << when;
            Rml::Colourb shown = local->Get<Rml::Colourb>();
            Rml::Colourb kept = ring->get_properties().at(id).Get<Rml::Colourb>();
            EXPECT_TRUE(shown.red == kept.red && shown.green == kept.green && shown.blue == kept.blue &&
                        shown.alpha == kept.alpha)
                << when;
            if (focused) {
                // Between Secondary and SecondaryL, not transparent.
                EXPECT_GE(shown.red, 247) << when;
                EXPECT_GE(shown.green, 158) << when;
                EXPECT_LE(shown.green, 215) << when;
                EXPECT_NE(shown.alpha, 0) << when;
            } else {
                EXPECT_TRUE(shown.red == rest.r && shown.green == rest.g && shown.blue == rest.b && shown.alpha == 0)
                    << when;
            }
        }
    };
    expect_border(false, "new");
    for (int i = 0; i < 3; ++i) update();
    expect_border(false, "idle");
    // Focus is set on the button and not on the ring, which has to find out from its owner.
    b->set_style_enabled("focus", true);
    update();
    expect_border(true, "focused");
    update();
    expect_border(true, "still focused");
    b->set_style_enabled("focus", false);
    update();
    expect_border(false, "blurred");
    // A second round, to catch anything left over from the first that would keep the ring from
    // starting again.
    b->set_style_enabled("focus", true);
    update();
    expect_border(true, "focused again");
}

TEST_F(WidgetTest, RadioSelectsByClickAndIndexWithoutFeedback) {
    Radio* radio = ctx.create_element<Radio>(root);
    EXPECT_EQ(std::get<std::uint32_t>(radio->get_input_value()), 0u);
    std::vector<std::uint32_t> changes;
    // Registered before the options are added, so the list also shows that checking the first
    // option by default reports nothing.
    radio->add_index_changed_callback([&](std::uint32_t i) { changes.push_back(i); });
    for (const char* t : {"One", "Two", "Three"}) radio->add_option(t);
    const auto& options = radio->get_options();
    EXPECT_TRUE(options[0]->is_style_enabled("checked"));
    click(options[2]);
    // The option is already selected, so the second click must not add another 2.
    click(options[2]);
    EXPECT_EQ(changes, std::vector<std::uint32_t>{2});
    // An index past the three options is kept as it is, and no option is checked.
    radio->set_index(5);
    for (RadioOption* o : options) EXPECT_FALSE(o->is_style_enabled("checked"));
    EXPECT_EQ(std::get<std::uint32_t>(radio->get_input_value()), 5u);
    // A number is cut to an index, not rounded: 1.9 selects option 1, not 2.
    radio->set_input_value(1.9);
    EXPECT_EQ(radio->get_index(), 1u);
    EXPECT_EQ(changes.size(), 1u) << "programmatic changes call nothing";
    // A disabled option's click selects nothing.
    options[0]->set_enabled(false);
    click(options[0]);
    EXPECT_EQ(radio->get_index(), 1u);
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(WidgetTest, RadioNavigationSettersReachTheEndOptions) {
    Radio* radio = ctx.create_element<Radio>(root);
    for (const char* t : {"One", "Two", "Three"}) radio->add_option(t);
    // Set on the radio as a whole, this must also reach option 0, the one at the left end. Option
    // 1 keeps its link to its neighbour, an element id beginning with "#"; overwriting it would
    // cut off movement between options.
    radio->set_nav_none(NavDirection::Left);
    auto nav_left = [](const Style& s) {
        auto it = s.get_properties().find(PropertyId::NavLeft);
        return it == s.get_properties().end() ? std::string("unset") : it->second.ToString();
    };
    EXPECT_NE(nav_left(*radio), "unset");
    EXPECT_NE(nav_left(*radio->get_options()[0]), "unset");
    EXPECT_EQ(nav_left(*radio->get_options()[1]).find("#"), 0u) << "its left neighbour, set by add_option";
}

TEST(SliderFormatTest, TextByType) {
    EXPECT_EQ(Slider::format_value(SliderType::Decimal, 2, 0.5), "0.50");
    // Percent and Integer drop the fraction towards zero, so 99.9 does not show as 100% and -3.7
    // becomes -3.
    EXPECT_EQ(Slider::format_value(SliderType::Percent, 0, 99.9), "99%");
    EXPECT_EQ(Slider::format_value(SliderType::Integer, 0, -3.7), "-3");
    // A type outside the enum is written like an integer.
    EXPECT_EQ(Slider::format_value(SliderType(7), 0, 150), "150");
    // Converting a double that does not fit into an int is undefined in C++, so the value has to
    // be limited before the conversion.
    EXPECT_EQ(Slider::format_value(SliderType::Integer, 0, 1e300), "2000000000") << "no undefined conversion";
}

TEST_F(WidgetTest, SliderSnapsInDoubleAndHoldsTheHandleAtTheEnds) {
    Slider* s = ctx.create_element<Slider>(root, SliderType::Decimal);
    s->set_step(0.25);
    // 0.3 / 0.25 is 1.2 steps, which rounds to 1 and gives 0.25. The next two values lie exactly
    // halfway, at 1.5 and -1.5 steps, and go away from zero to 2 and -2.
    s->set_value(0.3);
    EXPECT_DOUBLE_EQ(s->get_value(), 0.25);
    s->set_value(0.375);
    EXPECT_DOUBLE_EQ(s->get_value(), 0.5);
    s->set_value(-0.375);
    EXPECT_DOUBLE_EQ(s->get_value(), -0.5);
    // A value whose step count is past the 32-bit range keeps its size.
    s->set_step(1);
    s->set_value(1e12 + 0.4);
    EXPECT_DOUBLE_EQ(s->get_value(), 1e12);
    // A step of 0 turns snapping off, so there is no division by it.
    s->set_step(0);
    s->set_value(150);
    EXPECT_DOUBLE_EQ(s->handle_percent(), 100);
    // An empty range: the handle sits at the start, nothing divides by zero.
    s->set_min(5);
    s->set_max(5);
    // The slider keeps a value outside its range as given; only the handle is held within its
    // ends.
    s->set_value(7);
    EXPECT_DOUBLE_EQ(s->handle_percent(), 0);
    EXPECT_DOUBLE_EQ(s->get_value(), 7);
}

TEST_F(WidgetTest, SliderArrowsStepWithinTheRangeAndFireOnce) {
    Slider* s = ctx.create_element<Slider>(root, SliderType::Integer);
    s->set_min(0);
    s->set_max(10);
    s->set_step(1);
    s->set_value(10);
    std::vector<double> values;
    // Added after the value is set, so the list holds only what the arrows cause.
    s->add_value_changed_callback([&](double v) { values.push_back(v); });
    // The value is already at the maximum, so Right changes nothing and must not call back.
    s->handle_event(Event{EventType::Navigate, EventNavigate{NavDirection::Right}});
    EXPECT_TRUE(values.empty());
    s->handle_event(Event{EventType::Navigate, EventNavigate{NavDirection::Left}});
    EXPECT_EQ(values, std::vector<double>{9});
}

TEST_F(WidgetTest, TextInputMasksAndSetTextCallsNothing) {
    TextInput* password = ctx.create_element<TextInput>(root, false);
    EXPECT_EQ(password->get_rml_element()->GetAttribute<std::string>("type", ""), "password");
    int changes = 0;
    password->add_text_changed_callback([&](const std::string&) { ++changes; });
    password->set_text("hunter2");
    EXPECT_EQ(password->get_rml_element()->GetAttribute<std::string>("value", ""), "hunter2");
    EXPECT_EQ(changes, 0);
    // Stands for the user typing: unlike set_text, it calls the callback, and get_text returns the
    // new text.
    password->handle_event(Event{EventType::Text, EventText{"typed"}});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(password->get_text(), "typed");
}

TEST_F(WidgetTest, ToggleClickNotifiesAndTheKnobGlidesToItsEnd) {
    Toggle* t = ctx.create_element<Toggle>(root, 0);
    std::vector<bool> states;
    t->add_checked_callback([&](bool on) { states.push_back(on); });
    // The knob's left edge is at 6 when off and at 34 when on.
    EXPECT_FLOAT_EQ(t->get_knob_left(), 6);
    t->set_checked(true);
    EXPECT_FLOAT_EQ(t->get_knob_left(), 34) << "a shown value moves at once";
    EXPECT_TRUE(states.empty());
    click(t);
    EXPECT_EQ(states, std::vector<bool>{false});
    EXPECT_FLOAT_EQ(t->get_knob_left(), 34) << "the animation moves it";
    // The glide runs on real time, hence the sleep between updates. The loop ends as soon as the
    // knob is exactly at 6, and after 100 passes at the latest, so a stuck animation fails the
    // check below instead of hanging the test.
    for (int i = 0; i < 100 && t->get_knob_left() != 6; ++i) {
        ctx.process_updates();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FLOAT_EQ(t->get_knob_left(), 6);
    t->set_enabled(false);
    click(t);
    EXPECT_EQ(states.size(), 1u);
}

} // namespace
