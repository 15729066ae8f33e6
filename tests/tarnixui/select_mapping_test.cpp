// The drop-down list and the input-mapping widgets, directly and through
// queued key and controller events.

#include "input_fixture.h"

#include <tarnixui/mapping_widgets.h>
#include <tarnixui/select.h>

#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>

#include <omnivale/timers.h>

#include <Rml/Controls.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace tarnixui;
using Rml::PropertyId;

// These three helpers call handle_event on the element itself, so they pass by the key and
// controller queue. The tests that use them do so before ctx.close().
void click(Element* e) { e->handle_event(Event{EventType::Click, EventClick{0, 0}}); }
void hover(Element* e, bool on) { e->handle_event(Event{EventType::Hover, EventHover{on}}); }
void choose(Select* s, const std::string& value) { s->handle_event(Event{EventType::Text, EventText{value}}); }

// at() throws when the property was never set, so a missing colour fails the test instead of
// comparing as some default.
Rml::Colourb colour(const Style& s, PropertyId id) { return s.get_properties().at(id).value.Get<Rml::Colourb>(); }
// An alpha below 0 keeps the alpha of the theme's own entry; another value replaces it and is cut
// to 8 bits.
Rml::Colourb theme_colour(int index, int alpha = -1) {
    const Color& c = *get_theme_color(index);
    return Rml::Colourb(c.r, c.g, c.b, alpha < 0 ? c.a : std::uint8_t(alpha));
}
// The degrees of the element's rotation (0 when none).
float rotation_of(const Style& s) {
    Rml::TransformPtr t = s.get_transform();
    if (!t) return 0;
    // The first rotation found wins. A transform made up of other kinds, such as a lone scale,
    // falls through to 0 just as no transform does.
    for (const auto& p : t->GetPrimitives())
        if (const auto* r = std::get_if<Rml::Transforms::Rotate2D>(&p)) return r->value.number;
    return 0;
}
// The x factor of the element's scale (1 when none).
float scale_of(const Style& s) {
    Rml::TransformPtr t = s.get_transform();
    if (!t) return 1;
    // values[0] is the x factor alone, so a scale that differs in y would go unnoticed here.
    for (const auto& p : t->GetPrimitives())
        if (const auto* sc = std::get_if<Rml::Transforms::Scale2D>(&p)) return sc->values[0];
    return 1;
}
// A row counts when it is both selected and drawn with the "active" style. If the two ever
// disagree, the row is left out and the comparison in the test fails. The texts come back in row
// order.
std::vector<std::string> active_rows(const Select* s) {
    std::vector<std::string> out;
    for (const Option* o : s->get_option_elements())
        if (o->is_selected() && o->is_style_enabled("active")) out.push_back(o->get_option().text);
    return out;
}

// The shown texts differ from the values, so a test that chooses by value and reads back texts
// notices when the two are mixed up.
const std::vector<SelectOption> fruit{{"Apple", "a"}, {"Banana", "b"}, {"Cherry", "c"}};

class SelectTest : public tarnixui_test::InputTest {};

TEST_F(SelectTest, TheConstructionValueMarksItsRowOnly) {
    // An empty value and an unknown one end alike: index -1 and no marked row, rather than a
    // fallback to the first record.
    struct Case {
        std::string value;
        int index;
        std::vector<std::string> active;
    } cases[] = {{"b", 1, {"Banana"}}, {"", -1, {}}, {"zzz", -1, {}}, {"c", 2, {"Cherry"}}};
    for (const Case& c : cases) {
        Select* s = ctx.create_element<Select>(root, fruit, c.value);
        EXPECT_EQ(s->get_index(), c.index) << c.value;
        EXPECT_EQ(active_rows(s), c.active) << c.value;
        // The engine's own control keeps a selection of its own, which must agree with the index
        // of the Select, including -1 for none. The ASSERT stops the test before a failed cast is
        // dereferenced.
        auto* control = dynamic_cast<Rml::ElementFormControlSelect*>(s->get_rml_element());
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetSelection(), c.index) << c.value;
        EXPECT_EQ(s->get_option_elements().size(), 3u);
        EXPECT_EQ(s->get_parent(), s->get_wrapper()) << "the select lives in its wrapper";
    }
    ctx.close();
}

