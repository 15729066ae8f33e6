// The config modal on its graphics tab, the controls page, the mod menu over a
// folder of test mods and the assign-players modal with two virtual
// controllers and the keyboard, drawn through the renderer hooks and the UI's
// real render interface on the Vulkan device, then read back. Small frames:
// the whole walk runs under the sanitizers in seconds.

#include "controls_fixture.h"
#include "gpu_fixture.h"
#include "test_support/settings_tabs_fixture.h"

#include "test_support/mod_test_support.h"

#include <tarnixui/menus/assign_players_modal.h>
#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/controls_page.h>
#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/menus/game_input_rows.h>
#include <tarnixui/menus/menus.h>
#include <tarnixui/menus/mod_details.h>
#include <tarnixui/menus/mod_menu.h>
#include <tarnixui/modals.h>

#include <tarnix/mods.h>

#include <Rml/Element.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace tarnixui;
using namespace menus_test;
using kvn_test::VirtualPad;
namespace fs = std::filesystem;

// An icon's light strokes, where a blank icon leaves a dark button.
constexpr std::array<int, 3> kIcon{220, 220, 220};

// A colour of the default theme (RGBA) blended over `under`.
std::array<int, 3> blend(std::array<int, 4> c, std::array<int, 3> under) {
    std::array<int, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) out[i] = (c[i] * c[3] + under[i] * (255 - c[3]) + 127) / 255;
    return out;
}
// The backdrop behind a modal, BGShadow over the black clear, and a modal's box,
// ModalOverlay at full alpha.
const std::array<int, 3> kModalBackdrop = blend({0, 0, 0, 89}, {0, 0, 0});
const std::array<int, 3> kModalBox = blend({2, 7, 18, 255}, kModalBackdrop);
// The assigning dialog's own dimmer, BGOverlay over the black clear, and its box,
// ModalOverlay over that.
const std::array<int, 3> kDimmer = blend({182, 194, 221, 26}, {0, 0, 0});
const std::array<int, 3> kDialogBox = blend({2, 7, 18, 229}, kDimmer);

struct Rect {
    int x, y, w, h;
};
Rect rect_of(Element* element) {
    Rml::Element* e = element->get_rml_element();
    Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
    Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
    return {int(at.x), int(at.y), int(size.x), int(size.y)};
}
std::array<int, 3> centre(const Frame& f, Element* element) {
    Rect r = rect_of(element);
    return f.at(r.x + r.w / 2, r.y + r.h / 2);
}
// How many pixels of the box's middle half are near `want`: an icon's strokes
// there, where a blank icon leaves the button's background.
int near_count(const Frame& f, Rect r, std::array<int, 3> want, int tolerance) {
    int n = 0;
    for (int y = r.y + r.h / 4; y < r.y + r.h * 3 / 4; ++y)
        for (int x = r.x + r.w / 4; x < r.x + r.w * 3 / 4; ++x) {
            std::array<int, 3> p = f.at(x, y);
            if (std::abs(p[0] - want[0]) <= tolerance && std::abs(p[1] - want[1]) <= tolerance &&
                std::abs(p[2] - want[2]) <= tolerance)
                ++n;
        }
    return n;
}

class MenusPagesGpuTest : public MenusGpuTest {
protected:
    MenusPagesGpuTest() : MenusGpuTest(960, 540) {}
};

