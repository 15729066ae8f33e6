// The controls page over the built-in profiles: a row per game input in its
// group, the moved options above them, rebinding through the binding scan
// (SDL events through the event pump), clearing, resetting, the keyboard
// profile without menu inputs, scrolling a focused row into view, and walks
// through the whole page with the keyboard alone and the controller alone.
// Drawn with the engine's software renderer; the PNGs go next to the program.

#include "controls_fixture.h"

#include <tarnixui/menus/controls_page.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace tarnixui;
using tarnixinput::GameInput;
using tarnixinput::InputBinding;
using tarnixinput::InputType;

InputBinding key(int scancode) { return {InputType::Keyboard, scancode}; }
InputBinding button(int b) { return {InputType::ControllerButton, b}; }
constexpr InputBinding none{InputType::None, 0};

std::vector<GameInput> inputs(std::initializer_list<int> ranges_first_last) {
    std::vector<GameInput> out;
    const std::vector<int> r(ranges_first_last);
    for (std::size_t i = 0; i + 1 < r.size(); i += 2)
        for (int g = r[i]; g <= r[i + 1]; ++g) out.push_back(GameInput(g));
    return out;
}

class ControlsPageTest : public menus_test::ControlsUiTest {
protected:
    void SetUp() override {
        ControlsUiTest::SetUp();
        kb = tarnixinput::get_sp_keyboard_profile();
        cs = tarnixinput::get_sp_controller_profile();
        tarnixinput::reset_profile_to_defaults(kb, tarnixinput::DeviceKind::Keyboard);
        tarnixinput::reset_profile_to_defaults(cs, tarnixinput::DeviceKind::Controller);
        ctx = create_context();
        ctx.open();
        page = ctx.create_element<ConfigPageControls>(ctx.get_root_element());
        page->set_height(100, Unit::Percent);
        ctx.close();
        show_context(ctx);
        draw();
    }
    void TearDown() override {
        hide_context(ctx);
        ControlsUiTest::TearDown();
    }
    GameInputRow* row(GameInput input) {
        for (GameInputRow* r : page->get_rows())
            if (r->get_input() == input) return r;
        ADD_FAILURE() << "no row for game input " << int(input);
        return nullptr;
    }
    template <typename E>
    void send(Element* element, E payload, EventType type) {
        ctx.open();
        element->handle_event(Event{type, payload});
        ctx.close();
    }
    void click(Element* element) { send(element, EventClick{0, 0}, EventType::Click); }
    std::string text(GameInput input, int slot) { return row(input)->get_binding_button(slot)->get_binding_text(); }
    static float margin(Element* e, Rml::BoxEdge edge) {
        return e->get_rml_element()->GetBox().GetEdge(Rml::BoxArea::Margin, edge);
    }
    static std::string shown(InputBinding b) { return tarnixinput::get_binding_display_text(b); }
    // The row holding the focused element, or null.
    GameInputRow* focused_row() {
        for (Rml::Element* e = focused(); e != nullptr; e = e->GetParentNode())
            for (GameInputRow* r : page->get_rows())
                if (r->get_rml_element() == e) return r;
        return nullptr;
    }
    ConfigOptionElement* focused_option() {
        for (Rml::Element* e = focused(); e != nullptr; e = e->GetParentNode())
            for (ConfigOptionElement* o : page->get_option_elements())
                if (o->get_rml_element() == e) return o;
        return nullptr;
    }

    ContextId ctx;
    ConfigPageControls* page = nullptr;
    std::int32_t kb = -1, cs = -1;
};