TEST_F(SelectTest, ChoicesMarkTheMatchingRowsAndReportTheLastMatch) {
    // Two records share the value "same", at 0 and 2. One choice therefore marks both rows, while
    // the index and the report go to the later one, 2.
    std::vector<SelectOption> records{{"First", "same"}, {"Other", "o"}, {"Second", "same"}};
    Select* s = ctx.create_element<Select>(root, records, "");
    std::vector<std::pair<std::string, int>> calls;
    s->add_change_callback([&](SelectOption& o, int i) { calls.emplace_back(o.text, i); });
    choose(s, "same");
    EXPECT_EQ(active_rows(s), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(s->get_index(), 2);
    choose(s, "same"); // the same choice again still reports
    // An unknown value takes away the marks but leaves the index at 2 and runs no callback.
    choose(s, "nothing");
    EXPECT_TRUE(active_rows(s).empty()) << "an unknown value clears every mark";
    EXPECT_EQ(s->get_index(), 2);
    choose(s, "o");
    // Four choices give three reports: the repeated "same" counts again and "nothing" adds no
    // entry.
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, int>>{{"Second", 2}, {"Second", 2}, {"Other", 1}}));
    ctx.close();
}

TEST_F(SelectTest, LooksFollowHoverFocusAndDisabling) {
    Select* s = ctx.create_element<Select>(root, fruit, "a");
    EXPECT_EQ(colour(*s, PropertyId::BorderTopColor), theme_colour(theme::ElevatedBorder));
    hover(s, true);
    EXPECT_TRUE(s->is_style_enabled("hover"));
    s->handle_event(Event{EventType::Focus, EventFocus{true}});
    EXPECT_TRUE(s->get_wrapper()->is_style_enabled("focus")) << "the wrapper's focus ring follows";
    s->set_enabled(false);
    EXPECT_TRUE(s->is_style_enabled("disabled"));
    // Read from the engine's element, not with colour(), which looks in the select's own property
    // map and not at what the element ends up with.
    Rml::Colourb border = s->get_rml_element()->GetProperty(PropertyId::BorderTopColor)->value.Get<Rml::Colourb>();
    // The disabled border keeps the theme's red, green and blue and takes a quarter of its alpha
    // by integer division: 255 would become 63.
    EXPECT_EQ(border, theme_colour(theme::ElevatedBorder, get_theme_color(theme::ElevatedBorder)->a / 4));
    // Hover was switched on before disabling, so it is taken off first. The check then depends on
    // the disabled select refusing a new hover, not on what was left from the earlier one.
    hover(s, false);
    hover(s, true);
    EXPECT_FALSE(s->is_style_enabled("hover")) << "a disabled select shows no hover";
    ctx.close();
}

TEST_F(SelectTest, HoveringARowPrintsOneLineOnEnterAndOneOnLeave) {
    Select* s = ctx.create_element<Select>(root, fruit, "");
    Option* banana = s->get_option_elements()[1];
    ::testing::internal::CaptureStdout();
    hover(banana, true);
    EXPECT_TRUE(banana->is_style_enabled("hover"));
    hover(banana, false);
    // Enter and leave print the same text, so only the number of lines tells them apart from a
    // single report. Reading the captured text also ends the capture.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Option hovered: Banana\nOption hovered: Banana\n");
    EXPECT_FALSE(banana->is_style_enabled("hover"));
    ctx.close();
}

// Return opens the list and turns the caret, Down chooses the next record and
// reports it, Return closes the list again.
TEST_F(SelectTest, KeyboardOpensChoosesAndClosesWithTheCaretFollowing) {
    Select* s = ctx.create_element<Select>(root, fruit, "a");
    std::vector<int> chosen;
    // The callback takes the index alone; the row's text is checked through active_rows.
    s->add_change_callback([&](SelectOption&, int i) { chosen.push_back(i); });
    show();
    // Keys go to the focused element, so without focus the presses below would never reach the
    // select. The tests that call show() do not call ctx.close() themselves.
    ASSERT_TRUE(s->get_rml_element()->Focus());
    draw();
    enter();
    draw();
    EXPECT_TRUE(s->is_open());
    EXPECT_FLOAT_EQ(rotation_of(*s->get_caret()), 180);
    // The select starts at "a", index 0, so one Down gives index 1. The result is checked with no
    // draw() in between: choosing does not wait for a frame.
    down();
    EXPECT_EQ(chosen, std::vector<int>{1});
    EXPECT_EQ(active_rows(s), std::vector<std::string>{"Banana"});
    enter();
    draw();
    EXPECT_FALSE(s->is_open());
    EXPECT_FLOAT_EQ(rotation_of(*s->get_caret()), 0);
    // Closing the list must leave the focus on the select, or the next key would go elsewhere.
    EXPECT_EQ(focused(), s->get_rml_element());
}

