// The assign-players modal with two virtual controllers and the keyboard:
// joining through the event pump, the buttons and focus of each state,
// confirming, keeping the old players with two back presses, reassigning,
// and the close that the next event brings. Multiplayer mode throughout.

#include "controls_fixture.h"

#include <tarnixui/menus/controls_page.h>

#include <gtest/gtest.h>

namespace {

using namespace tarnixui;
using kvn_test::VirtualPad;

constexpr std::uint32_t display_none = 0;

class AssignPlayersModalTest : public menus_test::ControlsUiTest {
protected:
    void SetUp() override {
        ControlsUiTest::SetUp();
        tarnixinput::set_single_player_mode(false);
        pad_x = std::make_unique<VirtualPad>("Pad X", 0x1111, 0x0001);
        pad_y = std::make_unique<VirtualPad>("Pad Y", 0x2222, 0x0002);
        tarnixinput::handle_events(); // hot-plug opens both
        ASSERT_NE(tarnixinput::get_controller_by_instance_id(pad_x->instance_id), nullptr);
        ASSERT_NE(tarnixinput::get_controller_by_instance_id(pad_y->instance_id), nullptr);
        init_assign_players_modal();
        modal = get_assign_players_modal();
        ASSERT_NE(modal, nullptr);
    }
    void TearDown() override {
        pad_x.reset();
        pad_y.reset();
        tarnixinput::set_single_player_mode(true);
        ControlsUiTest::TearDown();
    }
    void press(VirtualPad& pad, int b) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERBUTTONDOWN;
        e.cbutton.which = pad.instance_id;
        e.cbutton.button = std::uint8_t(b);
        pump(e);
    }
    // Any event at all: the one after an assignment ended closes the modal.
    void mouse_motion() {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        pump(e);
    }
    ContextId modal_ctx() { return get_assign_players_modal_context_id(); }
    Element* focused_in_modal() {
        modal_ctx().open();
        Element* f = modal_ctx().get_focused_element();
        modal_ctx().close();
        return f;
    }
    void menu_action(MenuAction action) {
        modal_ctx().open();
        modal->handle_event(Event{EventType::MenuAction, EventMenuAction{action}});
        modal_ctx().close();
    }
    void click(Element* e) {
        modal_ctx().open();
        e->handle_event(Event{EventType::Click, EventClick{0, 0}});
        modal_ctx().close();
    }
    bool shown(Element* e) { return e->get_display() != display_none; }

    std::unique_ptr<VirtualPad> pad_x, pad_y;
    AssignPlayersModal* modal = nullptr;
};