TEST_F(ControlsPageTest, ShowsEveryInputInItsGroupBelowTheMovedOptions) {
    draw("controls_page_controller");
    EXPECT_TRUE(has_active_controls_page());
    // The number and the bool; the text option and the missing one are left out.
    ASSERT_EQ(page->get_option_elements().size(), 2u);
    EXPECT_EQ(page->get_option_elements()[0]->get_option_id(), "deadzone");
    EXPECT_NE(dynamic_cast<ConfigOptionNumber*>(page->get_option_elements()[0]), nullptr);
    EXPECT_NE(dynamic_cast<ConfigOptionBool*>(page->get_option_elements()[1]), nullptr);

    // Scroll container: the options first, then the untitled main group and "Menu Inputs".
    Element* scroll = page->get_scroll_container();
    ASSERT_EQ(scroll->get_children().size(), 4u);
    EXPECT_EQ(scroll->get_children()[0], page->get_option_elements()[0]);
    EXPECT_EQ(scroll->get_children()[1], page->get_option_elements()[1]);
    ASSERT_EQ(page->get_wrappers().size(), 2u);
    EXPECT_EQ(scroll->get_children()[2], page->get_wrappers()[0]);
    EXPECT_FALSE(page->get_wrappers()[0]->is_menu_group);
    EXPECT_TRUE(page->get_wrappers()[1]->is_menu_group);
    EXPECT_EQ(page->get_wrappers()[1]->get_rml_element()->GetInnerRML().find("Menu Inputs") != std::string::npos, true);

    std::vector<GameInput> order;
    for (GameInputRow* r : page->get_rows()) order.push_back(r->get_input());
    EXPECT_EQ(order, inputs({0, 17, 24, 26, 18, 23}));
    for (GameInputRow* r : page->get_rows()) {
        const bool reset_only = r->get_input() == GameInput::TOGGLE_MENU || r->get_input() == GameInput::ACCEPT_MENU;
        EXPECT_EQ(r->get_icon_button()->get_style(), reset_only ? ButtonStyle::Warning : ButtonStyle::Danger)
            << int(r->get_input());
    }
    EXPECT_EQ(row(GameInput::START)->get_binding_button(1)->get_rml_element()->GetId(),
              "BindingButton (" + tarnixinput::get_game_input_name(GameInput::START) + " Binding 1)");

    // The controller profile's defaults, two slots each.
    EXPECT_EQ(text(GameInput::C_UP, 0), shown({InputType::ControllerAxis, -4}));
    EXPECT_EQ(text(GameInput::C_UP, 1), shown(button(8)));
    EXPECT_EQ(text(GameInput::A, 1), shown(none));

    // The keyboard profile: no menu inputs, and the main group takes both margins.
    ctx.open();
    page->get_device_toggle()->set_checked_internal(true, false, false, true);
    ctx.close();
    draw("controls_page_keyboard");
    EXPECT_EQ(page->get_edited_profile(), kb);
    EXPECT_EQ(page->get_wrappers()[1]->get_display(), 0u);
    EXPECT_GT(margin(page->get_wrappers()[0], Rml::TOP), 0.0f);
    EXPECT_GT(margin(page->get_wrappers()[0], Rml::BOTTOM), 0.0f);
    EXPECT_EQ(text(GameInput::Z, 0), shown(key(20)));
    ctx.open();
    page->get_device_toggle()->set_checked_internal(false, false, false, true);
    ctx.close();
    draw();
    EXPECT_NE(page->get_wrappers()[1]->get_display(), 0u);
    EXPECT_GT(margin(page->get_wrappers()[1], Rml::BOTTOM), 0.0f);
    EXPECT_EQ(margin(page->get_wrappers()[0], Rml::BOTTOM), 0.0f);
    EXPECT_GT(margin(page->get_wrappers()[0], Rml::TOP), 0.0f);
}

