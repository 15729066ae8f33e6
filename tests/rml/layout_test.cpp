// Layout: exact boxes for flex, block, absolute, sizes, text and scrolling.
#include "fixture.h"

#include "ElementState.h"
#include "FontEngine.h"
#include "Layout.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

using namespace Rml;
using rml_test::RmlDocumentTest;

namespace {

struct Rect {
    float x, y, w, h;
};

::testing::AssertionResult box_is(Element* e, Rect r) {
    Vector2f p = e->GetAbsoluteOffset(BoxArea::Border);
    Vector2f s = e->GetBox().GetSize(BoxArea::Border);
    auto near = [](float a, float b) { return std::abs(a - b) < 0.01f; };
    if (near(p.x, r.x) && near(p.y, r.y) && near(s.x, r.w) && near(s.y, r.h)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "box (" << p.x << ", " << p.y << ", " << s.x << ", " << s.y
                                         << "), expected (" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

class RmlLayoutTest : public RmlDocumentTest {
protected:
    void SetUp() override {
        RmlDocumentTest::SetUp();
        set_sheet("body { margin: 0; } div { display: block; } .row { display: flex; } .col { display: flex; "
                  "flex-direction: column; }");
    }
    Element* div(Element* parent, const std::string& style) {
        Element* e = add(parent, "div");
        for (size_t pos = 0; pos < style.size();) {
            size_t end = style.find(';', pos);
            std::string decl = style.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            size_t colon = decl.find(':');
            if (colon != std::string::npos) {
                EXPECT_TRUE(e->SetProperty(decl.substr(0, colon), decl.substr(colon + 1))) << decl;
            }
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        return e;
    }
};

} // namespace

TEST_F(RmlLayoutTest, FlexRowGrowShareAndGap) {
    Element* row = div(document, "display: flex; width: 400px; height: 50px; column-gap: 20px");
    Element* a = div(row, "flex: 1 1 100px");
    Element* b = div(row, "flex: 3 1 100px");
    context->Update();
    // 400 - 200 - 20 = 180 free, shared 1:3.
    EXPECT_TRUE(box_is(a, {0, 0, 145, 50}));
    EXPECT_TRUE(box_is(b, {165, 0, 235, 50}));
}

TEST_F(RmlLayoutTest, FlexShrinkIsWeightedByBasis) {
    Element* row = div(document, "display: flex; width: 200px; height: 10px");
    Element* a = div(row, "flex: 0 1 150px");
    Element* b = div(row, "flex: 0 3 150px");
    context->Update();
    // Overflow 100, shrink weights 150 and 450.
    EXPECT_TRUE(box_is(a, {0, 0, 125, 10}));
    EXPECT_TRUE(box_is(b, {125, 0, 75, 10}));
}

TEST_F(RmlLayoutTest, FlexMaxSizeFreezesAndRedistributes) {
    Element* row = div(document, "display: flex; width: 300px; height: 10px");
    Element* a = div(row, "flex: 1 1 0px; max-width: 50px");
    Element* b = div(row, "flex: 1 1 0px");
    context->Update();
    EXPECT_TRUE(box_is(a, {0, 0, 50, 10}));
    EXPECT_TRUE(box_is(b, {50, 0, 250, 10}));
}

TEST_F(RmlLayoutTest, FlexColumnPercentagesJustifyAndAlign) {
    Element* col = div(document, "display: flex; flex-direction: column; width: 200px; height: 300px; justify-content: "
                                 "space-between; align-items: center");
    Element* a = div(col, "height: 20%; width: 50%");
    Element* b = div(col, "height: 30px; width: 10px");
    Element* c = div(col, "flex-basis: 10%; width: 40px");
    context->Update();
    EXPECT_TRUE(box_is(a, {50, 0, 100, 60}));
    // Free space 300 - 60 - 30 - 30 = 180, split in two gaps.
    EXPECT_TRUE(box_is(b, {95, 150, 10, 30}));
    EXPECT_TRUE(box_is(c, {80, 270, 40, 30}));
}

TEST_F(RmlLayoutTest, FlexWrapAndStretchAcrossLines) {
    Element* row = div(document, "display: flex; flex-wrap: wrap; width: 250px; height: 100px; row-gap: 10px; "
                                 "column-gap: 10px; align-content: flex-start");
    std::vector<Element*> items;
    for (int i = 0; i < 3; ++i) items.push_back(div(row, "width: 100px; height: 20px"));
    Element* tall = div(items[2], "height: 40px");
    (void)tall;
    context->Update();
    EXPECT_TRUE(box_is(items[0], {0, 0, 100, 20}));
    EXPECT_TRUE(box_is(items[1], {110, 0, 100, 20}));
    EXPECT_TRUE(box_is(items[2], {0, 30, 100, 20}));
}

// align-items in a row whose items differ in height, as RmlUi lays it out: a single line
// of unknown height keeps within the row's min and max height and its items align in
// that; a stretched item stops at its own max height; baseline items line up a baseline
// taken as half their line height below their top border and padding.
TEST_F(RmlLayoutTest, FlexRowAlignItemsWithItemsOfDifferentHeights) {
    Element* centred = div(document, "display: flex; width: 300px; min-height: 100px; align-items: center");
    Element* short_item = div(centred, "width: 50px; height: 20px");
    Element* tall_item = div(centred, "width: 50px; height: 40px");
    Element* capped = div(document, "display: flex; width: 300px; height: 100px; max-height: 80px");
    Element* stretched = div(capped, "width: 50px; max-height: 60px");
    Element* fixed = div(capped, "width: 50px; height: 30px");
    Element* baseline = div(document, "display: flex; width: 300px; align-items: baseline");
    Element* padded = div(baseline, "width: 50px; height: 20px; line-height: 20px; padding-top: 10px; margin-top: 5px");
    Element* big = div(baseline, "width: 50px; height: 50px; line-height: 60px");
    context->Update();

    // The line is the min height (100), not the tallest item (40): (100 - 20) / 2 and (100 - 40) / 2.
    EXPECT_TRUE(box_is(centred, {0, 0, 300, 100}));
    EXPECT_TRUE(box_is(short_item, {0, 40, 50, 20}));
    EXPECT_TRUE(box_is(tall_item, {50, 30, 50, 40}));
    // The row is 80 high; the stretched item stops at 60.
    EXPECT_TRUE(box_is(capped, {0, 100, 300, 80}));
    EXPECT_TRUE(box_is(stretched, {0, 100, 50, 60}));
    EXPECT_TRUE(box_is(fixed, {50, 100, 50, 30}));
    // Baselines 5 + 10 + 10 = 25 and 0 + 0 + 30 = 30 below the margin tops: the padded
    // item moves down by 5, its border box to 30 - 25 + 5 = 10 in the 50 high line.
    EXPECT_TRUE(box_is(baseline, {0, 180, 300, 50}));
    EXPECT_TRUE(box_is(padded, {0, 190, 50, 30}));
    EXPECT_TRUE(box_is(big, {50, 180, 50, 50}));
}

TEST_F(RmlLayoutTest, FlexStretchAndAutoMargins) {
    Element* row = div(document, "display: flex; width: 300px; height: 80px; padding: 10px; box-sizing: border-box");
    Element* a = div(row, "width: 50px");
    Element* b = div(row, "width: 50px; height: 20px; margin-left: auto; margin-top: auto; margin-bottom: auto");
    context->Update();
    EXPECT_TRUE(box_is(a, {10, 10, 50, 60}));
    EXPECT_TRUE(box_is(b, {240, 30, 50, 20}));
}

TEST_F(RmlLayoutTest, BlockPercentagesBorderBoxAndAutoMargins) {
    Element* outer = div(document, "width: 600px; height: 400px; padding: 10px; border-width: 5px");
    Element* centred = div(outer, "width: 200px; height: 10%; margin: 0 auto");
    Element* sized = div(outer, "width: 50%; padding: 5%; border-width: 2px; box-sizing: border-box; height: 80px");
    Element* content_box = div(outer, "width: 100px; padding: 10px; border-width: 1px; height: 20px; min-width: 150px");
    context->Update();
    EXPECT_TRUE(box_is(outer, {0, 0, 630, 430}));
    EXPECT_TRUE(box_is(centred, {215, 15, 200, 40}));
    EXPECT_TRUE(box_is(sized, {15, 55, 300, 80}));
    EXPECT_FLOAT_EQ(sized->GetBox().GetEdge(BoxArea::Padding, LEFT), 30.f);
    EXPECT_FLOAT_EQ(sized->GetBox().GetSize().y, 80.f - 64.f);
    EXPECT_TRUE(box_is(content_box, {15, 135, 172, 42}));
}

TEST_F(RmlLayoutTest, AbsoluteInsetsAgainstThePaddingBox) {
    Element* holder =
        div(document,
            "position: relative; width: 400px; height: 300px; padding: 10px; border-width: 2px; margin-left: 7px");
    Element* stretched = div(holder, "position: absolute; left: 10px; top: 20px; right: 30px; bottom: 40px");
    Element* corner = div(holder, "position: absolute; right: 0px; bottom: 0px; width: 50px; height: 25px");
    Element* centred = div(
        holder,
        "position: absolute; top: 0px; bottom: 0px; left: 0px; right: 0px; width: 100px; height: 100px; margin: auto");
    Element* nested =
        div(div(holder, "height: 30px"), "position: absolute; left: 50%; top: 50%; width: 10px; height: 10px");
    context->Update();
    EXPECT_TRUE(box_is(stretched, {7 + 2 + 10, 2 + 20, 420 - 10 - 30, 320 - 20 - 40}));
    EXPECT_TRUE(box_is(corner, {7 + 2 + 420 - 50, 2 + 320 - 25, 50, 25}));
    EXPECT_TRUE(box_is(centred, {7 + 2 + 160, 2 + 110, 100, 100}));
    EXPECT_TRUE(box_is(nested, {7 + 2 + 210, 2 + 160, 10, 10}));
}

TEST_F(RmlLayoutTest, RelativeShiftAndTranslateDoNotMoveSiblings) {
    Element* a = div(document, "position: relative; left: 5px; top: 6px; height: 10px; width: 10px");
    Element* b = div(document, "height: 10px; width: 10px");
    context->Update();
    EXPECT_TRUE(box_is(a, {5, 6, 10, 10}));
    EXPECT_TRUE(box_is(b, {0, 10, 10, 10}));
}

TEST_F(RmlLayoutTest, DensityIndependentPixels) {
    context->SetDensityIndependentPixelRatio(720.f / 1080.f);
    Element* a = div(document, "width: 300dp; height: 45dp; margin-left: 15dp");
    context->Update();
    EXPECT_TRUE(box_is(a, {10, 0, 200, 30}));
}

TEST_F(RmlLayoutTest, ScrollRangeClampsAndMovesChildren) {
    Element* view = div(document, "width: 200px; height: 100px; overflow-y: auto; padding: 5px");
    std::vector<Element*> rows;
    for (int i = 0; i < 6; ++i) rows.push_back(div(view, "height: 50px"));
    context->Update();
    EXPECT_EQ(view->GetClientHeight(), 110.f);
    EXPECT_EQ(view->GetScrollHeight(), 310.f); // 5 + 300 + 5
    view->SetScrollTop(1000);
    EXPECT_EQ(view->GetScrollTop(), 200.f);
    // The shown scrollbar (12px by default) takes its width from the rows.
    EXPECT_TRUE(box_is(rows[4], {5, 5 + 200 - 200, 200 - 12, 50}));
    // Scrolling a row into view moves just enough, nearest edge.
    view->SetScrollTop(0);
    ScrollIntoViewOptions nearest;
    nearest.vertical = ScrollAlignment::Nearest;
    rows[3]->ScrollIntoView(nearest);
    EXPECT_EQ(view->GetScrollTop(), 5 + 200 - 110 + 0.f);
    rows[1]->ScrollIntoView(nearest);
    EXPECT_EQ(view->GetScrollTop(), 55.f);
    EXPECT_EQ(rows[1]->GetOffsetTop(), 55.f);
}

// A scrolled list inside a flex item whose height is measured first at auto height:
// the measuring layout sees the whole list with nothing to scroll, but the scroll
// position is the final layout's to clamp, so it survives any relayout. It is still
// clamped when the list really shrinks, with the slider moved to the new end.
TEST_F(RmlLayoutTest, ScrollSurvivesMeasuringLayoutsAndClampsToTheFinalOne) {
    set_sheet("body { margin: 0; } div { display: block; } scrollbarvertical { width: 10px; } sliderbar { width: "
              "10px; }");
    struct Case {
        const char* body;
        const char* list;
    };
    const Case cases[] = {
        {"display: flex; flex: 1 1 auto", "overflow-y: auto; width: 100px"},     // a stretched row item
        {"flex: 1 1 auto", "overflow-y: auto; width: 100px; height: 100%"},      // a share of the body's height
        {"display: flex; flex-direction: column; flex: 1 1 auto; min-height: 0", // a growing column item
         "overflow-y: auto; width: 100px; flex: 1 1 auto; min-height: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.body) + " / " + c.list);
        document->SetInnerRML("");
        Element* page = div(document, "display: flex; flex-direction: column; width: 200px; height: 300px");
        Element* header = div(page, "height: 50px; flex: 0 0 auto");
        Element* body = div(page, c.body);
        Element* list = div(body, c.list);
        std::vector<Element*> rows;
        for (int i = 0; i < 10; ++i) rows.push_back(div(list, "height: 100px"));
        context->Update();
        context->Update(); // the scrollbar made in the first takes its style in the next
        ASSERT_EQ(list->GetClientHeight(), 250.f);
        list->SetScrollTop(500);
        ASSERT_EQ(list->GetScrollTop(), 500.f);

        header->SetProperty("height", "60px");
        context->Update();
        EXPECT_EQ(list->GetClientHeight(), 240.f);
        EXPECT_EQ(list->GetScrollTop(), 500.f) << "kept through the relayout";
        EXPECT_TRUE(box_is(rows[5], {0, 60, 90, 100})) << "row 5 at the list's top";

        for (int i = 9; i >= 4; --i) list->RemoveChild(rows[size_t(i)]);
        context->Update();
        EXPECT_EQ(list->GetScrollTop(), 400.f - 240.f) << "clamped to the shrunk list";
        Element* slider = nullptr;
        for (int i = 0; i < list->GetNumChildren(true); ++i)
            if (list->GetChild(i)->GetTagName() == "scrollbarvertical") slider = list->GetChild(i)->GetChild(1);
        ASSERT_NE(slider, nullptr);
        ASSERT_EQ(slider->GetTagName(), "sliderbar");
        // 240 of 400 shown: the slider is 144 of the 240 track, at its end.
        EXPECT_TRUE(box_is(slider, {90, 60 + 96, 10, 144}));
    }
}

// A settings page in a modal: tabs over a page whose rows scroll in a column bounded by
// percentages of the room the page is given, with a footer below. The page's auto-basis
// items take the room that is left, not their rows' height: the tabs keep their height,
// the rows scroll under the page header, and the footer ends at the modal's bottom.
TEST_F(RmlLayoutTest, AScrollContainerBoundedByPercentagesBoundsAnAutoBasisItem) {
    struct Case {
        float width, height;
        int rows;
    };
    for (const Case& c : {Case{600, 400, 30}, Case{600, 400, 4}, Case{300, 250, 30}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.rows) +
                     " rows");
        document->SetInnerRML("");
        Element* modal = div(document, "display: flex; flex-direction: column; width: " + std::to_string(c.width) +
                                           "px; height: " + std::to_string(c.height) + "px");
        Element* tabs = div(modal, "display: flex; height: 50px");
        Element* modal_body = div(modal, "display: flex; flex: 1 1 auto; width: 100%");
        Element* page =
            div(modal_body, "display: flex; flex-direction: column; flex: 1 1 100%; width: 100%; height: 100%");
        Element* header = div(page, "display: flex; padding: 10px");
        div(header, "height: 20px; width: 40px");
        Element* body = div(page, "display: flex; flex: 1 1 auto; width: 100%");
        Element* column = div(body, "flex: 1 1 100%; height: 100%");
        Element* scroll = div(column, "width: 100%; min-height: 100%; max-height: 100%; overflow-y: auto");
        for (int i = 0; i < c.rows; ++i) div(scroll, "height: 40px");
        div(body, "flex: 1 1 100%");
        Element* footer = div(page, "display: flex; padding: 10px");
        div(footer, "height: 40px; width: 60px");
        context->Update();

        // Heights worked out by hand: tabs 50, page header 40, footer 60, the rest the body's.
        const float body_h = c.height - 50 - 40 - 60;
        EXPECT_TRUE(box_is(tabs, {0, 0, c.width, 50}));
        EXPECT_TRUE(box_is(modal_body, {0, 50, c.width, c.height - 50}));
        EXPECT_TRUE(box_is(header, {0, 50, c.width, 40}));
        EXPECT_TRUE(box_is(body, {0, 90, c.width, body_h}));
        EXPECT_TRUE(box_is(column, {0, 90, c.width / 2, body_h}));
        EXPECT_TRUE(box_is(scroll, {0, 90, c.width / 2, body_h}));
        EXPECT_TRUE(box_is(footer, {0, c.height - 60, c.width, 60}));
        EXPECT_EQ(scroll->GetScrollHeight(), std::max(body_h, 40.f * float(c.rows)));
    }
}

TEST_F(RmlLayoutTest, WrappedTextWithARealFont) {
    rml_test::load_test_fonts();
    set_sheet(
        "body { margin: 0; font-family: DejaVu Sans; font-size: 20px; line-height: 30px; } p { display: block; }");
    Element* p = add(document, "p");
    p->SetProperty("width", "150px");
    p->SetInnerRML("one two three four five six seven eight nine ten");
    context->Update();
    // Every line is one line height; no fragment overflows the width.
    float height = p->GetBox().GetSize().y;
    EXPECT_GE(height, 90.f);
    EXPECT_EQ(std::fmod(height, 30.f), 0.f);
    Element* text = p->GetChild(0);
    ASSERT_FALSE(text->GetState().fragments.empty());
    float y = -1;
    int lines = 0;
    for (auto& f : text->GetState().fragments) {
        EXPECT_LE(f.position.x + f.width, 150.5f) << f.text;
        if (f.position.y != y) ++lines, y = f.position.y;
    }
    EXPECT_EQ(lines * 30.f, height);
}

TEST_F(RmlLayoutTest, TextMeasuresWithFontWeightAndLetterSpacing) {
    rml_test::load_test_fonts();
    set_sheet("body { margin: 0; font-family: DejaVu Sans; font-size: 20px; } span { display: inline-block; }");
    Element* regular = add(document, "span");
    regular->SetInnerRML("Settings");
    Element* bold = add(document, "span");
    bold->SetInnerRML("Settings");
    bold->SetProperty("font-weight", "700");
    Element* spaced = add(document, "span");
    spaced->SetInnerRML("Settings");
    spaced->SetProperty("letter-spacing", "2px");
    context->Update();
    float w = regular->GetBox().GetSize().x;
    EXPECT_GT(w, 60.f);
    EXPECT_LT(w, 110.f);
    EXPECT_GT(bold->GetBox().GetSize().x, w + 3);
    EXPECT_NEAR(spaced->GetBox().GetSize().x, w + 8 * 2, 0.01f);
}

// Text runs take whole pixels, rounded up, as in RmlUi: a one-word label's box is its
// shaped width rounded up, and a line of words the sum of its words' and spaces'.
TEST_F(RmlLayoutTest, TextRunsTakeWholePixels) {
    rml_test::load_test_fonts();
    set_sheet("body { margin: 0; font-family: DejaVu Sans; font-size: 17px; } span { display: inline-block; } "
              "p { display: block; width: 400px; }");
    const detail::FontHandle font = detail::get_font("DejaVu Sans", Style::FontStyle::Normal, 400, 17);
    ASSERT_NE(font, 0u);
    int fractional = 0;
    for (const char* label : {"Apply", "AVATAR", "Textures", "Tea"}) {
        SCOPED_TRACE(label);
        const float shaped = detail::measure_text(font, label, 0);
        if (shaped != std::floor(shaped)) ++fractional;
        Element* span = add(document, "span");
        span->SetInnerRML(label);
        context->Update();
        EXPECT_EQ(span->GetBox().GetSize().x, std::ceil(shaped));
    }
    ASSERT_GT(fractional, 0) << "no label measured a fraction of a pixel: the case shows nothing";

    Element* p = add(document, "p");
    p->SetInnerRML("Tea AVATAR");
    context->Update();
    const auto& frags = p->GetChild(0)->GetState().fragments;
    ASSERT_EQ(frags.size(), 1u);
    EXPECT_EQ(frags[0].width, std::ceil(detail::measure_text(font, "Tea", 0)) +
                                  std::ceil(detail::measure_text(font, " ", 0)) +
                                  std::ceil(detail::measure_text(font, "AVATAR", 0)));
}

// An inline element in wrapped text, as RmlUi lays it out: its box is its piece on the
// first line, the content 1.2 em high and centred on the font's ascent and descent, with
// no right edges when it goes on to the next line; each line is as high as its struts.
TEST_F(RmlLayoutTest, InlineElementsInWrappedText) {
    rml_test::load_test_fonts();
    set_sheet("body { margin: 0; font-family: DejaVu Sans; font-size: 20px; line-height: 30px; } p { display: block; "
              "} span { padding: 4px; border-width: 2px; }");
    const detail::FontHandle font = detail::get_font("DejaVu Sans", Style::FontStyle::Normal, 400, 20);
    ASSERT_NE(font, 0u);
    auto w = [&](const char* t) { return std::ceil(detail::measure_text(font, t, 0)); };
    Element* p = add(document, "p");
    // Room for "aaa bbb" and the span's left edges, not for "ccc" after them.
    p->SetProperty("width", std::to_string(w("aaa") + w(" ") + 6 + w("bbb") + w(" ") + w("ccc") / 2) + "px");
    p->SetInnerRML("aaa <span>bbb ccc</span>");
    context->Update();
    Element* span = p->GetChild(1);
    ASSERT_EQ(span->GetTagName(), "span");
    // The line's baseline is 15 + (ascent - descent) / 2 down; the content box's top lies
    // ascent + (24 - ascent - descent) / 2 above it: 3 below the line's top, less the edges.
    EXPECT_TRUE(box_is(span, {w("aaa") + w(" "), 3 - 6, 6 + w("bbb"), 24 + 12}));
    EXPECT_EQ(p->GetBox().GetSize().y, 60.f);

    // A larger font in a span: its strut and the paragraph's share the line.
    const detail::FontHandle big = detail::get_font("DejaVu Sans", Style::FontStyle::Normal, 400, 40);
    const detail::FontMetrics m20 = detail::font_metrics(font), m40 = detail::font_metrics(big);
    Element* q = add(document, "p");
    q->SetProperty("width", "1000px");
    q->SetInnerRML("aaa <span style=\"font-size: 40px; padding: 0; border-width: 0\">bbb</span> ccc");
    context->Update();
    const float above =
        std::max(m20.ascent + (30 - m20.ascent - m20.descent) / 2, m40.ascent + (30 - m40.ascent - m40.descent) / 2);
    const float below = std::max(30 - (m20.ascent + (30 - m20.ascent - m20.descent) / 2),
                                 30 - (m40.ascent + (30 - m40.ascent - m40.descent) / 2));
    EXPECT_NEAR(q->GetBox().GetSize().y, above + below, 0.01f);
    Element* big_span = q->GetChild(1);
    EXPECT_NEAR(big_span->GetBox().GetSize().y, 48.f, 0.01f);
    EXPECT_NEAR(big_span->GetAbsoluteOffset().y - q->GetAbsoluteOffset().y,
                above - (m40.ascent + (48 - m40.ascent - m40.descent) / 2), 0.01f);
}

TEST_F(RmlLayoutTest, TextAlignCentresLines) {
    rml_test::load_test_fonts();
    set_sheet(
        "body { margin: 0; font-family: DejaVu Sans; font-size: 20px; line-height: 20px; } p { display: block; }");
    Element* p = add(document, "p");
    p->SetProperty("width", "400px");
    p->SetProperty("text-align", "center");
    p->SetInnerRML("Hi<br/>there");
    context->Update();
    auto& frags = p->GetChild(0)->GetState().fragments;
    ASSERT_EQ(frags.size(), 1u);
    Vector2f pos = p->GetChild(0)->GetAbsoluteOffset() + frags[0].position;
    EXPECT_NEAR(pos.x + frags[0].width * 0.5f, 200.f, 0.5f);
    Element* second = p->GetChild(2);
    EXPECT_NEAR(second->GetAbsoluteOffset().y + second->GetState().fragments[0].position.y - pos.y, 20.f, 0.01f);
}

TEST_F(RmlLayoutTest, MixedBlockAndInlineContentStacks) {
    rml_test::load_test_fonts();
    set_sheet(
        "body { margin: 0; font-family: DejaVu Sans; font-size: 20px; line-height: 25px; } div { display: block; }");
    Element* outer = add(document, "div");
    outer->SetProperty("width", "300px");
    outer->SetInnerRML("before <b>bold</b><div style=\"height: 40px\"><span>inside</span></div>after");
    context->Update();
    ASSERT_EQ(outer->GetNumChildren(), 4);
    Element* block = outer->GetChild(2);
    EXPECT_EQ(block->GetAbsoluteTop(), 25.f);
    EXPECT_EQ(block->GetBox().GetSize().y, 40.f);
    EXPECT_TRUE(block->GetChild(0)->GetState().in_layout) << "the block's own content stays laid out";
    EXPECT_EQ(outer->GetChild(3)->GetAbsoluteTop(), 65.f);
    EXPECT_EQ(outer->GetBox().GetSize().y, 90.f);
}

namespace {
class ManualClock : public SystemInterface {
public:
    double GetElapsedTime() override { return now; }
    double now = 0;
};
} // namespace

TEST_F(RmlLayoutTest, SmoothScrollEasesToTheTarget) {
    ManualClock clock;
    SetSystemInterface(&clock);
    Element* view = div(document, "width: 100px; height: 100px; overflow-y: scroll");
    std::vector<Element*> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(div(view, "height: 50px"));
    context->Update();
    ScrollIntoViewOptions smooth;
    smooth.behavior = ScrollBehavior::Smooth;
    rows[6]->ScrollIntoView(smooth);
    EXPECT_EQ(view->GetScrollTop(), 0.f) << "nothing moves before the next update";
    float last = 0;
    for (int frame = 1; frame <= 60; ++frame) {
        clock.now = frame / 60.0;
        context->Update();
        EXPECT_GE(view->GetScrollTop(), last);
        last = view->GetScrollTop();
        if (frame == 3) {
            EXPECT_GT(last, 0.f);
            EXPECT_LT(last, 300.f);
        }
    }
    EXPECT_EQ(view->GetScrollTop(), 300.f);
    SetSystemInterface(nullptr);
}

TEST_F(RmlLayoutTest, FallbackFacesDrawWhatTheFaceLacks) {
    rml_test::load_test_fonts();
    std::string dir = rml_test::kFontDir;
    // The math face has no Cyrillic; the condensed face, registered as a fallback, does.
    ASSERT_TRUE(LoadFontFace(dir + "DejaVuMathTeXGyre.ttf"));
    ASSERT_TRUE(LoadFontFace(dir + "DejaVuSansCondensed.ttf", true));
    set_sheet("body { margin: 0; font-size: 20px; } span { display: inline-block; }");
    auto width_of = [&](const std::string& family, const std::string& text) {
        Element* s = add(document, "span");
        s->SetProperty("font-family", family);
        s->SetInnerRML(text);
        context->Update();
        return s->GetBox().GetSize().x;
    };
    // Only the condensed fallback draws these narrower than the regular face does.
    float cyrillic = width_of("DejaVu Math TeX Gyre", "\xD0\x96\xD0\x96");
    float regular = width_of("DejaVu Sans", "\xD0\x96\xD0\x96");
    EXPECT_GT(cyrillic, 0.8f * regular);
    EXPECT_LT(cyrillic, 0.95f * regular);
    // Latin stays with the math face itself.
    EXPECT_NE(width_of("DejaVu Math TeX Gyre", "mmmm"), width_of("DejaVu Sans", "mmmm"));
}

TEST_F(RmlLayoutTest, JustifiedLinesFillTheWidthButTheLast) {
    rml_test::load_test_fonts();
    set_sheet(
        "body { margin: 0; font-family: DejaVu Sans; font-size: 20px; line-height: 20px; } p { display: block; }");
    Element* p = add(document, "p");
    p->SetProperty("width", "200px");
    p->SetProperty("text-align", "justify");
    p->SetInnerRML("aa bb cc dd ee ff gg hh ii jj kk");
    context->Update();
    auto& frags = p->GetChild(0)->GetState().fragments;
    float line0_right = 0, last_right = 0, last_y = -1;
    for (auto& f : frags) {
        if (f.text == " ") continue;
        if (f.position.y == frags.front().position.y) line0_right = std::max(line0_right, f.position.x + f.width);
        if (f.position.y > last_y) last_y = f.position.y, last_right = 0;
        last_right = std::max(last_right, f.position.x + f.width);
    }
    Vector2f origin = p->GetChild(0)->GetAbsoluteOffset();
    EXPECT_NEAR(origin.x + line0_right, 200.f, 0.05f);
    EXPECT_LT(origin.x + last_right, 199.f);
}

TEST_F(RmlLayoutTest, AdjacentBlockMarginsCollapse) {
    // (bottom margin of the first, top margin of the second) -> gap between them.
    struct Case {
        const char* first;
        const char* second;
        float gap;
    };
    const Case cases[] = {
        {"margin-bottom: 20px", "margin-top: 10px", 20}, {"margin-bottom: 10px", "margin-top: 30px", 30},
        {"margin-bottom: 20px", "margin-top: -5px", 15}, {"margin-bottom: -8px", "margin-top: -3px", -8},
        {"margin-bottom: 0px", "margin-top: 0px", 0},
    };
    for (const Case& c : cases) {
        Element* holder = div(document, "width: 100px");
        Element* a = div(holder, std::string("height: 10px; ") + c.first);
        Element* b = div(holder, std::string("height: 10px; ") + c.second);
        context->Update();
        EXPECT_FLOAT_EQ(b->GetAbsoluteTop() - (a->GetAbsoluteTop() + 10), c.gap) << c.first << " / " << c.second;
        document->RemoveChild(holder);
    }
    // Blank text between the blocks does not keep them apart; text does.
    Element* holder = div(document, "width: 100px");
    div(holder, "height: 10px; margin-bottom: 20px");
    holder->AppendChild(document->CreateTextNode("  "));
    Element* b = div(holder, "height: 10px; margin-top: 20px");
    context->Update();
    EXPECT_FLOAT_EQ(b->GetAbsoluteTop() - holder->GetAbsoluteTop(), 10 + 20);
}

TEST_F(RmlLayoutTest, AShownVerticalScrollbarReservesItsWidth) {
    set_sheet("body { margin: 0; } div { display: block; } scrollbarvertical { width: 8px; }");
    // (overflow-y, rows) -> row width; the view's content is 200 wide, with 5px padding.
    struct Case {
        const char* overflow;
        int rows;
        float row_width;
    };
    const Case cases[] = {{"auto", 1, 200}, {"auto", 6, 200 - 8}, {"scroll", 1, 200 - 8}, {"hidden", 6, 200}};
    for (const Case& c : cases) {
        Element* view =
            div(document, std::string("width: 200px; height: 100px; padding: 5px; overflow-y: ") + c.overflow);
        Element* row = nullptr;
        for (int i = 0; i < c.rows; ++i) row = div(view, "height: 50px");
        context->Update();
        context->Update(); // the scrollbar made in the first takes its style in the next
        std::string what = std::string(c.overflow) + " x" + std::to_string(c.rows);
        EXPECT_FLOAT_EQ(row->GetBox().GetSize().x, c.row_width) << what;
        EXPECT_FLOAT_EQ(view->GetClientWidth(), c.row_width + 10) << what;
        EXPECT_FLOAT_EQ(view->GetBox().GetSize(BoxArea::Border).x, 210) << what << ": the box keeps its size";
        EXPECT_FLOAT_EQ(view->GetScrollWidth(), view->GetClientWidth()) << what << ": no sideways scrolling";
        if (c.row_width < 200) {
            // The bar stands right of the padding, clear of the content and its padding.
            Element* bar = nullptr;
            for (int i = 0; i < view->GetNumChildren(true); ++i)
                if (view->GetChild(i)->GetTagName() == "scrollbarvertical") bar = view->GetChild(i);
            ASSERT_NE(bar, nullptr) << what;
            EXPECT_FLOAT_EQ(bar->GetState().offset.x, 5 + c.row_width + 5) << what;
            EXPECT_FLOAT_EQ(bar->GetBox().GetSize().x, 8) << what;
        }
        document->RemoveChild(view);
    }
}

TEST_F(RmlLayoutTest, AShownHorizontalScrollbarReservesItsHeight) {
    set_sheet("body { margin: 0; } div { display: block; } scrollbarhorizontal { height: 10px; } scrollbarvertical { "
              "width: 8px; }");
    // A 200-wide view with 5px padding and one row; the bars are 10px (horizontal) and 8px
    // (vertical) thick. A bar's strip comes out of the content box; an auto height grows.
    struct Case {
        const char* view; // overflow and height
        const char* row;  // width and height
        float row_height, client_w, client_h, border_h;
        float hbar_y, hbar_w; // 0: no horizontal bar
        float vbar_h;         // 0: no vertical bar
    };
    const Case cases[] = {
        {"overflow-x: auto; height: 100px", "width: 300px; height: 100%", 90, 210, 100, 110, 100, 210, 0},
        {"overflow-x: auto; height: 100px", "width: 150px; height: 100%", 100, 210, 110, 110, 0, 0, 0},
        {"overflow-x: scroll; height: 100px", "width: 150px; height: 100%", 90, 210, 100, 110, 100, 210, 0},
        {"overflow-x: hidden; height: 100px", "width: 300px; height: 100%", 100, 210, 110, 110, 0, 0, 0},
        {"overflow-x: auto", "width: 300px; height: 40px", 40, 210, 50, 60, 50, 210, 0},
        // The horizontal strip makes a 100px row overflow 90px; the vertical bar then takes
        // its width, and each bar stops short of the other's strip.
        {"overflow: auto; height: 100px", "width: 300px; height: 100px", 100, 202, 100, 110, 100, 202, 100},
    };
    for (const Case& c : cases) {
        Element* view = div(document, std::string("width: 200px; padding: 5px; ") + c.view);
        Element* row = div(view, c.row);
        context->Update();
        context->Update(); // the scrollbars made in the first take their style in the next
        std::string what = std::string(c.view) + " / " + c.row;
        EXPECT_FLOAT_EQ(row->GetBox().GetSize().y, c.row_height) << what;
        EXPECT_FLOAT_EQ(view->GetClientWidth(), c.client_w) << what;
        EXPECT_FLOAT_EQ(view->GetClientHeight(), c.client_h) << what;
        EXPECT_FLOAT_EQ(view->GetBox().GetSize(BoxArea::Border).x, 210) << what;
        EXPECT_FLOAT_EQ(view->GetBox().GetSize(BoxArea::Border).y, c.border_h) << what;
        Element *hbar = nullptr, *vbar = nullptr;
        for (int i = 0; i < view->GetNumChildren(true); ++i) {
            Element* b = view->GetChild(i);
            if (!b->GetState().in_layout) continue;
            if (b->GetTagName() == "scrollbarhorizontal") hbar = b;
            if (b->GetTagName() == "scrollbarvertical") vbar = b;
        }
        ASSERT_EQ(hbar != nullptr, c.hbar_w > 0) << what;
        ASSERT_EQ(vbar != nullptr, c.vbar_h > 0) << what;
        if (hbar) {
            EXPECT_FLOAT_EQ(hbar->GetState().offset.x, 0) << what;
            EXPECT_FLOAT_EQ(hbar->GetState().offset.y, c.hbar_y) << what;
            EXPECT_FLOAT_EQ(hbar->GetBox().GetSize().x, c.hbar_w) << what;
            EXPECT_FLOAT_EQ(hbar->GetBox().GetSize().y, 10) << what;
            // Scrolled to the end, the row's right edge meets the client area's.
            view->SetScrollLeft(1000);
            float row_w = row->GetBox().GetSize().x; // the width the case gives it
            EXPECT_FLOAT_EQ(view->GetScrollLeft(), std::max(0.f, 5 + row_w + 5 - c.client_w)) << what;
        }
        if (vbar) {
            EXPECT_FLOAT_EQ(vbar->GetBox().GetSize().y, c.vbar_h) << what;
        }
        document->RemoveChild(view);
    }
}

TEST_F(RmlLayoutTest, OnlyShownDocumentsAreLaidOutAndTheSameSourceAsksForNoLayout) {
    ElementDocument* hidden = context->CreateDocument("body");
    Element* box = hidden->AppendChild(hidden->CreateElement("div"));
    box->SetProperty("width", "40px");
    box->SetProperty("height", "30px");
    box->SetProperty("display", "block");
    context->Update();
    EXPECT_FALSE(box->GetState().in_layout) << "a hidden document is passed over";
    hidden->Show();
    context->Update();
    EXPECT_TRUE(box_is(box, {0, 0, 40, 30}));

    Element* icon = add(document, "svg");
    icon->SetAttribute("src", std::string("icon.svg"));
    context->Update();
    EXPECT_FALSE(context->IsLayoutDirty());
    icon->SetAttribute("src", std::string("icon.svg"));
    EXPECT_FALSE(context->IsLayoutDirty()) << "the same source, set again as every frame does";
    icon->SetAttribute("src", std::string("other.svg"));
    EXPECT_TRUE(context->IsLayoutDirty());
}

TEST_F(RmlLayoutTest, GeometryGettersReturnTheLastLayout) {
    Element* box = div(document, "width: 40px; height: 30px");
    context->Update();
    box->SetProperty("width", "80px");
    div(document, "height: 10px");
    // Asking for geometry neither restyles nor lays out; the next update does.
    EXPECT_EQ(box->GetOffsetWidth(), 40.f);
    EXPECT_EQ(box->GetClientWidth(), 40.f);
    EXPECT_TRUE(box_is(box, {0, 0, 40, 30}));
    EXPECT_TRUE(context->IsLayoutDirty());
    context->Update();
    EXPECT_EQ(box->GetOffsetWidth(), 80.f);
}

TEST_F(RmlLayoutTest, TheScrollbarReservationFollowsTheOverflow) {
    Element* view = div(document, "width: 200px; height: 100px; overflow-y: auto");
    std::vector<Element*> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(div(view, "height: 50px"));
    context->Update();
    EXPECT_FLOAT_EQ(rows[0]->GetBox().GetSize().x, 200 - 12);
    // Still overflowing on the next layout: the reservation stays.
    context->RequestFullLayout();
    context->Update();
    EXPECT_FLOAT_EQ(rows[0]->GetBox().GetSize().x, 200 - 12);
    // No longer overflowing: the rows take the whole width again.
    view->RemoveChild(rows[3]);
    view->RemoveChild(rows[2]);
    context->Update();
    EXPECT_FLOAT_EQ(rows[0]->GetBox().GetSize().x, 200);
    EXPECT_FLOAT_EQ(view->GetClientWidth(), 200);
}

namespace {
// Absolute top of the font's baseline under the first fragment of a text node.
float baseline_of(Element* text) {
    const auto& f = text->GetState().fragments.front();
    return text->GetAbsoluteOffset().y + f.position.y + f.baseline;
}
} // namespace

TEST_F(RmlLayoutTest, InlineBlocksSitOnTheBaselineOfTheirLastLine) {
    rml_test::load_test_fonts();
    set_sheet("body { margin: 0; font-family: DejaVu Sans; font-size: 20px; line-height: 30px; } p { display: block; }"
              " span { display: inline-block; padding: 5px; font-size: 10px; line-height: 16px; }");
    Element* p = add(document, "p");
    p->SetProperty("width", "600px");
    p->SetInnerRML("x<span>top<br/>bottom</span>y<span style=\"overflow: hidden\">clip<br/>clip</span>z");
    context->Update();
    ASSERT_EQ(p->GetNumChildren(), 5);
    Element* x = p->GetChild(0);
    Element* block = p->GetChild(1);
    Element* clipped = p->GetChild(3);
    float line = baseline_of(x);
    // The second line of the inline-block: its text node is the block's third child.
    Element* bottom = block->GetChild(2);
    EXPECT_NEAR(baseline_of(bottom), line, 0.01f);
    EXPECT_NEAR(baseline_of(p->GetChild(2)), line, 0.01f);
    // Two 16px lines and 5px padding each side.
    EXPECT_NEAR(block->GetBox().GetSize(BoxArea::Border).y, 42.f, 0.01f);
    // A box that clips its overflow sits on its bottom edge.
    EXPECT_NEAR(clipped->GetAbsoluteTop() + clipped->GetBox().GetSize(BoxArea::Border).y, line, 0.01f);
}

TEST_F(RmlLayoutTest, TextWrapsOnlyWhereTheNextWordNoLongerFits) {
    rml_test::load_test_fonts();
    set_sheet("body { margin: 0; font-family: DejaVu Sans; font-size: 20px; line-height: 30px; }"
              " p { display: block; } span { display: inline-block; white-space: nowrap; }");
    // The width of the first two words on their own, shaped on one line.
    Element* probe = add(document, "span");
    probe->SetInnerRML("alpha beta");
    context->Update();
    const float two_words = probe->GetBox().GetSize().x;
    ASSERT_GT(two_words, 50.f);
    struct Case {
        float width;
        int lines;
    };
    for (Case c : {Case{two_words, 2}, Case{two_words - 1, 3}}) {
        Element* p = add(document, "p");
        p->SetProperty("width", std::to_string(c.width) + "px");
        p->SetInnerRML("alpha beta gamma");
        context->Update();
        EXPECT_NEAR(p->GetBox().GetSize().y, 30.f * float(c.lines), 0.01f) << c.width;
    }
}

TEST_F(RmlLayoutTest, WordsGluedAcrossElementsWrapTogether) {
    rml_test::load_test_fonts();
    set_sheet("body { margin: 0; font-family: DejaVu Sans; font-size: 20px; line-height: 30px; } p { display: block; }"
              " span { display: inline-block; white-space: nowrap; }");
    Element* probe = add(document, "span");
    probe->SetInnerRML("one two");
    context->Update();
    const float fits = probe->GetBox().GetSize().x;
    // "two" and "<b>three</b>," have no break between them: they move to the next line together.
    Element* p = add(document, "p");
    p->SetProperty("width", std::to_string(fits + 2) + "px");
    p->SetInnerRML("one two<b>three</b>, four");
    context->Update();
    Element* one = p->GetChild(0);
    Element* bold = p->GetChild(1);
    ASSERT_EQ(one->GetState().fragments.size(), 2u);
    const auto& first = one->GetState().fragments[0];
    const auto& second = one->GetState().fragments[1];
    EXPECT_EQ(first.text, "one");
    EXPECT_EQ(second.text, "two");
    float top = one->GetAbsoluteOffset().y;
    EXPECT_NEAR(second.position.y - first.position.y, 30.f, 0.01f);
    EXPECT_NEAR(bold->GetChild(0)->GetAbsoluteOffset().y + bold->GetChild(0)->GetState().fragments[0].position.y,
                top + second.position.y, 0.01f);
    EXPECT_NEAR(p->GetBox().GetSize().y, 90.f, 0.01f);
}

TEST_F(RmlLayoutTest, MaxContentWithPercentagesFollowsEachContainingWidth) {
    // The outer row measures A, and B within it, against its 400px: 50 + 40. A then
    // measures B again against A's own 90px, where B's 10% padding is 9px.
    Element* outer = div(document, "display: flex; width: 400px; height: 40px");
    Element* a = div(outer, "display: flex");
    Element* b = div(a, "padding-left: 10%");
    div(b, "width: 50px; height: 10px");
    context->Update();
    EXPECT_TRUE(box_is(a, {0, 0, 90, 40}));
    EXPECT_TRUE(box_is(b, {0, 0, 59, 40}));
}

// A text node's measurements are kept between layouts; whatever shapes the text must
// still reach the next layout.
TEST_F(RmlLayoutTest, TextChangesReachTheNextLayout) {
    rml_test::load_test_fonts();
    set_sheet("body { margin: 0; font-family: DejaVu Sans; font-size: 20px; } span { display: inline-block; }"
              " .row { display: flex; } .row div { display: block; }");
    Element* inline_span = add(document, "span");
    inline_span->SetInnerRML("ab");
    Element* row = add(document, "div");
    row->SetClassNames("row");
    Element* button = add(row, "button"); // loose text in a flex item
    button->SetProperty("display", "flex");
    button->SetInnerRML("ab");
    context->Update();
    const float ab = inline_span->GetBox().GetSize().x;
    const float ab_flex = button->GetBox().GetSize().x;
    ASSERT_GT(ab, 0.f);

    // New text: twice the letters, twice the width.
    for (Element* e : {inline_span, button}) static_cast<ElementText*>(e->GetChild(0))->SetText("abab");
    context->Update();
    EXPECT_NEAR(inline_span->GetBox().GetSize().x, 2 * ab, 0.5f);
    EXPECT_NEAR(button->GetBox().GetSize().x, 2 * ab_flex, 0.5f);

    // A property that shapes the text: 2px between each of the four letters' advances.
    for (Element* e : {inline_span, button}) e->SetProperty("letter-spacing", "2px");
    context->Update();
    EXPECT_NEAR(inline_span->GetBox().GetSize().x, 2 * ab + 8, 0.5f);
    EXPECT_NEAR(button->GetBox().GetSize().x, 2 * ab_flex + 8, 0.5f);

    // A larger font: the same text grows with it.
    for (Element* e : {inline_span, button}) {
        e->SetProperty("letter-spacing", "0px");
        e->SetProperty("font-size", "40px");
    }
    context->Update();
    EXPECT_NEAR(inline_span->GetBox().GetSize().x, 4 * ab, 1.f);
    EXPECT_NEAR(button->GetBox().GetSize().x, 4 * ab_flex, 1.f);

    // Upper case letters are wider than these lower case ones.
    inline_span->SetProperty("text-transform", "uppercase");
    context->Update();
    EXPECT_GT(inline_span->GetBox().GetSize().x, 4 * ab + 4);
}

// A text node's fragments after each layout: the pieces of its lines, with the glyphs
// shaped for a piece kept while a piece with that text is still there. Glyph entries are
// stood in for by their pen positions, which name the piece they were made for.
TEST_F(RmlLayoutTest, FragmentsFollowTheLinesAndKeepTheirGlyphs) {
    rml_test::load_test_fonts();
    // Right-aligned, so that the lines start at different places within the node's box.
    set_sheet(
        "body { margin: 0; font-family: DejaVu Sans; font-size: 20px; } p { display: block; text-align: right; }");
    Element* p = add(document, "p");
    p->SetInnerRML("aaa bbb ccc");
    auto& frags = p->GetChild(0)->GetState().fragments;
    auto texts = [&] {
        std::vector<String> out;
        for (auto& f : frags) out.push_back(f.text);
        return out;
    };
    auto glyph_marks = [&] {
        std::vector<float> out; // -1: not shaped
        for (auto& f : frags) out.push_back(f.shaped && f.glyphs.size() == 1 ? std::get<1>(f.glyphs[0]) : -1.f);
        return out;
    };
    auto lay_out_at = [&](const char* width) {
        p->SetProperty("width", width);
        context->Update();
    };
    // "aaa" and "bbb" are each about 37px wide and a space 6px.
    lay_out_at("40px");
    ASSERT_EQ(texts(), (std::vector<String>{"aaa", "bbb", "ccc"}));
    for (size_t i = 0; i < frags.size(); ++i) {
        frags[i].glyphs = {{nullptr, float(i), 0.f}};
        frags[i].shaped = true;
    }
    const float ccc_top = frags[2].position.y;
    std::vector<float> lefts;
    for (auto& f : frags) lefts.push_back(f.position.x);
    ASSERT_NE(lefts[0], lefts[2]);

    // The same lines again: the same fragments, glyphs and places.
    context->RequestFullLayout();
    context->Update();
    EXPECT_EQ(texts(), (std::vector<String>{"aaa", "bbb", "ccc"}));
    EXPECT_EQ(glyph_marks(), (std::vector<float>{0, 1, 2}));
    EXPECT_FLOAT_EQ(frags[2].position.y, ccc_top);
    for (size_t i = 0; i < frags.size(); ++i) EXPECT_FLOAT_EQ(frags[i].position.x, lefts[i]) << frags[i].text;

    // Two words to a line: only "ccc" is a piece it was before.
    lay_out_at("100px");
    EXPECT_EQ(texts(), (std::vector<String>{"aaa bbb", "ccc"}));
    EXPECT_EQ(glyph_marks(), (std::vector<float>{-1, 2}));
    EXPECT_LT(frags[1].position.y, ccc_top);

    // One line.
    lay_out_at("500px");
    EXPECT_EQ(texts(), (std::vector<String>{"aaa bbb ccc"}));
    EXPECT_EQ(glyph_marks(), (std::vector<float>{-1}));
}

namespace {

// Boxes of a layout pass: laid out, and answered from a box's memo of the same question.
struct PassCounts {
    uint64_t laid_out, repeated;
};
PassCounts lay_out_once(Context* context) {
    auto& counts = detail::layout_counts();
    const detail::LayoutCounts before = counts;
    context->RequestFullLayout();
    context->Update();
    return {counts.laid_out - before.laid_out, counts.repeated - before.repeated};
}

// Every box the last layout placed: its border box on the page, its scrollable extent and
// its text pieces.
std::string geometry(Element* e) {
    std::string out;
    const auto& st = e->GetState();
    if (!st.in_layout) return out;
    Vector2f p = e->GetAbsoluteOffset(BoxArea::Border), s = e->GetBox().GetSize(BoxArea::Border);
    out += e->GetTagName() + " " + std::to_string(p.x) + "," + std::to_string(p.y) + " " + std::to_string(s.x) + "x" +
           std::to_string(s.y) + " scroll " + std::to_string(st.scrollable.x) + "," + std::to_string(st.scrollable.y) +
           "\n";
    for (const auto& f : st.fragments)
        out += "  '" + f.text + "' " + std::to_string(f.position.x) + "," + std::to_string(f.position.y) + "\n";
    for (int i = 0; i < e->GetNumChildren(true); ++i) out += geometry(e->GetChild(i));
    return out;
}

} // namespace

// 24 nested flex containers, two columns and a row in turn, each with a 10px label before
// the next, in a box that scrolls: a flex container lays out each item more than once
// (measuring its base size, laying it out at its main size), a scroll container its
// content again when a scrollbar comes, and each of those layouts lays out the containers
// inside it again. Asked the same question twice in a pass, a box answers from its memo:
// each box is laid out a few times, not a few times per level.
TEST_F(RmlLayoutTest, DeepNestOfFlexContainersLaysOutEachBoxAFewTimes) {
    constexpr int kDepth = 24;
    Element* scroller = div(document, "width: 500px; height: 100px; overflow: auto");
    std::vector<Element*> levels{div(scroller, "display: flex; flex-direction: column; padding: 1px")};
    std::vector<Element*> labels;
    for (int i = 1;; ++i) {
        labels.push_back(div(levels.back(), "width: 10px; height: 10px; flex-shrink: 0"));
        if (i == kDepth) break;
        // Each level grows into its container and never shrinks, with auto sizes. The
        // second column of three may wrap, so that, measured at an auto height, it is laid
        // out again at that height; the rows may scroll.
        const char* kinds[] = {"column", "column; flex-wrap: wrap", "row; overflow: auto"};
        levels.push_back(div(levels.back(), std::string("display: flex; flex-direction: ") + kinds[i % 3] +
                                                "; flex: 1 0 auto; padding: 1px"));
    }
    context->Update();

    // Heights from the inside out: the innermost level is its label and padding, 12px; a
    // row is its stretched item and padding (+2), a column its label, item and padding
    // (+12). Levels 0-22 are 16 columns and 7 rows: 12 + 192 + 14 = 218px, more than the
    // scroller's 100px, whose 12px scrollbar leaves 488px. Widths from the outside in: an
    // item of a column is stretched (-2), one of a row fills what its label leaves (-12):
    // the innermost is 488 - 32 - 84 = 372px wide. A column's item lies 1px in and 11px
    // down, a row's 11px in and 1px down: the innermost at 16 + 77 = 93, 176 + 7 = 183.
    EXPECT_TRUE(box_is(scroller, {0, 0, 500, 100}));
    EXPECT_FLOAT_EQ(scroller->GetScrollHeight(), 218);
    EXPECT_TRUE(box_is(levels[0], {0, 0, 488, 218}));
    EXPECT_TRUE(box_is(labels[0], {1, 1, 10, 10}));
    EXPECT_TRUE(box_is(levels[1], {1, 11, 486, 206}));
    EXPECT_TRUE(box_is(levels[2], {2, 22, 484, 194}));
    EXPECT_TRUE(box_is(levels[3], {13, 23, 472, 192}));
    EXPECT_TRUE(box_is(levels[kDepth - 1], {93, 183, 372, 12}));
    EXPECT_TRUE(box_is(labels[kDepth - 1], {94, 184, 10, 10}));

    // 49 boxes and the document: a second pass lays each out no more than four times, and
    // leaves every box where the first did.
    const std::string first = geometry(document);
    PassCounts counts = lay_out_once(context);
    EXPECT_LE(counts.laid_out, 4u * (2 * kDepth + 2));
    EXPECT_GT(counts.repeated, 0u);
    EXPECT_EQ(geometry(document), first);
}

namespace {

struct FuzzedNest {
    const char* fixture;
    const char* column_style; // a part of the style of the columns checked
    float column_height;
    int min_columns;
};

// A dozen columns, many with a height of 0: every flex container laid its items out again
// at every level, 439,841 box layouts a pass. Then selects and inline boxes nested sixty
// deep, twice, the columns 9px high and each holding a scroller that overflows it: a
// scroller measured at the height of its content started from the vertical bar its last
// layout at 9px had, laid its content out at both widths and handed both on to every level
// below, a million box layouts a pass.
const FuzzedNest kFuzzedNests[] = {
    {"nested_scrolling_columns.rml", "flex-direction: column; overflow: auto; height: +0px", 0, 6},
    {"nested_selects_in_scrolling_columns.rml", "flex-direction: column; overflow: auto; height: 09px;", 9, 8},
    {"nested_selects_and_vh_widths.rml", "flex-direction: column; overflow: auto; height: 09px;", 9, 8},
};

} // namespace

// Markup the markup fuzz driver made, laid out as it lays it out (the body's inner markup of
// a document with no style sheet, in a 64x48 context): flex columns that scroll, nested in
// options, selects and inline boxes. Each box is laid out a few times a pass, and each
// column is as high as its style says.
TEST(RmlLayoutFuzzed, NestsOfScrollingColumnsLayOutEachBoxAFewTimes) {
    rml_test::load_test_fonts();
    Initialise();
    for (const FuzzedNest& nest : kFuzzedNests) {
        SCOPED_TRACE(nest.fixture);
        Context* context = CreateContext("fuzzed-nest", Vector2i(64, 48), nullptr);
        ASSERT_NE(context, nullptr);
        ElementDocument* document = context->CreateDocument();
        document->Show();
        Element* host = document->AppendChild(document->CreateElement("div"));
        std::ifstream in(std::string(RML_TEST_FIXTURE_DIR "/") + nest.fixture, std::ios::binary);
        EXPECT_TRUE(in) << "the fixture is missing";
        host->SetInnerRML(std::string(std::istreambuf_iterator<char>(in), {}));
        context->Update();

        int boxes = 0, columns = 0;
        std::function<void(Element*)> check = [&](Element* e) {
            if (!e->GetState().in_layout) return;
            ++boxes;
            Vector2f p = e->GetAbsoluteOffset(BoxArea::Border), s = e->GetBox().GetSize(BoxArea::Border);
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(s.x) && std::isfinite(s.y))
                << e->GetTagName();
            EXPECT_GE(s.x, 0) << e->GetTagName();
            EXPECT_GE(s.y, 0) << e->GetTagName();
            if (e->GetAttribute<String>("style", "").find(nest.column_style) != String::npos) {
                EXPECT_EQ(s.y, nest.column_height) << e->GetTagName();
                ++columns;
            }
            for (int i = 0; i < e->GetNumChildren(true); ++i) check(e->GetChild(i));
        };
        check(host);
        EXPECT_TRUE(box_is(host, {0, 0, 64, host->GetBox().GetSize(BoxArea::Border).y}));
        EXPECT_GE(columns, nest.min_columns);

        const std::string first = geometry(document);
        PassCounts counts = lay_out_once(context);
        EXPECT_LE(counts.laid_out, 4u * uint64_t(boxes));
        EXPECT_EQ(geometry(document), first);
        RemoveContext("fuzzed-nest");
    }
}

// An absolutely positioned box belongs to the overflow of its containing block, not of a
// parent that is not positioned: placed after that parent's layout, it used to come into
// the parent's next layout with the box it had, and give a parent that scrolls a range
// and a scrollbar from the second layout on.
TEST_F(RmlLayoutTest, AbsoluteBoxPlacedFurtherOutLeavesItsParentsOverflow) {
    Element* container = div(document, "position: relative; width: 300px; height: 200px");
    Element* scroller = div(container, "width: 100px; height: 50px; overflow: auto");
    Element* placed = div(scroller, "position: absolute; left: 150px; top: 0px; width: 40px; height: 40px");
    context->Update();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_TRUE(box_is(placed, {150, 0, 40, 40}));
        EXPECT_EQ(scroller->GetScrollWidth(), 100.f);
        EXPECT_EQ(scroller->GetClientHeight(), 50.f); // no horizontal scrollbar
        context->RequestFullLayout();
        context->Update();
    }
}
