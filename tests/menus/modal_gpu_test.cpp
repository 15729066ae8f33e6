// The config modal's Graphics page at two window sizes, and a prompt over the
// launcher, drawn through the renderer hooks and the UI's real render interface on
// the Vulkan device, then read back.

#include "gpu_fixture.h"
#include "test_support/settings_tabs_fixture.h"

#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/menus/game_mod_id.h>
#include <tarnixui/menus/launcher.h>
#include <tarnixui/menus/menus.h>
#include <tarnixui/menus/options_page.h>
#include <tarnixui/modals.h>
#include <tarnixui/prompts.h>

#include <tarnix/mods.h>

#include <Rml/Element.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tarnixui;
using menus_test::Frame;

struct Rect {
    float x, y, w, h;
    float bottom() const { return y + h; }
};
Rect rect_of(Rml::Element* e) {
    Rml::Vector2f at = e->GetAbsoluteOffset(Rml::BoxArea::Border);
    Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
    return {at.x, at.y, size.x, size.y};
}
Rect rect_of(Element* e) { return rect_of(e->get_rml_element()); }

int brightness(std::array<int, 3> p) { return p[0] + p[1] + p[2]; }

class ModalGpuTest : public menus_test::MenusGpuTest {
protected:
    // A new target of another size: the UI follows the framebuffer it draws into.
    void resize(std::uint32_t w, std::uint32_t h) {
        width = w, height = h;
        framebuffer.reset();
        target =
            makeTexture2D(width, height, grael::RenderFormat::B8G8R8A8_UNORM, grael::RenderTextureFlag::RENDER_TARGET);
        const grael::RenderTexture* colors[] = {target.get()};
        grael::RenderFramebufferDesc fb;
        fb.colorAttachments = colors;
        fb.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(fb);
    }
};

