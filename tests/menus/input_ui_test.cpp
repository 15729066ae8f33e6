// Input mapping's calls into the UI reach the menus through the program's
// InputUi: after an assignment ends, the next event closes the assign-players
// modal and asks the controls page that exists to rebuild.

#include "controls_fixture.h"

#include <tarnixui/menus/input_ui.h>

#include <gtest/gtest.h>

namespace {

using namespace tarnixui;

class InputUiTest : public menus_test::ControlsUiTest {
protected:
    void SetUp() override {
        ControlsUiTest::SetUp();
        install_input_ui(); // instead of the fixture's recording one
        tarnixinput::set_single_player_mode(false);
        init_assign_players_modal();
    }
    void TearDown() override {
        tarnixinput::set_single_player_mode(true);
        ControlsUiTest::TearDown();
    }
    void mouse_motion() {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        pump(e);
    }
};

TEST_F(InputUiTest, TheEventAfterAnAssignmentClosesTheModalAndRebuildsTheControlsPage) {
    ControlsPageRequests page;
    set_active_controls_page(&page);
    tarnixinput::start_player_assignment();
    open_assign_players_modal();
    draw();
    ASSERT_TRUE(tarnixinput::is_player_assignment_active());
    ASSERT_TRUE(get_assign_players_modal()->is_shown());
    EXPECT_TRUE(is_context_shown(get_assign_players_modal_context_id()));
    EXPECT_TRUE(tarnixinput::is_ui_taking_input()) << "the modal takes input, so the game reads a neutral pad";

    mouse_motion(); // the assignment still runs: nothing closes
    EXPECT_TRUE(get_assign_players_modal()->is_shown());
    EXPECT_EQ(page.render_count.load(), 0);

    tarnixinput::cancel_player_assignment();
    mouse_motion();
    EXPECT_FALSE(get_assign_players_modal()->is_shown());
    EXPECT_FALSE(is_context_shown(get_assign_players_modal_context_id()));
    EXPECT_EQ(page.render_count.load(), 1);
    draw();

    // Without a controls page the request goes nowhere.
    clear_active_controls_page(&page);
    tarnixinput::start_player_assignment();
    open_assign_players_modal();
    tarnixinput::cancel_player_assignment();
    mouse_motion();
    EXPECT_FALSE(get_assign_players_modal()->is_shown());
    EXPECT_EQ(page.render_count.load(), 1);
}

} // namespace