TEST_F(SelectTest, ControllerAcceptOpensAndTheStickChooses) {
    // Starting in the middle, at index 1, leaves a row free in both directions.
    Select* s = ctx.create_element<Select>(root, fruit, "b");
    std::vector<int> chosen;
    s->add_change_callback([&](SelectOption&, int i) { chosen.push_back(i); });
    show();
    ASSERT_TRUE(s->get_rml_element()->Focus());
    draw();
    button(SDL_CONTROLLER_BUTTON_A);
    draw();
    EXPECT_TRUE(s->is_open());
    // A positive deflection moves down the list and a negative one up. Each stick() call makes one
    // step, from 1 to 2 and back to 1, with no repeats in the list of choices.
    stick(0.6);
    EXPECT_EQ(chosen, std::vector<int>{2});
    stick(-0.6);
    EXPECT_EQ(chosen, (std::vector<int>{2, 1}));
    EXPECT_EQ(s->get_index(), 1);
}

class BindingButtonTest : public tarnixui_test::InputTest {};

// The match is exact and minds upper and lower case: "unknown" is shown as ordinary text. As the
// cases run on one button, they also cover the way back from the question mark to a label.
TEST_F(BindingButtonTest, UnknownShowsOnlyTheQuestionMark) {
    struct Case {
        std::string text;
        bool question;
    } cases[] = {{"UNKNOWN", true}, {"unknown", false}, {"\u21A6", false}, {"", false}};
    BindingButton* b = ctx.create_element<BindingButton>(root, "UNKNOWN");
    for (const Case& c : cases) {
        b->set_binding_text(c.text);
        // Pending updates are run first, so that the engine's text read below belongs to this case
        // and not to the one before.
        ctx.process_updates();
        EXPECT_EQ(b->get_question_icon()->get_display(), c.question ? 1u : 0u) << c.text;
        EXPECT_EQ(b->get_label()->get_display(), c.question ? 0u : 1u) << c.text;
        // With the question mark up, the label is emptied as well as hidden. The stored binding
        // text still reads "UNKNOWN", as the next check shows.
        EXPECT_EQ(b->get_label()->get_rml_element()->GetInnerRML(), c.question ? "" : c.text) << c.text;
        EXPECT_EQ(b->get_binding_text(), c.text);
    }
    ctx.close();
}

TEST_F(BindingButtonTest, ClickRunsTheCallbacksBeforeSwitchingRecording) {
    BindingButton* b = ctx.create_element<BindingButton>(root, "A");
    std::vector<bool> seen;
    // The callback notes the recording state it finds. The first click sees false and the second
    // true, which proves that the switch comes after the callbacks.
    b->add_pressed_callback([&] { seen.push_back(b->is_recording()); });
    auto opacity = [](Element* e) { return e->get_properties().at(PropertyId::Opacity).value.Get<float>(); };
    click(b);
    EXPECT_TRUE(b->is_recording());
    // The overlay and the label trade places by opacity, 1 against 0, and both must change
    // together in each direction.
    EXPECT_FLOAT_EQ(opacity(b->get_record_overlay()), 1);
    EXPECT_FLOAT_EQ(opacity(b->get_label()), 0);
    click(b);
    EXPECT_FALSE(b->is_recording());
    EXPECT_FLOAT_EQ(opacity(b->get_record_overlay()), 0);
    EXPECT_FLOAT_EQ(opacity(b->get_label()), 1);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    // The button is disabled while not recording, so the click below would start a recording if it
    // got through.
    b->set_enabled(false);
    click(b);
    EXPECT_EQ(seen.size(), 2u) << "a disabled button ignores clicks";
    EXPECT_FALSE(b->is_recording());
    ctx.close();
}

// While recording the dot pulses between 0.775 and 0.925 of its size, one
// update per frame.
TEST_F(BindingButtonTest, RecordingPulsesTheDotEveryFrame) {
    BindingButton* b = ctx.create_element<BindingButton>(root, "A");
    b->set_recording(true);
    show();
    for (int i = 0; i < 5; ++i) {
        draw();
        // scale_of gives 1 for a dot without a scale. That lies outside the bounds, so a pulse
        // that never ran fails the test too.
        float s = scale_of(*b->get_record_dot());
        EXPECT_GE(s, 0.775f - 1e-4f);
        EXPECT_LE(s, 0.925f + 1e-4f);
        EXPECT_NE(s, 1.0f);
    }
    // Here the button is changed after show(), so the call goes through with_context, as
    // request_focus does in the player card test.
    with_context([&] { b->set_recording(false); });
}