TEST_F(ModalGpuTest, APromptOverTheLauncherAndTheGraphicsPageInTheModal) {
    menus_test::tabs();
    config::create_controls_tab("Controls");
    config::create_mods_tab("Mods");
    tarnix::set_project_version({1, 0, 0, ""});
    programconfig::set_program_name("Korvane");
    ASSERT_TRUE(tarnix::mods::initialize_mod_paths());
    tarnix::mods::register_mod_game_id("korvane");
    tarnix::mods::scan_mods();
    update_game_mod_id("korvane");
    install_menus();
    config::finalize();
    UiServices services;
    fill_menu_services(services);
    register_services(services);
    start_ui();

    // The prompt's box hides the launcher behind it, and its backdrop dims it. A white
    // panel on the launcher's left half lies behind half the box.
    ContextId launcher_context = get_launcher_context_id();
    launcher_context.open();
    Element* panel = launcher_context.create_element<Element>(launcher_context.get_root_element(), 0u, "div", false);
    panel->set_position(0);
    panel->set_inset(0);
    panel->set_width(50, Unit::Percent);
    panel->set_background_theme_color(theme::White);
    launcher_context.close();
    Frame launcher = draw("prompt_behind_gpu");
    open_choice_prompt(
        "Unapplied changes", "Some settings have changed. Apply them?", "Apply", "Discard", [] {}, [] {});
    Frame prompt = draw("prompt_over_launcher_gpu", 4);
    const PromptElements elements = get_prompt_elements();
    const Rect box = rect_of(elements.header->get_rml_element()->GetParentNode());
    const Rect header = rect_of(elements.header), content = rect_of(elements.content);
    const Rect row = rect_of(elements.button_row);
    ASSERT_GT(box.w, 100.f);
    // The box's empty rows, above the header and between the text and the buttons, kept
    // clear of the glyphs that reach past their labels and of the border and corners.
    std::vector<std::pair<int, int>> rows = {{int(box.y) + 4, int(header.y) - 8},
                                             {int(content.bottom()) + 8, int(row.y) - 4}};
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0}, behind_lo{255, 255, 255}, behind_hi{0, 0, 0};
    int pixels = 0;
    for (auto [top, bottom] : rows)
        for (int y = top; y <= bottom; ++y)
            for (int x = int(box.x) + 20; x < int(box.x + box.w) - 20; ++x, ++pixels) {
                std::array<int, 3> p = prompt.at(x, y), q = launcher.at(x, y);
                for (std::size_t c = 0; c < 3; ++c) {
                    lo[c] = std::min(lo[c], p[c]), hi[c] = std::max(hi[c], p[c]);
                    behind_lo[c] = std::min(behind_lo[c], q[c]), behind_hi[c] = std::max(behind_hi[c], q[c]);
                }
            }
    ASSERT_GT(pixels, 1000);
    ASSERT_GT(brightness(behind_hi) - brightness(behind_lo), 200) << "no launcher text behind the prompt's box";
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_LE(hi[c] - lo[c], 1) << "the launcher shows through the prompt's box, channel " << c;
    // Outside the box, on the panel and off it: darker under the backdrop.
    for (int x : {4, int(width) - 4})
        EXPECT_LT(brightness(prompt.at(x, 4)), brightness(launcher.at(x, 4))) << "the backdrop does not dim at " << x;
    close_prompt();

    // The config modal's box hides the launcher and the panel behind it just as well:
    // drawn with the panel behind its left half and without, the box is the same; its
    // backdrop dims what lies around it.
    config::open();
    config::set_tab("general");
    Frame modal_over_panel = draw("modal_over_panel_gpu", 4);
    launcher_context.open();
    panel->set_display(0);
    launcher_context.close();
    Frame modal_over_launcher = draw("modal_over_launcher_gpu", 4);
    {
        const Rect window = rect_of(config::get_modal()->header->get_rml_element()->GetParentNode());
        ASSERT_LT(window.x, width / 2.f) << "the panel lies behind part of the box";
        int pixels = 0, differing = 0;
        // Below the tabs (the chosen one's colour may still be fading in), clear of the
        // border and the rounded corners, which show the backdrop.
        const Rect tabs = rect_of(config::get_modal()->header);
        for (int y = int(tabs.bottom()) + 4; y < int(window.bottom()) - 20; y += 2)
            for (int x = int(window.x) + 20; x < int(window.x + window.w) - 20; x += 2, ++pixels) {
                const std::array<int, 3> p = modal_over_panel.at(x, y), q = modal_over_launcher.at(x, y);
                for (std::size_t c = 0; c < 3; ++c) differing += std::abs(p[c] - q[c]) > 1 ? 1 : 0;
            }
        ASSERT_GT(pixels, 10000);
        EXPECT_EQ(differing, 0) << "the panel shows through the modal's box";
        for (int x : {4, int(width) - 4})
            EXPECT_LT(brightness(modal_over_panel.at(x, 4)), brightness(launcher.at(x, 4)))
                << "the modal's backdrop does not dim at " << x;
    }

    // The Graphics page has more rows than fit: they scroll between the modal's tabs and
    // the page's footer, and the tabs and the Apply button keep their places.
    config::set_tab("graphics");
    for (auto [w, h] : {std::pair{1280u, 720u}, std::pair{800u, 500u}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        resize(w, h);
        draw("graphics_page_" + std::to_string(w) + "x" + std::to_string(h) + "_gpu", 4);
        TabbedModal* modal = config::get_modal();
        ASSERT_NE(modal, nullptr);
        ASSERT_FALSE(modal->body->get_children().empty());
        auto* page = dynamic_cast<ConfigPageOptionsMenu*>(modal->body->get_children().front());
        ASSERT_NE(page, nullptr);
        const Rect tabs = rect_of(modal->header);
        const Rect window = rect_of(modal->header->get_rml_element()->GetParentNode());
        float tallest = 0;
        for (Element* child : modal->header->get_children()) tallest = std::max(tallest, rect_of(child).h);
        EXPECT_GE(tabs.h + 0.01f, tallest) << "the tabs are squeezed";
        ASSERT_NE(page->get_apply_button(), nullptr);
        const Rect apply = rect_of(page->get_apply_button());
        EXPECT_LE(apply.bottom(), window.bottom()) << "the Apply button leaves the modal";
        EXPECT_LE(window.bottom(), float(h));
        Rml::Element* scroll = page->get_body()->get_left()->get_rml_element()->GetChild(0);
        const Rect list = rect_of(scroll);
        EXPECT_GE(list.y + 0.01f, tabs.bottom()) << "the rows start under the tabs";
        EXPECT_LE(list.bottom(), rect_of(page->get_footer()).y + 0.01f) << "the rows end above the footer";
        if (h == 500u) {
            EXPECT_GT(scroll->GetScrollHeight(), scroll->GetClientHeight() + 1) << "the rows scroll";
        }
    }

    // Every tab and the other prompts, drawn for a look at them.
    resize(1280, 720);
    for (const char* id : {"general", "controls", "graphics", "sound", "mods"}) {
        config::set_tab(id);
        draw(std::string("settings_tab_") + id + "_gpu", 4);
    }
    open_choice_prompt_3(
        "Add to Steam", "Add the game to your Steam library?", "Add", "Not now", "Never", [] {}, [] {}, [] {},
        ButtonStyle::Success, ButtonStyle::Tertiary, ButtonStyle::Danger, 0);
    draw("prompt_three_buttons_gpu", 4);
    open_info_prompt(
        "Error Installing Mods", "The file is not a mod.", "OK", [] {}, ButtonStyle::Danger);
    draw("prompt_info_gpu", 4);
    close_prompt();
}

} // namespace
