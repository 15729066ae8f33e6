// The controls page as the Controls tab's page inside the config modal: built
// through the tab's builder, and a new binding of a menu input rebuilds the
// modal's footer prompts while clearing one does not. One scenario: the modal
// is built once per process.

#include "controls_fixture.h"

#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/controls_page.h>
#include <tarnixui/menus/menus.h>
#include <tarnixui/modals.h>

#include <gtest/gtest.h>

namespace {

using namespace tarnixui;
using tarnixinput::GameInput;
using tarnixinput::InputBinding;
using tarnixinput::InputType;

class ControlsInModalTest : public menus_test::ControlsUiTest {};

std::string footer_text(TabbedModal* modal) {
    return modal->get_footer() ? modal->get_footer()->get_rml_element()->GetInnerRML() : "";
}

TEST_F(ControlsInModalTest, TabBuildsThePageAndMenuBindingsReachTheFooter) {
    install_menus();
    config::create_controls_tab("Controls");
    config::finalize();
    config::init_modal();
    config::open();
    config::set_tab("controls");
    draw();
    TabbedModal* modal = config::get_modal();
    ASSERT_FALSE(modal->body->get_children().empty());
    auto* page = dynamic_cast<ConfigPageControls*>(modal->body->get_children().front());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(has_active_controls_page());

    // Controller input: the footer shows the controller profile's Back button.
    const std::int32_t cs = tarnixinput::get_sp_controller_profile();
    ui_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    ContextId ctx = config::get_modal_context_id();
    ctx.open();
    modal->render_footer_prompts();
    ctx.close();
    draw("controls_in_modal");
    const InputBinding old_back = tarnixinput::load_input_binding(cs, GameInput::BACK_MENU, 0);
    const std::string old_glyph = tarnixinput::get_binding_display_text(old_back);
    ASSERT_NE(footer_text(modal).find(old_glyph), std::string::npos) << footer_text(modal);

    // Back bound to Y through the scan: the footer follows.
    GameInputRow* back = nullptr;
    for (GameInputRow* r : page->get_rows())
        if (r->get_input() == GameInput::BACK_MENU) back = r;
    ASSERT_NE(back, nullptr);
    ctx.open();
    back->get_binding_button(0)->handle_event(Event{EventType::Click, EventClick{0, 0}});
    ctx.close();
    SDL_Event press{};
    press.type = SDL_CONTROLLERBUTTONDOWN;
    press.cbutton.button = SDL_CONTROLLER_BUTTON_Y;
    pump(press);
    draw();
    const InputBinding y{InputType::ControllerButton, SDL_CONTROLLER_BUTTON_Y};
    EXPECT_EQ(tarnixinput::load_input_binding(cs, GameInput::BACK_MENU, 0), y);
    const std::string new_glyph = tarnixinput::get_binding_display_text(y);
    EXPECT_NE(footer_text(modal).find(new_glyph), std::string::npos) << footer_text(modal);
    EXPECT_EQ(footer_text(modal).find(old_glyph), std::string::npos) << footer_text(modal);

    // Clearing it leaves the footer as it was.
    ctx.open();
    back->get_icon_button()->handle_event(Event{EventType::Click, EventClick{0, 0}});
    ctx.close();
    draw();
    EXPECT_EQ(tarnixinput::load_input_binding(cs, GameInput::BACK_MENU, 0), (InputBinding{}));
    EXPECT_NE(footer_text(modal).find(new_glyph), std::string::npos);

    // Leaving the tab destroys the page: rebuild requests find none.
    config::set_tab("input");
    draw();
    EXPECT_FALSE(has_active_controls_page());
    EXPECT_FALSE(queue_controls_page_render());
}

} // namespace