TEST_F(ControlsPageTest, EveryInputIsReboundThroughTheScanClearedAndReset) {
    // Each row, each slot: press the button, then the key that the event pump
    // takes as the binding (keyboard profile).
    ctx.open();
    page->get_device_toggle()->set_checked_internal(true, false, false, true);
    ctx.close();
    draw();
    const std::vector<SDL_Scancode> keys{SDL_SCANCODE_G, SDL_SCANCODE_H};
    for (GameInputRow* r : page->get_rows()) {
        if (r->get_display() == 0 || r->get_parent()->get_display() == 0) continue; // menu inputs, hidden
        for (int slot = 0; slot < 2; ++slot) {
            click(r->get_binding_button(slot));
            EXPECT_TRUE(r->get_binding_button(slot)->is_recording());
            EXPECT_EQ(tarnixinput::get_scan_game_input(), r->get_input());
            EXPECT_EQ(tarnixinput::get_scan_slot(), slot);
            EXPECT_EQ(tarnixinput::get_scan_device_kind(), 1u);
            key_press(keys[std::size_t(slot)]);
            draw();
            EXPECT_FALSE(r->get_binding_button(slot)->is_recording());
            EXPECT_EQ(tarnixinput::load_input_binding(kb, r->get_input(), std::size_t(slot)),
                      key(keys[std::size_t(slot)]));
            EXPECT_EQ(text(r->get_input(), slot), shown(key(keys[std::size_t(slot)]))) << int(r->get_input());
        }
    }
    draw("controls_page_rebound");

    // Escape ends a scan without a binding; the recording look goes all the same.
    click(row(GameInput::B)->get_binding_button(0));
    key_press(SDL_SCANCODE_ESCAPE);
    draw();
    EXPECT_FALSE(row(GameInput::B)->get_binding_button(0)->is_recording());
    EXPECT_EQ(tarnixinput::load_input_binding(kb, GameInput::B, 0), key(SDL_SCANCODE_G));

    // The trash clears both slots.
    click(row(GameInput::A)->get_icon_button());
    EXPECT_EQ(tarnixinput::load_input_binding(kb, GameInput::A, 0), none);
    EXPECT_EQ(tarnixinput::load_input_binding(kb, GameInput::A, 1), none);
    EXPECT_EQ(text(GameInput::A, 0), shown(none));

    // "Reset to defaults": every input from the keyboard defaults.
    click(page->get_reset_button());
    EXPECT_EQ(tarnixinput::load_input_binding(kb, GameInput::Z, 0), key(20));
    EXPECT_EQ(tarnixinput::load_input_binding(kb, GameInput::Z, 1), none);
    EXPECT_EQ(tarnixinput::load_input_binding(kb, GameInput::A, 0), key(44));
    EXPECT_EQ(tarnixinput::load_input_binding(kb, GameInput::TOGGLE_MENU, 0), key(41));
    EXPECT_EQ(text(GameInput::START, 0), shown(key(40)));
    EXPECT_EQ(text(GameInput::START, 1), shown(none));

    // A controller scan of a menu input; its reset button restores its default alone.
    ctx.open();
    page->get_device_toggle()->set_checked_internal(false, false, false, true);
    ctx.close();
    draw();
    click(row(GameInput::TOGGLE_MENU)->get_binding_button(1));
    EXPECT_EQ(tarnixinput::get_scan_device_kind(), 0u);
    tarnixinput::finish_input_scan(button(7)); // what the pump does for a controller button
    draw();
    EXPECT_EQ(text(GameInput::TOGGLE_MENU, 1), shown(button(7)));
    tarnixinput::set_input_binding(cs, GameInput::A, 0, button(5));
    click(row(GameInput::TOGGLE_MENU)->get_icon_button());
    EXPECT_EQ(tarnixinput::load_input_binding(cs, GameInput::TOGGLE_MENU, 0), button(4));
    EXPECT_EQ(tarnixinput::load_input_binding(cs, GameInput::TOGGLE_MENU, 1), none);
    EXPECT_EQ(tarnixinput::load_input_binding(cs, GameInput::A, 0), button(5)); // untouched
}