TEST_F(BindingButtonTest, AcceptOnTheFocusedButtonStartsRecording) {
    BindingButton* b = ctx.create_element<BindingButton>(root, "A");
    int pressed = 0;
    b->add_pressed_callback([&] { ++pressed; });
    show();
    ASSERT_TRUE(b->get_rml_element()->Focus());
    draw();
    // The controller's accept button counts as a click: it runs the pressed callback once and
    // starts recording.
    button(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(b->is_recording());
    // Return during a recording is one more press. It runs the callback again and ends the
    // recording, and the button keeps its focus look.
    enter();
    EXPECT_EQ(pressed, 2);
    EXPECT_FALSE(b->is_recording());
    with_context([&] { EXPECT_TRUE(b->is_style_enabled("focus")); });
}

// A valid beginning is not enough: "12a" and "0x10" start with digits and are still refused, and
// so is a leading space. 2147483647 is the largest 32-bit int, and one more is refused instead of
// wrapping round.
TEST(ParseDecimalIntTest, OnlyWholeDecimalTextInRange) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {{"0", true, 0},           {"42", true, 42},      {"-7", true, -7},  {"2147483647", true, 2147483647},
                 {"2147483648", false, 0}, {"", false, 0},        {"12a", false, 0}, {" 1", false, 0},
                 {"0x10", false, 0},       {"-", false, 0}};
    for (const Case& c : cases) {
        // -99 is in none of the cases, so finding it afterwards proves that a refused text leaves
        // the output untouched. The value 0 in the refused cases is not used.
        int v = -99;
        EXPECT_EQ(parse_decimal_int(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
    }
}

// The player tables and profiles are the process's: each test starts from no
// players and adds the profiles it needs once.
class PlayerCardTest : public tarnixui_test::InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        // A static local is filled once per process, however often SetUp runs, so the profiles are
        // added a single time and later tests reuse the ids.
        static const std::pair<std::int32_t, std::int32_t> made = [] {
            std::int32_t keyboard = tarnixinput::add_profile("test_sp_keyboard", "Keyboard", tarnixinput::DeviceKind::Keyboard, false);
            std::int32_t controller =
                tarnixinput::add_profile("test_sp_controller", "Controller", tarnixinput::DeviceKind::Controller, false);
            tarnixinput::add_profile("test_my_keys", "My keys", tarnixinput::DeviceKind::Keyboard, true);
            tarnixinput::set_sp_profiles(keyboard, controller);
            return std::pair{keyboard, controller};
        }();
        sp_keyboard = made.first;
        // Starting an assignment and confirming it with nobody joined leaves no players, whatever
        // the test before had set up.
        tarnixinput::start_player_assignment();
        tarnixinput::confirm_player_assignment();
    }
    // The players are cleared again before the base fixture goes down, because they would outlive
    // this test and reach others in the same process.
    void TearDown() override {
        tarnixinput::start_player_assignment();
        tarnixinput::confirm_player_assignment();
        InputTest::TearDown();
    }
    std::int32_t sp_keyboard = -1;
};