TEST_F(AssignPlayersModalTest, PlayersJoinConfirmKeepAndReassign) {
    ASSERT_FALSE(tarnixinput::are_players_assigned());
    EXPECT_FALSE(is_context_shown(modal_ctx()));
    // The controls page's "Assign players" with nobody assigned starts an assignment.
    ContextId page_ctx = create_context();
    page_ctx.open();
    auto* page = page_ctx.create_element<ConfigPageControls>(page_ctx.get_root_element());
    ASSERT_NE(page->get_assign_players_button(), nullptr);
    EXPECT_EQ(page->get_player_cards().size(), 4u);
    page_ctx.close();
    show_context(page_ctx); // the modal opens over the page
    draw();
    const std::array<int, 3> page_pixel = pixel(40, 600);
    page_ctx.open();
    page->get_assign_players_button()->handle_event(Event{EventType::Click, EventClick{0, 0}});
    page_ctx.close();
    EXPECT_TRUE(tarnixinput::is_player_assignment_active());
    EXPECT_TRUE(modal->is_shown());
    EXPECT_TRUE(is_context_shown(modal_ctx()));
    draw();
    draw("assign_players_waiting");
    // The dimmer lies over the page around the dialog: BGOverlay, (182, 194, 221)
    // at alpha 26 of 255, over the page's black.
    ASSERT_EQ(page_pixel, (std::array<int, 3>{0, 0, 0}));
    const std::array<int, 3> dimmed = pixel(40, 600);
    const std::array<int, 3> overlay{182 * 26 / 255, 194 * 26 / 255, 221 * 26 / 255};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(dimmed[std::size_t(c)], overlay[std::size_t(c)], 1) << "channel " << c;

    // One row of four cards and no filler.
    const Element* area = modal->get_card_area();
    ASSERT_EQ(area->get_children().size(), 1u);
    EXPECT_EQ(area->get_children()[0]->get_rml_element()->GetId(), "PlayerCardRowWrapper0");
    EXPECT_EQ(area->get_children()[0]->get_children().size(), 4u);
    ASSERT_EQ(modal->get_cards().size(), 4u);
    EXPECT_EQ(modal->get_cards()[0]->get_state(), PlayerCardState::Assigning);
    EXPECT_EQ(modal->get_cards()[1]->get_state(), PlayerCardState::Waiting);
    // Waiting: no "Keep players", "Retry" and "Confirm" disabled, the focus on the sink.
    EXPECT_FALSE(shown(modal->get_keep_button()));
    EXPECT_FALSE(modal->get_retry_button()->is_enabled());
    EXPECT_TRUE(shown(modal->get_confirm_button()));
    EXPECT_FALSE(modal->get_confirm_button()->is_enabled());
    EXPECT_EQ(focused_in_modal(), modal->get_focus_sink());
    menu_action(MenuAction::Back); // ignored while players are awaited
    EXPECT_TRUE(tarnixinput::is_player_assignment_active());
    EXPECT_EQ(focused_in_modal(), modal->get_focus_sink());

    // X, then a key, then Y; arrows join nobody, a second key only renews.
    key_press(SDL_SCANCODE_DOWN);
    EXPECT_EQ(tarnixinput::get_player_input_kind(0, true), 2u);
    press(*pad_x, SDL_CONTROLLER_BUTTON_A);
    draw();
    EXPECT_TRUE(modal->get_confirm_button()->is_enabled());
    EXPECT_TRUE(modal->get_retry_button()->is_enabled());
    key_press(SDL_SCANCODE_K);
    press(*pad_y, SDL_CONTROLLER_BUTTON_B);
    key_press(SDL_SCANCODE_J);
    draw();
    draw("assign_players_joined");
    EXPECT_EQ(modal->get_cards()[0]->get_state(), PlayerCardState::Controller);
    EXPECT_EQ(modal->get_cards()[1]->get_state(), PlayerCardState::Keyboard);
    EXPECT_EQ(modal->get_cards()[2]->get_state(), PlayerCardState::Controller);
    EXPECT_EQ(modal->get_cards()[3]->get_state(), PlayerCardState::Assigning);
    // Joined cards are tinted with the primary colour: more blue than red.
    for (int i = 0; i < 3; ++i) {
        Rml::Element* frame = modal->get_cards()[std::size_t(i)]->get_frame()->get_rml_element();
        const std::array<int, 3> c = pixel(int(frame->GetAbsoluteOffset().x + frame->GetOffsetWidth() - 10),
                                           int(frame->GetAbsoluteOffset().y + 10));
        EXPECT_GT(c[2], c[0] + 20) << "card " << i << ": " << c[0] << "," << c[1] << "," << c[2];
    }

    // Confirm: the table is in force; the modal stays until the next event.
    click(modal->get_confirm_button());
    EXPECT_FALSE(tarnixinput::is_player_assignment_active());
    EXPECT_EQ(tarnixinput::get_assigned_player_count(), 3u);
    EXPECT_EQ(tarnixinput::get_player_slot(0, false)->controller.load(),
              tarnixinput::get_controller_by_instance_id(pad_x->instance_id));
    EXPECT_TRUE(tarnixinput::get_player_slot(1, false)->keyboard.load());
    EXPECT_EQ(tarnixinput::get_player_slot(2, false)->controller.load(),
              tarnixinput::get_controller_by_instance_id(pad_y->instance_id));
    EXPECT_TRUE(modal->is_shown());
    const int refreshes = ui.page_refreshes;
    mouse_motion();
    EXPECT_FALSE(modal->is_shown());
    EXPECT_FALSE(is_context_shown(modal_ctx()));
    EXPECT_EQ(modal->get_display(), display_none);
    EXPECT_EQ(ui.page_refreshes, refreshes + 1);
    draw(); // the controls page rebuilds with the new players
    EXPECT_EQ(page->get_player_cards()[1]->get_state(), PlayerCardState::Keyboard);
    draw("assign_players_page_cards");

    // The page's cards: a player without a device cannot be edited; the
    // keyboard player's own profile can, without menu inputs; "Go back"
    // returns to the cards with that player's card focused.
    page->get_player_cards()[3]->on_edit_profile(3);
    draw();
    EXPECT_FALSE(page->is_editing());
    page->get_player_cards()[1]->on_edit_profile(1);
    draw();
    draw("assign_players_page_editing");
    ASSERT_TRUE(page->is_editing());
    EXPECT_EQ(page->get_edited_profile(), tarnixinput::find_profile("keyboard_mp_player_1"));
    EXPECT_NE(page->get_header()->get_rml_element()->GetInnerRML().find("Editing: "), std::string::npos);
    ASSERT_EQ(page->get_wrappers().size(), 2u);
    EXPECT_EQ(page->get_wrappers()[1]->get_display(), display_none);
    EXPECT_EQ(page->get_device_toggle(), nullptr);
    EXPECT_EQ(focused(), page->get_rows().front()->get_binding_button(0)->get_rml_element());
    page_ctx.open();
    page->get_go_back_button()->handle_event(Event{EventType::Click, EventClick{0, 0}});
    page_ctx.close();
    draw();
    draw();
    EXPECT_FALSE(page->is_editing());
    EXPECT_EQ(focused(), page->get_player_cards()[1]->get_edit_button()->get_rml_element());

    // Opened with players assigned: "Keep players" has the focus; two backs keep them.
    open_assign_players_modal();
    draw();
    EXPECT_TRUE(shown(modal->get_keep_button()));
    EXPECT_TRUE(modal->get_keep_button()->is_enabled());
    EXPECT_TRUE(modal->get_retry_button()->is_enabled());
    EXPECT_NE(modal->get_retry_button()->get_label()->get_rml_element()->GetInnerRML().find("Reassign"),
              std::string::npos);
    EXPECT_FALSE(shown(modal->get_confirm_button()));
    EXPECT_EQ(focused_in_modal(), modal->get_keep_button());
    draw("assign_players_keep");
    modal_ctx().open();
    modal->get_retry_button()->focus();
    modal_ctx().close();
    menu_action(MenuAction::Back);
    EXPECT_EQ(focused_in_modal(), modal->get_keep_button());
    menu_action(MenuAction::Back);
    mouse_motion();
    EXPECT_FALSE(modal->is_shown());
    EXPECT_EQ(tarnixinput::get_assigned_player_count(), 3u);
    // Closed: events do nothing until it opens again.
    menu_action(MenuAction::Back);
    EXPECT_FALSE(tarnixinput::is_player_assignment_active());

    // "Reassign" empties the pending table; the old players stay in force meanwhile.
    open_assign_players_modal();
    draw();
    click(modal->get_retry_button());
    draw();
    EXPECT_TRUE(tarnixinput::is_player_assignment_active());
    EXPECT_EQ(modal->get_cards()[0]->get_state(), PlayerCardState::Assigning);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(modal->get_cards()[std::size_t(i)]->get_state(), PlayerCardState::Waiting);
    EXPECT_EQ(tarnixinput::get_assigned_player_count(), 3u);
    EXPECT_EQ(focused_in_modal(), modal->get_focus_sink());
    key_press(SDL_SCANCODE_ESCAPE); // cancels; nothing applied
    mouse_motion();
    EXPECT_FALSE(modal->is_shown());
    EXPECT_EQ(tarnixinput::get_assigned_player_count(), 3u);

    hide_context(page_ctx);
}

} // namespace