TEST_F(ControlsPageTest, FocusScrollsTheRowIntoViewAndHoverDoesNot) {
    Element* scroll = page->get_scroll_container();
    Rml::Element* box = scroll->get_rml_element();
    ASSERT_GT(box->GetScrollHeight(), box->GetClientHeight()) << "the rows must not fit";
    const float dp = row(GameInput::A)->get_rml_element()->GetOffsetHeight() / 64.0f; // rows are 64 dp high
    auto focus_and_measure = [&](GameInput input, int slot, float& above, float& below) {
        ctx.open();
        row(input)->get_binding_button(slot)->focus();
        ctx.close();
        draw();
        const float top = box->GetAbsoluteOffset(Rml::BoxArea::Padding).y;
        Rml::Element* r = row(input)->get_rml_element();
        above = r->GetAbsoluteOffset().y - top;
        below = top + box->GetClientHeight() - (r->GetAbsoluteOffset().y + r->GetOffsetHeight());
    };
    // Down to a row below the view: it comes in just far enough to show 16 dp under it.
    float above = 0, below = 0;
    focus_and_measure(GameInput::ROLL_RIGHT, 1, above, below);
    draw("controls_page_scrolled");
    EXPECT_GT(box->GetScrollTop(), 0.0f);
    EXPECT_NEAR(below, 16 * dp, 1.5f);
    EXPECT_TRUE(row(GameInput::ROLL_RIGHT)->is_style_enabled("cont_opt_active"));
    // The focused row is drawn on the lighter background, its neighbour on none.
    auto left_edge = [&](GameInput input) {
        Rml::Element* r = row(input)->get_rml_element();
        return pixel(int(r->GetAbsoluteOffset().x + 8), int(r->GetAbsoluteOffset().y + r->GetOffsetHeight() / 2));
    };
    const std::array<int, 3> active = left_edge(GameInput::ROLL_RIGHT), idle = left_edge(GameInput::ROLL_LEFT);
    EXPECT_EQ(idle, (std::array<int, 3>{0, 0, 0}));
    // ElevatedSoft, (182, 194, 221) at alpha 13 of 255, over the black backdrop.
    const std::array<int, 3> soft{182 * 13 / 255, 194 * 13 / 255, 221 * 13 / 255};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(active[std::size_t(c)], soft[std::size_t(c)], 1) << "channel " << c;
    // Back up to the first row, out of view above: 16 dp over it.
    focus_and_measure(GameInput::Y_AXIS_POS, 0, above, below);
    EXPECT_NEAR(above, 16 * dp, 1.5f);
    EXPECT_FALSE(row(GameInput::ROLL_RIGHT)->is_style_enabled("cont_opt_active"));

    // Back to the top, then hover a row far below: no scrolling, but the description.
    box->SetScrollTop(0);
    draw();
    ASSERT_EQ(box->GetScrollTop(), 0.0f);
    GameInputRow* roll = row(GameInput::ROLL_RIGHT);
    send(roll, EventHover{true}, EventType::Hover);
    draw();
    EXPECT_EQ(box->GetScrollTop(), 0.0f);
    EXPECT_TRUE(roll->is_style_enabled("cont_opt_active"));
    EXPECT_EQ(page->get_description_label()->get_rml_element()->GetInnerRML(),
              escape_text(tarnixinput::get_game_input_description(GameInput::ROLL_RIGHT)));
    send(roll, EventHover{false}, EventType::Hover);
    EXPECT_FALSE(roll->is_style_enabled("cont_opt_active"));

    // A moved option's description is markup as given.
    send(page->get_option_elements()[0], EventHover{true}, EventType::Hover);
    draw();
    EXPECT_EQ(page->get_description_label()->get_rml_element()->GetInnerRML(),
              "How far the <b>stick</b> travels first.");
}