TEST_F(PlayerCardTest, FullKeyboardCardListsOwnThenSinglePlayerThenAllKeyboardProfiles) {
    // A player joins between start and confirm; the full card below is created once the assignment
    // is confirmed.
    tarnixinput::start_player_assignment();
    tarnixinput::add_keyboard_player();
    tarnixinput::confirm_player_assignment();
    // The profile key counts players from 0, while the text on the card counts from 1:
    // "keyboard_mp_player_0" is shown as "Keyboard (Player 1)".
    std::int32_t own = tarnixinput::find_profile("keyboard_mp_player_0");
    std::int32_t mine = tarnixinput::find_profile("test_my_keys");
    ASSERT_GE(own, 0);
    PlayerCard* card = ctx.create_element<PlayerCard>(root, 0, false);
    EXPECT_EQ(card->get_state(), PlayerCardState::Keyboard);
    Select* s = card->get_select();
    ASSERT_NE(s, nullptr);
    std::vector<std::string> texts, values;
    for (const Option* o : s->get_option_elements()) {
        texts.push_back(o->get_option().text);
        values.push_back(o->get_option().value);
    }
    std::vector<std::string> expected_texts{"Keyboard (Player 1)", "Keyboard"};
    std::vector<std::string> expected_values{std::to_string(own), std::to_string(sp_keyboard)};
    // The device's profiles are appended unfiltered, in the order the function gives them. If it
    // also returns one of the first two, that profile is expected twice.
    for (std::int32_t p : tarnixinput::get_profiles_for_device(tarnixinput::DeviceKind::Keyboard)) {
        expected_texts.push_back(tarnixinput::get_profile_name(p));
        expected_values.push_back(std::to_string(p));
    }
    EXPECT_EQ(texts, expected_texts);
    EXPECT_EQ(values, expected_values);
    EXPECT_EQ(s->get_index(), 0) << "the player's current profile, its own";
    EXPECT_TRUE(s->is_enabled());
    std::vector<std::pair<int, int>> selected;
    std::vector<int> edits;
    card->on_profile_selected = [&](int player, int profile) { selected.emplace_back(player, profile); };
    card->on_edit_profile = [&](int player) { edits.push_back(player); };
    // The options carry profile ids as decimal text. Choosing one must hand the id back to
    // on_profile_selected as a number, together with the player index 0.
    choose(s, std::to_string(mine));
    click(card->get_edit_button());
    EXPECT_EQ(selected, (std::vector<std::pair<int, int>>{{0, mine}}));
    EXPECT_EQ(edits, std::vector<int>{0});
    ctx.close();
}

TEST_F(PlayerCardTest, FullCardOfAnAbsentPlayerIsEmptyAndDisabled) {
    // SetUp leaves no players, so index 3 has nobody behind it. The card must still build its
    // select and edit button, both disabled, because the test uses them without a null check.
    PlayerCard* card = ctx.create_element<PlayerCard>(root, 3, false);
    EXPECT_EQ(card->get_state(), PlayerCardState::Empty);
    EXPECT_EQ(card->get_icon()->get_display(), 0u);
    EXPECT_FALSE(card->get_select()->is_enabled());
    EXPECT_FALSE(card->get_edit_button()->is_enabled());
    card->on_edit_profile = nullptr;
    click(card->get_edit_button()); // disabled, and without a handler: nothing
    ctx.close();
}

TEST_F(PlayerCardTest, CompactCardFollowsTheAssignment) {
    PlayerCard* first = ctx.create_element<PlayerCard>(root, 0, true);
    PlayerCard* second = ctx.create_element<PlayerCard>(root, 1, true);
    auto src = [](PlayerCard* c) { return c->get_icon()->get_rml_element()->GetAttribute<std::string>("src", ""); };
    // The test calls update() after each change of the players and then reads the card's new look.
    first->update();
    EXPECT_EQ(first->get_state(), PlayerCardState::Waiting);
    EXPECT_EQ(src(first), "icons/RecordBorder.svg");
    EXPECT_EQ(colour(*first->get_icon(), PropertyId::Color), theme_colour(theme::TextDim));
    EXPECT_EQ(colour(*first->get_frame(), PropertyId::BackgroundColor), theme_colour(theme::Transparent));

    // With nobody joined yet, slot 0 is the one being filled, so the first card is Assigning while
    // the second goes on Waiting.
    tarnixinput::start_player_assignment();
    first->update();
    second->update();
    EXPECT_EQ(first->get_state(), PlayerCardState::Assigning);
    EXPECT_EQ(src(first), "icons/RecordSpinner.svg");
    EXPECT_FLOAT_EQ(scale_of(*first->get_icon()), 1.1f);
    EXPECT_EQ(colour(*first->get_icon(), PropertyId::Color), theme_colour(theme::PrimaryL));
    EXPECT_EQ(colour(*first->get_frame(), PropertyId::BackgroundColor), theme_colour(theme::PrimaryL, 51));
    EXPECT_EQ(first->get_add_keyboard_pill(), nullptr) << "no keyboard player is waiting";
    EXPECT_EQ(second->get_state(), PlayerCardState::Waiting);
    // 180 degrees per second of the program's clock.
    std::int64_t before = omnivale::time_since_start() / 1'000'000;
    first->update();
    std::int64_t after = omnivale::time_since_start() / 1'000'000;
    float turned = rotation_of(*first->get_icon());
    EXPECT_GE(turned, float(before) * 0.18f - 0.01f);
    EXPECT_LE(turned, float(after) * 0.18f + 0.01f);

    // Joining fills slot 0 and moves the assignment on to slot 1, so the pill turns up on the
    // second card.
    tarnixinput::add_keyboard_player();
    first->update();
    second->update();
    EXPECT_EQ(first->get_state(), PlayerCardState::Keyboard);
    EXPECT_EQ(src(first), "icons/Keyboard.svg");
    EXPECT_EQ(colour(*first->get_frame(), PropertyId::BackgroundColor), theme_colour(theme::PrimaryA20));
    EXPECT_EQ(first->get_add_keyboard_pill(), nullptr);
    PillButton* pill = second->get_add_keyboard_pill();
    ASSERT_NE(pill, nullptr) << "the slot being assigned offers the waiting keyboard player";
    EXPECT_EQ(pill->get_id(), "AddMultiplayerPill");
    // The name is kept on the tarnixui side; the engine's element carries a different id.
    EXPECT_NE(pill->get_rml_element()->GetId(), "AddMultiplayerPill");
    second->update();
    EXPECT_EQ(second->get_add_keyboard_pill(), pill) << "shown once";
    click(pill); // adds the keyboard player
    // The assignment is not confirmed yet, so the count is still 0, while is_valid_player with
    // true already finds player 1.
    EXPECT_EQ(tarnixinput::get_assigned_player_count(), 0u);
    EXPECT_TRUE(tarnixinput::is_valid_player(1, true));
    second->update();
    EXPECT_EQ(second->get_add_keyboard_pill(), nullptr) << "gone once the slot is assigned";
    EXPECT_TRUE(second->get_frame()->get_children().size() == 2u) << "label and icon remain";
    ctx.close();
}

