// Every widget on one page, drawn with the engine's software renderer at
// 1280 x 720; the PNGs go next to the test program.

#include "test_support/ui_fixture.h"
#include "widget_page.h"

#include <Rml/Context.h>

#include <gtest/gtest.h>

namespace {

using namespace tarnixui;

class WidgetPageTest : public tarnixui_test::UiTest {
protected:
    void SetUp() override {
        tarnixui_test::register_page_services();
        UiTest::SetUp();
        renderer->RegisterImage("?thumbnail", 65, 40, tarnixui_test::thumbnail_pixels());
        svg = tarnixui_test::write_test_svg();
        tarnixui_test::write_test_icons();
    }
    void TearDown() override {
        UiTest::TearDown();
        register_services({});
    }
    void draw(const std::string& name) {
        for (int i = 0; i < 3; ++i) {
            renderer->Clear(Rml::Colourb(0, 0, 0, 255));
            present_frame(width, height);
        }
        EXPECT_TRUE(renderer->SavePng(std::string(TARNIXUI_TEST_OUTPUT_DIR) + "/" + name + ".png"));
    }
    Rml::Colourb pixel_at_centre(Element* e) {
        Rml::Element* r = e->get_rml_element();
        Rml::Vector2f p = r->GetAbsoluteOffset(Rml::BoxArea::Border);
        Rml::Vector2f s = r->GetBox().GetSize(Rml::BoxArea::Border);
        return renderer->GetPixel(int(p.x + s.x / 2), int(p.y + s.y / 2));
    }
    std::string svg;
};

TEST_F(WidgetPageTest, EveryWidgetDrawsWithExactThemeColours) {
    tarnixui_test::WidgetPage page = tarnixui_test::build_widget_page(svg);
    show_context(page.context);
    tarnixui_test::open_the_select(page);
    draw("widget_page");
    // The page's background, far from any widget.
    EXPECT_EQ(renderer->GetPixel(1270, 710), Rml::Colourb(7, 15, 34, 255));
    EXPECT_EQ(pixel_at_centre(page.swatch), Rml::Colourb(167, 191, 241, 255));
    // A checked toggle's knob is Primary.
    page.context.open();
    Rml::Element* knob = nullptr;
    for (Element* c : page.checked_toggle->get_children())
        if (c->get_type_name() == "Element") knob = c->get_rml_element();
    page.context.close();
    ASSERT_NE(knob, nullptr);
    Rml::Vector2f kp = knob->GetAbsoluteOffset(Rml::BoxArea::Border);
    Rml::Vector2f ks = knob->GetBox().GetSize(Rml::BoxArea::Border);
    Rml::Colourb k = renderer->GetPixel(int(kp.x + ks.x / 2), int(kp.y + ks.y / 2));
    // The toggle draws at 0.9 opacity over the page: 0.9 Primary + 0.1 Background2.
    EXPECT_NEAR(k.red, 0.9 * 29 + 0.1 * 7, 2);
    EXPECT_NEAR(k.green, 0.9 * 93 + 0.1 * 15, 2);
    EXPECT_NEAR(k.blue, 0.9 * 226 + 0.1 * 34, 2);
    // The open list's box and the settings page are Background3.
    page.context.open();
    Rml::Element* list = page.open_select->get_child_by_tag("selectbox").get_rml_element();
    Rml::Element* binding = page.binding->get_rml_element();
    page.context.close();
    Rml::Vector2f lp = list->GetAbsoluteOffset(Rml::BoxArea::Border);
    Rml::Vector2f ls = list->GetBox().GetSize(Rml::BoxArea::Border);
    ASSERT_GT(ls.y, 60) << "the list is laid out open";
    EXPECT_EQ(renderer->GetPixel(int(lp.x + ls.x - 12), int(lp.y + ls.y / 2)), Rml::Colourb(18, 24, 38, 255));
    EXPECT_EQ(renderer->GetPixel(1000, 650), Rml::Colourb(18, 24, 38, 255));
    // A binding button is ElevatedSoft (alpha 13) over the page: 13/255 of the way from Background2.
    Rml::Vector2f bp = binding->GetAbsoluteOffset(Rml::BoxArea::Border);
    Rml::Vector2f bs = binding->GetBox().GetSize(Rml::BoxArea::Border);
    Rml::Colourb b = renderer->GetPixel(int(bp.x + 8), int(bp.y + bs.y / 2));
    EXPECT_NEAR(b.red, 7 + (182 - 7) * 13 / 255.0, 1);
    EXPECT_NEAR(b.green, 15 + (194 - 15) * 13 / 255.0, 1);
    EXPECT_NEAR(b.blue, 34 + (221 - 34) * 13 / 255.0, 1);
    hide_context(page.context);
}

TEST_F(WidgetPageTest, ModalsAndPromptsDrawOverThePage) {
    int scenes = 0;
    tarnixui_test::draw_scenes(svg, [&](const tarnixui_test::Scene& scene) {
        ++scenes;
        if (scene.name == "widget_page") return;
        draw(scene.name);
        if (!scene.tabbed) return;
        // The footer shows the bound keys' glyphs in the prompt font.
        scene.tabbed->context.open();
        if (Element* footer = scene.tabbed->get_footer())
            EXPECT_EQ(footer->get_children().size(), 4u) << "Back, Close, Previous Tab, Next Tab";
        else
            ADD_FAILURE() << "the tabbed modal has no footer";
        scene.tabbed->context.close();
    });
    EXPECT_EQ(scenes, 7);
}

} // namespace