// Clicks as the player makes them: the engine's mouse handling focuses the
// row (its description follows) and presses the slot or the clear button, all
// with no UI context open; the page opens its own and the scan starts, or the
// row is cleared.
TEST_F(ControlsPageTest, MouseClicksThroughTheEngineStartTheScanAndClearTheRow) {
    auto mouse_click = [&](Element* target) {
        Rml::Element* e = target->get_rml_element();
        const Rml::Vector2f at = e->GetAbsoluteOffset() + e->GetBox().GetSize() * 0.5f;
        ASSERT_LT(at.y, float(height)) << "the target is out of view";
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.x = int(at.x);
        motion.motion.y = int(at.y);
        tarnixui::queue_event(motion);
        for (bool down : {true, false}) {
            SDL_Event b{};
            b.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            b.button.button = SDL_BUTTON_LEFT;
            b.button.x = int(at.x);
            b.button.y = int(at.y);
            tarnixui::queue_event(b);
        }
        draw();
    };
    GameInputRow* up = row(GameInput::Y_AXIS_POS);
    mouse_click(up->get_binding_button(0));
    EXPECT_TRUE(tarnixinput::is_scanning_input());
    EXPECT_EQ(tarnixinput::get_scan_game_input(), GameInput::Y_AXIS_POS);
    EXPECT_EQ(tarnixinput::get_scan_slot(), 0);
    EXPECT_EQ(page->get_description_label()->get_rml_element()->GetInnerRML(),
              escape_text(tarnixinput::get_game_input_description(GameInput::Y_AXIS_POS)));
    tarnixinput::cancel_input_scan();
    draw();

    ASSERT_NE(tarnixinput::load_input_binding(cs, GameInput::Y_AXIS_POS, 0), none);
    mouse_click(up->get_icon_button());
    EXPECT_EQ(tarnixinput::load_input_binding(cs, GameInput::Y_AXIS_POS, 0), none);
    EXPECT_EQ(tarnixinput::load_input_binding(cs, GameInput::Y_AXIS_POS, 1), none);
    EXPECT_EQ(text(GameInput::Y_AXIS_POS, 0), shown(none));
}

// A row on its own: what it reports, and what showing bindings changes.
TEST_F(ControlsPageTest, RowReportsItsPressesAndShowsWhatItIsGiven) {
    std::vector<std::pair<GameInput, int>> binds;
    std::vector<std::pair<GameInput, bool>> resets;
    int hovers = 0;
    auto make = [&](GameInput input) {
        GameInputContext c{tarnixinput::get_game_input_name(input), "", input,
                           tarnixinput::is_game_input_clearable(input)};
        return ctx.create_element<GameInputRow>(
            ctx.get_root_element(), c, [&] { ++hovers; }, [&](GameInput g, int slot) { binds.emplace_back(g, slot); },
            [&](GameInput g, bool reset) { resets.emplace_back(g, reset); });
    };
    ctx.open();
    GameInputRow* a = make(GameInput::A);
    GameInputRow* start = make(GameInput::START);
    GameInputRow* toggle = make(GameInput::TOGGLE_MENU);
    ctx.close();
    // Name label, bindings container (two buttons), icon button, scroll buffer.
    ASSERT_EQ(a->get_children().size(), 4u);
    EXPECT_NE(dynamic_cast<Label*>(a->get_children()[0]), nullptr);
    EXPECT_EQ(a->get_children()[1]->get_children().size(), 2u);
    EXPECT_EQ(a->get_children()[2], a->get_icon_button());
    EXPECT_EQ(a->get_children()[3], a->get_scroll_buffer());
    EXPECT_EQ(a->get_binding_button(0)->get_binding_text(), "");
    EXPECT_EQ(a->get_binding_button(1)->get_binding_text(), "");

    click(a->get_icon_button());
    click(toggle->get_icon_button());
    click(start->get_binding_button(1));
    EXPECT_EQ(resets, (std::vector<std::pair<GameInput, bool>>{{GameInput::A, false}, {GameInput::TOGGLE_MENU, true}}));
    EXPECT_EQ(binds, (std::vector<std::pair<GameInput, int>>{{GameInput::START, 1}}));
    EXPECT_TRUE(start->get_binding_button(1)->is_recording());

    // Nothing new to show: the texts stay, the recording look ends all the same.
    ctx.open();
    start->update_bindings({none, none});
    ctx.close();
    EXPECT_FALSE(start->get_binding_button(1)->is_recording());
    EXPECT_EQ(start->get_binding_button(0)->get_binding_text(), "");
    ctx.open();
    start->update_bindings({key(40), none});
    start->update_bindings({}); // changes nothing
    ctx.close();
    EXPECT_EQ(start->get_binding_button(0)->get_binding_text(), shown(key(40)));
    EXPECT_EQ(start->get_binding_button(1)->get_binding_text(), "");
    send(start, EventHover{true}, EventType::Hover);
    EXPECT_EQ(hovers, 1);
}