// A tenth of a second after joining: scale 1 + 0.15 * 0.6, alpha 55 * 0.6 + 200. The join
// time is on the real clock, so the bounds allow for the time the update itself took.
TEST_F(PlayerCardTest, JoinedIconPopsInOverAQuarterSecond) {
    PlayerCard* card = ctx.create_element<PlayerCard>(root, 0, true);
    tarnixinput::start_player_assignment();
    tarnixinput::add_keyboard_player();
    const std::int64_t before = omnivale::time_since_start();
    // The join is dated 100 ms back instead of waiting for it. The slot is fetched with true
    // because the assignment is still unconfirmed.
    tarnixinput::get_player_slot(0, true)->join_time.store(before - 100'000'000);
    card->update();
    // Read after the update, so the card saw an age between 100 ms and 100 ms plus this.
    const double late_ms = double(omnivale::time_since_start() - before) / 1e6;
    // With no delay this is 1 - 100/250 = 0.6, and with 5 ms it is 0.58, which lowers the smallest
    // accepted scale from 1.09 to 1.087. A delay above 150 ms makes it negative, which just widens
    // the bounds.
    const double left_at_latest = 1.0 - (100.0 + late_ms) / 250.0; // share of the pop still to go
    const float scale = scale_of(*card->get_icon());
    EXPECT_LE(scale, 1.09f + 0.001f);
    EXPECT_GE(scale, 1.0f + 0.15f * float(left_at_latest) - 0.001f);
    const int alpha = colour(*card->get_icon(), PropertyId::Color).alpha;
    EXPECT_LE(alpha, 233);
    // The conversion to int drops the fraction, and the 1 taken off allows for the card's own
    // rounding.
    EXPECT_GE(alpha, int(200 + 55 * left_at_latest) - 1);
    // Scale and alpha come from the same moment.
    EXPECT_NEAR(alpha, 200 + 55 * (scale - 1.0f) / 0.15f, 1.5) << scale;
    // 300 ms is past the 250 ms of the pop, so the icon must rest at exactly scale 1 and alpha
    // 200, with no overshoot below them.
    tarnixinput::get_player_slot(0, true)->join_time.store(omnivale::time_since_start() - 300'000'000);
    card->update();
    EXPECT_FLOAT_EQ(scale_of(*card->get_icon()), 1.0f);
    EXPECT_EQ(colour(*card->get_icon(), PropertyId::Color), theme_colour(theme::Text, 200));
    ctx.close();
}

TEST_F(PlayerCardTest, RequestedFocusLandsOnTheEditButtonAtTheNextPass) {
    tarnixinput::start_player_assignment();
    tarnixinput::add_keyboard_player();
    tarnixinput::confirm_player_assignment();
    PlayerCard* card = ctx.create_element<PlayerCard>(root, 0, false);
    show();
    // The request is made on the card, and the focus is looked for after one more draw(), on the
    // edit button inside it.
    with_context([&] { card->request_focus(); });
    draw();
    EXPECT_EQ(focused(), card->get_edit_button()->get_rml_element());
}

} // namespace