TEST_F(MenusPagesGpuTest, ConfigGraphicsControlsModsAndAssignPlayers) {
    SettingsTabs& settings = tabs();
    config::create_controls_tab("Controls");
    config::create_mods_tab("Mods");
    tarnix::set_project_version({1, 0, 0, ""});
    programconfig::set_program_name("Korvane");
    ASSERT_TRUE(tarnix::mods::initialize_mod_paths());
    tarnix::mods::register_mod_game_id("korvane");
    const fs::path mods = settings.folder / "mods";
    mod_test::write_folder_mod(
        mods / "alpha",
        {{"mod.json", mod_test::manifest_bytes(mod_test::manifest("alpha", "korvane",
                                                                  {{"display_name", "Alpha Textures"},
                                                                   {"version", "1.2.3"},
                                                                   {"authors", {"Ann"}},
                                                                   {"description", "Replaces the wall textures."}}))}});
    std::vector<Rml::byte> green;
    for (int i = 0; i < 16 * 16; ++i) green.insert(green.end(), {40, 200, 60, 255});
    ASSERT_TRUE(Rml::SavePng((mods / "alpha" / "thumb.png").string(), 16, 16, green));
    mod_test::write_folder_mod(
        mods / "beta",
        {{"mod.json", mod_test::manifest_bytes(mod_test::manifest("beta", "korvane", {{"display_name", "Beta"}}))}});
    tarnix::mods::scan_mods();
    update_game_mod_id("korvane");
    install_menus();
    config::finalize();

    kvn_test::SdlSession sdl;
    ASSERT_TRUE(sdl.ok) << SDL_GetError();
    MenusUi ui;
    tarnixinput::set_single_player_mode(true);
    tarnixinput::load_controls(settings.folder / "controls.json");
    tarnixinput::set_ui_services(&ui);
    UiServices services;
    fill_menu_services(services);
    add_input_mapping_services(services);
    register_services(services);
    start_ui();

    // The graphics tab, its rows drawn on the modal's box.
    config::open();
    config::set_tab("graphics");
    Frame graphics = draw("config_modal_graphics_gpu");
    expect_near(graphics.at(5, 5), kModalBackdrop, 1, "the backdrop around the modal");
    expect_near(graphics.at(700, 300), kModalBox, 1, "the modal's box");
    TabbedModal* modal = config::get_modal();
    ASSERT_FALSE(modal->body->get_children().empty());
    // The header's close button: its X drawn in the text colour, not blank.
    Element* close = modal->header->right->get_children().back();
    EXPECT_GT(near_count(graphics, rect_of(close), kIcon, 60), 10) << "the close button's X";

    // The controls page: trash buttons in Danger with their icon.
    config::set_tab("controls");
    Frame controls = draw("controls_page_gpu");
    ASSERT_FALSE(modal->body->get_children().empty());
    auto* page = dynamic_cast<ConfigPageControls*>(modal->body->get_children().front());
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(page->get_rows().empty());
    // The page fits the modal's box: its rows scroll, its footer stays inside.
    Rml::Element* box = modal->header->get_rml_element()->GetParentNode();
    const float box_bottom = box->GetAbsoluteOffset(Rml::BoxArea::Border).y + box->GetOffsetHeight();
    const Rect footer = rect_of(page->get_device_toggle());
    EXPECT_LE(float(footer.y + footer.h), box_bottom) << "the footer inside the modal";
    IconButton* trash = page->get_rows().front()->get_icon_button();
    EXPECT_GT(near_count(controls, rect_of(trash), kIcon, 60), 10) << "the trash icon";
    EXPECT_GT(near_count(controls, rect_of(page->get_device_toggle()), {255, 255, 255}, 80), 10)
        << "the device toggle's icons";

    // The mod menu: choosing a row shows its details and thumbnail.
    config::set_tab("mods");
    draw("mod_menu_gpu_first", 4);
    ModMenu* menu = nullptr;
    for (Element* child : modal->body->get_children())
        if (auto* m = dynamic_cast<ModMenu*>(child)) menu = m;
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->get_entries().size(), 2u);
    const auto& details = menu->get_mod_details();
    const std::uint32_t alpha = details[0].mod_id == "alpha" ? 0 : 1;
    ASSERT_EQ(details[alpha].mod_id, "alpha");
    config::get_modal_context_id().open();
    menu->mod_selected(alpha);
    config::get_modal_context_id().close();
    Frame mod_menu = draw("mod_menu_gpu", 4);
    EXPECT_EQ(menu->get_selected_index(), std::int32_t(alpha));
    expect_near(centre(mod_menu, menu->get_details_panel()->get_thumbnail()), {40, 200, 60}, 2, "details thumbnail");
    expect_near(centre(mod_menu, menu->get_entries()[alpha]->get_view()->get_thumbnail()), {40, 200, 60}, 2,
                "row thumbnail");
    config::get_modal_context_id().open();
    modal->close();
    config::get_modal_context_id().close();

    // The assign-players modal: pad X, the keyboard and pad Y join.
    tarnixinput::set_single_player_mode(false);
    VirtualPad pad_x("Pad X", 0x1111, 0x0001), pad_y("Pad Y", 0x2222, 0x0002);
    tarnixinput::handle_events();
    ContextId modal_context = get_assign_players_modal_context_id();
    tarnixinput::start_player_assignment(); // as the controls page's "Assign players" does
    open_assign_players_modal();
    EXPECT_TRUE(tarnixinput::is_player_assignment_active());
    auto pump = [](SDL_Event e) {
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        tarnixinput::handle_events();
    };
    auto pad_button = [&](VirtualPad& pad) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERBUTTONDOWN;
        e.cbutton.which = pad.instance_id;
        e.cbutton.button = SDL_CONTROLLER_BUTTON_A;
        pump(e);
    };
    pad_button(pad_x);
    for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.scancode = SDL_SCANCODE_K;
        e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_SCANCODE_K);
        pump(e);
    }
    pad_button(pad_y);
    Frame assign = draw("assign_players_gpu");
    expect_near(assign.at(5, 5), kDimmer, 1, "the dimmer around the dialog");
    AssignPlayersModal* players = get_assign_players_modal();
    ASSERT_NE(players, nullptr);
    ASSERT_EQ(players->get_cards().size(), 4u);
    EXPECT_EQ(players->get_cards()[0]->get_state(), PlayerCardState::Controller);
    EXPECT_EQ(players->get_cards()[1]->get_state(), PlayerCardState::Keyboard);
    EXPECT_EQ(players->get_cards()[2]->get_state(), PlayerCardState::Controller);
    EXPECT_EQ(players->get_cards()[3]->get_state(), PlayerCardState::Assigning);
    // The dialog's box left of its buttons, under the first card.
    Rect card = rect_of(players->get_cards()[0]);
    expect_near(assign.at(card.x + 4, card.y + card.h + 24), kDialogBox, 1, "the dialog's box");
    modal_context.open();
    players->get_confirm_button()->handle_event(Event{EventType::Click, EventClick{0, 0}});
    modal_context.close();
    EXPECT_EQ(tarnixinput::get_assigned_player_count(), 3u);

    get_shutdown_hook()();
    EXPECT_FALSE(is_ui_started());
    tarnixinput::set_single_player_mode(true);
    tarnixinput::set_ui_services(nullptr);
}

} // namespace