// Walks down from the page's first focusable element until the focus stops
// moving, recording each moved option and each row met; at the START row it
// runs `at_start` once, which presses a binding button from there.
struct Walk {
    std::vector<std::string> options;
    std::vector<GameInput> rows;
};

class ControlsPageWalkTest : public ControlsPageTest {
protected:
    Walk walk(const std::function<void()>& down, const std::function<void()>& at_start) {
        ctx.open();
        Rml::Element* start = find_autofocus_element(page->get_rml_element());
        ctx.close();
        EXPECT_NE(start, nullptr);
        if (start == nullptr) return {};
        start->Focus();
        draw();
        Walk walk;
        bool pressed = false;
        Rml::Element* before = nullptr;
        for (int step = 0; step < 60 && focused() != before; ++step) {
            before = focused();
            if (ConfigOptionElement* o = focused_option())
                if (walk.options.empty() || walk.options.back() != o->get_option_id())
                    walk.options.push_back(o->get_option_id());
            if (GameInputRow* r = focused_row()) {
                if (walk.rows.empty() || walk.rows.back() != r->get_input()) walk.rows.push_back(r->get_input());
                if (r->get_input() == GameInput::START && !pressed) {
                    pressed = true;
                    at_start();
                    tarnixinput::cancel_input_scan();
                    draw(); // the recording look ends, the focus stays
                    before = nullptr;
                }
            }
            down();
        }
        EXPECT_TRUE(pressed);
        return walk;
    }
};

TEST_F(ControlsPageWalkTest, KeyboardAloneReachesEveryRowAndRebinds) {
    const Walk w = walk([&] { ui_key(SDL_SCANCODE_DOWN); },
                        [&] {
                            // Right to the second slot; Enter starts the scan there.
                            ui_key(SDL_SCANCODE_RIGHT);
                            EXPECT_EQ(focused(), row(GameInput::START)->get_binding_button(1)->get_rml_element());
                            ui_key(SDL_SCANCODE_RETURN);
                            EXPECT_TRUE(tarnixinput::is_scanning_input());
                            EXPECT_EQ(tarnixinput::get_scan_game_input(), GameInput::START);
                            EXPECT_EQ(tarnixinput::get_scan_slot(), 1);
                            EXPECT_EQ(tarnixinput::get_scan_device_kind(), 0u);
                        });
    EXPECT_EQ(w.options, (std::vector<std::string>{"deadzone", "invert"}));
    EXPECT_EQ(w.rows, inputs({0, 17, 24, 26, 18, 23}));
}

TEST_F(ControlsPageWalkTest, ControllerAloneReachesEveryRowAndRebinds) {
    const Walk w = walk([&] { ui_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN); },
                        [&] {
                            // A, the profile's accept, presses the focused first slot.
                            ui_button(SDL_CONTROLLER_BUTTON_A);
                            EXPECT_TRUE(tarnixinput::is_scanning_input());
                            EXPECT_EQ(tarnixinput::get_scan_game_input(), GameInput::START);
                            EXPECT_EQ(tarnixinput::get_scan_slot(), 0);
                        });
    EXPECT_EQ(w.options, (std::vector<std::string>{"deadzone", "invert"}));
    EXPECT_EQ(w.rows, inputs({0, 17, 24, 26, 18, 23}));
}

} // namespace
