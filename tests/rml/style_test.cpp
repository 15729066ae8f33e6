// Style sheets: parsing, selectors, specificity, inheritance and local properties.
#include "base_sheet.h"
#include "fixture.h"

#include <Rml/StyleSheet.h>

#include <algorithm>
#include <cctype>

using namespace Rml;
using rml_test::RmlDocumentTest;

namespace {

// Many tests call this straight after changing a class, a state or a sheet, with no Update()
// between, so they also check that computed values are current whenever they are read.
Colourb colour(Element* e) { return e->GetComputedValues().color; }

// Stands in for the UI's colour parser: knows two theme names on top of hex.
class ThemeColourParser : public PropertyParser {
public:
    // The built-in parser is borrowed, not owned, and must outlive this object.
    explicit ThemeColourParser(PropertyParser* builtin) : builtin_(builtin) {}
    bool ParseValue(Property& p, const String& value, const ParameterMap& params) const override {
        String lower = value;
        // Lowering the case lets "PrimaryL" in a sheet match "primaryl" below. The cast matters
        // because std::tolower is undefined for negative values, which a plain char above 127 can
        // have.
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "text") return p = Property(Colourb(242, 242, 242, 255), Unit::COLOUR), true;
        if (lower == "primaryl") return p = Property(Colourb(167, 191, 241, 255), Unit::COLOUR), true;
        // Anything but the two names goes on with its case unchanged, so hex and rgb() forms work
        // as they do without this parser.
        return builtin_->ParseValue(p, value, params);
    }

private:
    PropertyParser* builtin_;
};

// Puts the theme parser in place for the length of a scope. Parsers are registered globally, so
// the destructor must put the old one back, or later tests would know the theme names and be left
// with a pointer to a dead object. Registration keeps the address of theme, so an instance must
// stay where it was made.
struct ThemeParserScope {
    ThemeParserScope() : old(StyleSheetSpecification::GetParser("color")), theme(old) {
        StyleSheetSpecification::RegisterParser("color", &theme);
    }
    ~ThemeParserScope() { StyleSheetSpecification::RegisterParser("color", old); }
    // Must be declared before theme: members are initialised in this order, and theme is built
    // from old.
    PropertyParser* old;
    ThemeColourParser theme;
};

} // namespace

TEST(RmlStyleSheetParse, BaseSheetParsesWithoutErrorWithThemeColours) {
    ThemeParserScope scope;
    StyleSheetContainer sheet;
    EXPECT_TRUE(sheet.LoadStyleSheetContainer(kBaseSheet, "ui base styles"));
    // Each parse error becomes a failure of its own, so a broken base sheet shows all of them in
    // one run.
    for (auto& e : sheet.GetErrors()) ADD_FAILURE() << e;
    // A lower bound only: it catches a parser that skips most of the sheet without reporting an
    // error, and leaves room for rules to be added.
    EXPECT_GT(sheet.GetNumRules(), 30u);
}

TEST(RmlStyleSheetParse, UnknownColourNameIsAnErrorWithoutTheThemeParser) {
    StyleSheetContainer sheet;
    // One bad declaration is enough to make loading return false, even though the rest of the
    // sheet is kept.
    EXPECT_FALSE(sheet.LoadStyleSheetContainer("p { color: PrimaryL; margin: 4px; }", "x.rcss"));
    ASSERT_EQ(sheet.GetErrors().size(), 1u);
    // The message must give the sheet's name and the line, counted from 1.
    EXPECT_NE(sheet.GetErrors()[0].find("x.rcss:1"), String::npos);
    // The good declaration of the rule is kept.
    EXPECT_EQ(sheet.GetNumRules(), 1u);
}

// Covers, in order: a rule never closed, a missing selector, an unknown property, a combinator
// with nothing after it, an unknown unit, a stray brace, an open attribute selector, and an
// unclosed rule after a complete media block. Each text gets a new container, so errors can't
// carry over from one to the next.
TEST(RmlStyleSheetParse, BadInputIsReportedNotFatal) {
    const char* cases[] = {"p { color: red",
                           "{ color: red; }",
                           "p { colour: red; }",
                           "p > { x }",
                           "p { width: 10qq; }",
                           "div  }",
                           "p[ { }",
                           "@media screen { p { color: red; } } q {"};
    for (const char* text : cases) {
        StyleSheetContainer sheet;
        EXPECT_FALSE(sheet.LoadStyleSheetContainer(text, "bad")) << text;
    }
}

TEST(RmlStyleSheetParse, ShorthandsExpand) {
    PropertyDictionary d;
    // Four values go clockwise from the top. Each has a different unit, so a swapped side would
    // show, and the units are stored as written: nothing is resolved to pixels at this stage.
    ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(d, "margin", "1px 2dp 3% auto"));
    EXPECT_EQ(d.GetProperty(PropertyId::MarginTop)->unit, Unit::PX);
    EXPECT_EQ(d.GetProperty(PropertyId::MarginRight)->unit, Unit::DP);
    EXPECT_EQ(d.GetProperty(PropertyId::MarginBottom)->unit, Unit::PERCENT);
    EXPECT_EQ(d.GetProperty(PropertyId::MarginLeft)->unit, Unit::KEYWORD);

    PropertyDictionary f;
    // A single number sets the grow factor; shrink then becomes 1 and the basis 0, not auto.
    ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(f, "flex", "0"));
    EXPECT_EQ(f.GetProperty(PropertyId::FlexGrow)->Get<float>(), 0.f);
    EXPECT_EQ(f.GetProperty(PropertyId::FlexShrink)->Get<float>(), 1.f);
    EXPECT_EQ(f.GetProperty(PropertyId::FlexBasis)->Get<float>(), 0.f);

    PropertyDictionary b;
    // One declaration fills width and colour on all four sides. The checks look at the width on
    // one side and the colour on another.
    ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(b, "border", "2px #ff0000"));
    EXPECT_EQ(b.GetProperty(PropertyId::BorderLeftWidth)->Get<float>(), 2.f);
    EXPECT_EQ(b.GetProperty(PropertyId::BorderBottomColor)->Get<Colourb>(), Colourb(255, 0, 0));

    PropertyDictionary t;
    ASSERT_TRUE(StyleSheetSpecification::ParsePropertyDeclaration(t, "transform", "translate(0, -50%) rotate(45deg)"));
    auto tr = t.GetProperty(PropertyId::Transform)->Get<TransformPtr>();
    ASSERT_TRUE(tr);
    // The primitives keep their written order, and the count is asserted because the next line
    // takes the first by index. std::get throws if that one isn't a Translate2D.
    ASSERT_EQ(tr->GetPrimitives().size(), 2u);
    auto& tl = std::get<Transforms::Translate2D>(tr->GetPrimitives()[0]);
    // The percentage stays one, as it depends on the size of the box, which parsing doesn't know.
    EXPECT_EQ(tl.values[1].unit, Unit::PERCENT);
    EXPECT_EQ(tl.values[1].number, -50.f);
}

// In the short form each hex digit is doubled: f80 becomes ff, 88, 00, which is 255, 136, 0. A
// fourth pair is the alpha, 80 in hex being 128. In rgba() the alpha is a fraction: 0.5 * 255 is
// 127.5, cut down to 127. The refused forms have a bad digit, a missing component and an unknown
// name.
TEST(RmlStyleSheetParse, BuiltInColourForms) {
    struct Case {
        const char* text;
        bool ok;
        Colourb c;
    } cases[] = {
        {"#f80", true, {255, 136, 0, 255}},
        {"#ff880080", true, {255, 136, 0, 128}},
        {"rgb(1, 2, 3)", true, {1, 2, 3, 255}},
        {"rgba(255, 0, 0, 0.5)", true, {255, 0, 0, 127}},
        {"#fg0", false, {}},
        {"rgb(1, 2)", false, {}},
        {"notacolour", false, {}},
    };
    for (auto& c : cases) {
        PropertyDictionary d;
        bool ok = StyleSheetSpecification::ParsePropertyDeclaration(d, "color", c.text);
        EXPECT_EQ(ok, c.ok) << c.text;
        // After a failed parse the dictionary may hold no colour at all, so it is read only on
        // success.
        if (ok) {
            EXPECT_EQ(d.GetProperty(PropertyId::Color)->Get<Colourb>(), c.c) << c.text;
        }
    }
}

TEST_F(RmlDocumentTest, SpecificityOrdersRulesAndLaterRulesWinTies) {
    // The rules run from most to least specific, so order alone would give the wrong answer: the
    // element with id x matches the first five, and the last of those would make it #222222.
    set_sheet(R"(
        #x { color: #0000ff; }
        div.a.b { color: #00ff00; }
        div.a { color: #ff0000; }
        div { color: #111111; }
        * { color: #222222; }
        .c { color: #333333; }
        .d { color: #444444; }
    )");
    Element* byid = add(document, "div", "x", "a b");
    Element* twoclasses = add(document, "div", "", "a b");
    Element* oneclass = add(document, "div", "", "a");
    Element* tag = add(document, "div");
    // The attribute names d before c while the sheet has .d after .c. The expected #444444 shows
    // that the place in the sheet settles the tie, not the order of the classes.
    Element* tie = add(document, "span", "", "d c");
    EXPECT_EQ(colour(byid), Colourb(0, 0, 255));
    EXPECT_EQ(colour(twoclasses), Colourb(0, 255, 0));
    EXPECT_EQ(colour(oneclass), Colourb(255, 0, 0));
    EXPECT_EQ(colour(tag), Colourb(0x11, 0x11, 0x11));
    EXPECT_EQ(colour(tie), Colourb(0x44, 0x44, 0x44));
}

TEST_F(RmlDocumentTest, SelectorsCombinatorsAttributesAndNot) {
    // The two rules with combinators are equally specific, so each p must match just one of them
    // for its width to tell which. Both attribute rules match data-x="on", and there the later one
    // wins.
    set_sheet(R"(
        p { width: 1px; }
        div > p { width: 2px; }
        section p { width: 3px; }
        p[data-x] { height: 1px; }
        p[data-x="on"] { height: 2px; }
        p:not(.off) { min-width: 5px; }
    )");
    Element* div = add(document, "div");
    Element* child = add(div, "p");
    Element* section = add(document, "section");
    // The span between section and p shows that the descendant combinator reaches past the direct
    // parent. The class "off" keeps the :not() rule away, so min-width stays 0.
    Element* inner = add(add(section, "span"), "p", "", "off");
    inner->SetAttribute("data-x", String("on"));
    child->SetAttribute("data-x", String("maybe"));
    context->Update();
    EXPECT_EQ(child->GetComputedValues().width.value, 2.f);
    EXPECT_EQ(inner->GetComputedValues().width.value, 3.f);
    EXPECT_EQ(child->GetComputedValues().height.value, 1.f);
    EXPECT_EQ(inner->GetComputedValues().height.value, 2.f);
    EXPECT_EQ(child->GetComputedValues().min_width.value, 5.f);
    EXPECT_EQ(inner->GetComputedValues().min_width.value, 0.f);
}

TEST_F(RmlDocumentTest, PseudoClassesFollowStateChanges) {
    set_sheet(R"(
        button { color: #010101; }
        button:hover { color: #020202; }
        button:focus { color: #030303; }
        button:hover:not(:active) { background-color: #0000ff; }
        .panel:hover button { width: 9px; }
        option:checked { color: #040404; }
    )");
    Element* panel = add(document, "div", "", "panel");
    Element* button = add(panel, "button");
    EXPECT_EQ(colour(button), Colourb(1, 1, 1));
    button->SetPseudoClass("hover", true);
    EXPECT_EQ(colour(button), Colourb(2, 2, 2));
    EXPECT_EQ(button->GetComputedValues().background_color, Colourb(0, 0, 255));
    button->SetPseudoClass("active", true);
    // Setting active makes :not(:active) fail, and the background returns to transparent although
    // hover is still set.
    EXPECT_EQ(button->GetComputedValues().background_color, Colourb(0, 0, 0, 0));
    ASSERT_TRUE(button->Focus());
    EXPECT_TRUE(button->IsPseudoClassSet("focus"));
    // Hover and focus now both apply with equal specificity, so the later focus rule gives the
    // colour.
    EXPECT_EQ(colour(button), Colourb(3, 3, 3));
    // An ancestor's state restyles its descendants.
    EXPECT_EQ(button->GetComputedValues().width.type, LengthPercentageAuto::Auto);
    panel->SetPseudoClass("hover", true);
    // Only the panel's state changed here, not the button's own.
    EXPECT_EQ(button->GetComputedValues().width.value, 9.f);
}

TEST_F(RmlDocumentTest, InheritanceAndRelativeUnits) {
    context->SetDensityIndependentPixelRatio(2.f);
    set_sheet(R"(
        body { color: #0a0b0c; font-size: 10dp; background-color: #ff0000; line-height: 1.5; }
        .big { font-size: 2em; }
        .box { width: 3em; padding-left: 4dp; margin-top: 50%; }
    )");
    Element* outer = add(document, "div", "", "big");
    Element* inner = add(outer, "span", "", "box");
    EXPECT_EQ(colour(inner), Colourb(10, 11, 12));
    EXPECT_EQ(inner->GetComputedValues().background_color.alpha, 0) << "background does not inherit";
    // At ratio 2 the body's 10dp is 20 pixels, and 2em of that is 40. The span inherits the
    // computed 40; inheriting "2em" instead would double it again to 80.
    EXPECT_FLOAT_EQ(outer->GetComputedValues().font_size, 40.f);
    EXPECT_FLOAT_EQ(inner->GetComputedValues().font_size, 40.f);
    // An em in width counts the element's own font size: 3 * 40 is 120. The 4dp padding is 4 * 2,
    // and the 50% margin stays a percentage until layout.
    EXPECT_FLOAT_EQ(inner->GetComputedValues().width.value, 120.f);
    EXPECT_FLOAT_EQ(inner->GetComputedValues().padding[LEFT].value, 8.f);
    EXPECT_EQ(inner->GetComputedValues().margin[TOP].type, LengthPercentageAuto::Percentage);
    // A unitless line height is inherited as a factor of each element's own size.
    EXPECT_FLOAT_EQ(document->GetComputedValues().line_height, 30.f);
    // 1.5 * 40 is 60. Had the body's result been inherited instead of the factor, this would be
    // 30.
    EXPECT_FLOAT_EQ(inner->GetComputedValues().line_height, 60.f);
}

// Border widths are whole pixels, as RmlUi computes them: above nothing a border is at
// least one pixel, and otherwise rounds to the nearest. A 1.1 dp underline at 720 of 1080
// lines (0.73 px) is then one pixel high wherever the layout puts it.
TEST_F(RmlDocumentTest, BorderWidthsAreWholePixels) {
    // The ratio is two thirds, so 4.2dp is 2.8 pixels and rounds to 3, while 1.1dp is 0.73 and
    // rounds to 1. The 2.5px case fixes the direction of a half: up, to 3.
    context->SetDensityIndependentPixelRatio(720.f / 1080.f);
    const std::pair<const char*, float> cases[] = {{"0dp", 0},   {"0.2px", 1}, {"1.1dp", 1}, {"1px", 1},
                                                   {"1.4px", 1}, {"1.6px", 2}, {"2.5px", 3}, {"4.2dp", 3}};
    for (auto [width, pixels] : cases) {
        Element* e = add(document, "div");
        e->SetProperty("border-bottom-width", width);
        context->Update();
        EXPECT_FLOAT_EQ(e->GetComputedValues().border_width[BOTTOM], pixels) << width;
        // The laid-out box must agree with the computed value, or drawing and layout would use
        // different widths.
        EXPECT_FLOAT_EQ(e->GetBox().GetEdge(BoxArea::Border, BOTTOM), pixels) << width;
    }
}

TEST_F(RmlDocumentTest, LocalPropertiesWinAndCanBeRemoved) {
    set_sheet("#a { color: #ff0000; width: 10px; } #a.x { width: 20px; }");
    Element* a = add(document, "div", "a");
    EXPECT_EQ(a->GetLocalProperty(PropertyId::Color), nullptr);
    ASSERT_TRUE(a->SetProperty(PropertyId::Color, Property(Colourb(0, 255, 0), Unit::COLOUR)));
    ASSERT_NE(a->GetLocalProperty(PropertyId::Color), nullptr);
    EXPECT_EQ(colour(a), Colourb(0, 255, 0));
    EXPECT_TRUE(a->SetProperty("width", "33px"));
    // The class brings in a more specific rule for width, 20px, but the local 33px still wins. The
    // 20 shows only once the local value is removed below.
    a->SetClass("x", true);
    EXPECT_EQ(a->GetComputedValues().width.value, 33.f);
    a->RemoveProperty(PropertyId::Color);
    a->RemoveProperty("width");
    EXPECT_EQ(colour(a), Colourb(255, 0, 0));
    EXPECT_EQ(a->GetComputedValues().width.value, 20.f);
    // A value that doesn't parse is refused, and the sheet's width must stay in force, as the
    // source check below needs a property that came from a sheet.
    EXPECT_FALSE(a->SetProperty("width", "wide"));
    // The cascaded property remembers where it came from.
    const Property* w = a->GetProperty(PropertyId::Width);
    ASSERT_TRUE(w && w->source);
    EXPECT_EQ(w->source->url, "test.rcss");
}

TEST_F(RmlDocumentTest, MergeAndCombineOrderContainers) {
    StyleSheetContainer first, second;
    ASSERT_TRUE(first.LoadStyleSheetContainer("p { color: #010101; width: 1px; }"));
    ASSERT_TRUE(second.LoadStyleSheetContainer("p { color: #020202; }"));
    // Combining gives a new container and leaves first with its one rule, while merging, further
    // down, adds to first in place.
    auto combined = first.CombineStyleSheetContainer(second);
    EXPECT_EQ(first.GetNumRules(), 1u);
    document->SetStyleSheetContainer(combined);
    Element* p = add(document, "p");
    // Both rules have the same specificity, so the second container counts as later and gives the
    // colour. It sets no width, so that still comes from the first.
    EXPECT_EQ(colour(p), Colourb(2, 2, 2));
    EXPECT_EQ(p->GetComputedValues().width.value, 1.f);
    first.MergeStyleSheetContainer(second);
    EXPECT_EQ(first.GetNumRules(), 2u);
}

TEST_F(RmlDocumentTest, EngineDefaultsGiveBoldAndBlockTags) {
    Element* b = add(document, "b");
    Element* div = add(document, "div");
    Element* span = add(document, "span");
    EXPECT_EQ(b->GetComputedValues().font_weight, 700);
    EXPECT_EQ(div->GetComputedValues().display, Style::Display::Block);
    EXPECT_EQ(span->GetComputedValues().display, Style::Display::Inline);
    // Any document rule beats the defaults, whatever its specificity.
    set_sheet("* { font-weight: 400; }");
    // The universal selector has the lowest specificity there is, yet it beats the default for b.
    // The elements existed before the sheet was set, so this also shows that they are styled
    // again.
    EXPECT_EQ(b->GetComputedValues().font_weight, 400);
}

TEST_F(RmlDocumentTest, OnlyChangesThatMoveBoxesAskForLayout) {
    set_sheet(".a:hover { background-color: #ff0000; opacity: 0.5; } .b:hover { width: 10px; }");
    Element* a = add(document, "div", "", "a");
    Element* b = add(document, "div", "", "b");
    // Building the elements leaves layout to do; this update clears it, so that the flag checked
    // below can only come from the state changes.
    context->Update();
    EXPECT_FALSE(context->IsLayoutDirty());
    a->SetPseudoClass("hover", true);
    // The colour is read before the layout flag on purpose: reading brings the new style into
    // effect, and the flag would prove nothing while the change was still pending.
    EXPECT_EQ(a->GetComputedValues().background_color, Colourb(255, 0, 0));
    EXPECT_FALSE(context->IsLayoutDirty());
    b->SetPseudoClass("hover", true);
    EXPECT_EQ(b->GetComputedValues().width.value, 10.f);
    EXPECT_TRUE(context->IsLayoutDirty());
}

namespace {
// Keeps warnings only, so other log messages can't upset the counts in the tests.
class LogRecorder : public SystemInterface {
public:
    bool LogMessage(Log::Type type, const String& message) override {
        if (type == Log::LT_WARNING) warnings.push_back(message);
        return true;
    }
    std::vector<String> warnings;
};
} // namespace

TEST_F(RmlDocumentTest, SiblingCombinatorsAndPlacesAmongChildren) {
    // The last rule pairs a selector that can't match an element with one that can; the second
    // must still apply when the first is of no use.
    set_sheet(R"(
        div { width: 1px; }
        .a + div { width: 2px; }
        .a ~ div { height: 3px; }
        div:first-child { min-width: 4px; }
        div:last-child { max-width: 5px; }
        div:nth-child(odd) { padding-left: 6px; }
        div:nth-child(3n) { padding-right: 7px; }
        div:nth-child(-n+2) { margin-left: 8px; }
        div:hover::before, div:nth-child(2) { margin-right: 9px; }
    )");
    // Text between the elements does not count as a child.
    std::vector<Element*> d;
    // The class "a" goes to the second div. "+" then matches only the third, and "~" the third to
    // the sixth. The text node after the last div must not stop it from being the last child.
    for (int i = 0; i < 6; ++i) {
        d.push_back(add(document, "div", "", i == 1 ? "a" : ""));
        document->AppendChild(document->CreateTextNode(" "));
    }
    context->Update();
    // Auto, none and percentages all count as 0 here, so one table of floats can also say "not
    // set".
    auto px = [](const LengthPercentageAuto& v) { return v.type == LengthPercentageAuto::Length ? v.value : 0.f; };
    // Per child: width, height, min-width, max-width (0: none), padding-left, padding-right, margin-left, margin-right.
    const float expected[6][8] = {
        {1, 0, 4, 0, 6, 0, 8, 0}, {1, 0, 0, 0, 0, 0, 8, 9}, {2, 3, 0, 0, 6, 7, 0, 0},
        {1, 3, 0, 0, 0, 0, 0, 0}, {1, 3, 0, 0, 6, 0, 0, 0}, {1, 3, 0, 5, 0, 7, 0, 0},
    };
    // The third child, for example, has width 2 and height 3 from the sibling rules, padding-left
    // 6 because 3 is odd, and padding-right 7 because 3 is a multiple of 3. Its place is past 2,
    // so "-n+2" gives it no margin.
    for (int i = 0; i < 6; ++i) {
        const ComputedValues& cv = d[size_t(i)]->GetComputedValues();
        const float got[8] = {px(cv.width),      px(cv.height),     px(cv.min_width), px(cv.max_width),
                              px(cv.padding[3]), px(cv.padding[1]), px(cv.margin[3]), px(cv.margin[1])};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], expected[i][k]) << "child " << i << " value " << k;
    }
    // Removing the first child moves the places of the rest.
    document->RemoveChild(d[0]);
    context->Update();
    // The old second child is now the first, and the old third is now the second, so each picks up
    // a rule that it didn't match before.
    EXPECT_EQ(px(d[1]->GetComputedValues().min_width), 4.f);
    EXPECT_EQ(px(d[2]->GetComputedValues().margin[1]), 9.f);
}

TEST_F(RmlDocumentTest, ImportantWinsAndUnsupportedSelectorsAreReported) {
    LogRecorder log;
    SetSystemInterface(&log);
    set_sheet(R"(
        #x { width: 10px; height: 10px; }
        div { width: 20px !important; color: #ff0000 !important; }
        div::after, div:visited { width: 30px; }
    )");
    // The recorder is a local object, so it must be detached before the test ends. Detaching it
    // right after the sheet is parsed also limits the count to warnings from parsing.
    SetSystemInterface(nullptr);
    Element* e = add(document, "div", "x");
    e->SetProperty("color", "#00ff00");
    context->Update();
    EXPECT_EQ(e->GetComputedValues().width.value, 20.f) << "over a more specific rule";
    EXPECT_EQ(e->GetComputedValues().height.value, 10.f);
    EXPECT_EQ(e->GetComputedValues().color, Colourb(255, 0, 0)) << "over the element's own property";
    // One warning for the whole list: "::after" is reported, while ":visited" is merely a state
    // that no element here has. The assertion also guards the index in the next line.
    ASSERT_EQ(log.warnings.size(), 1u);
    EXPECT_NE(log.warnings[0].find("::after"), String::npos) << log.warnings[0];

    // The one-colon form, as in the UI's base sheet: a pseudo-class no element
    // has, so the rule never applies, and nothing is said (as RmlUi says nothing).
    log.warnings.clear();
    SetSystemInterface(&log);
    set_sheet("div:before, div:after { width: 40px; } #x { width: 10px; }");
    SetSystemInterface(nullptr);
    context->Update();
    // The text after << is evaluated only when the check fails, and then the list has a first
    // entry.
    EXPECT_TRUE(log.warnings.empty()) << log.warnings[0];
    // The new sheet replaces the earlier one together with its !important width, so the id rule
    // applies again.
    EXPECT_EQ(e->GetComputedValues().width.value, 10.f);
}

TEST_F(RmlDocumentTest, FontFamilyListsAreTriedInOrder) {
    rml_test::load_test_fonts();
    // Measures the same words under a given family list and removes the paragraph again, so each
    // call starts from the same document and the widths can be compared exactly.
    auto width_with = [&](const std::string& family) {
        // Shrink-to-fit: the box is as wide as its text.
        set_sheet("body { font-size: 20px; } p { display: inline-block; font-family: " + family + "; }");
        Element* p = add(document, "p");
        p->SetInnerRML("Wide words");
        context->Update();
        float w = p->GetBox().GetSize().x;
        document->RemoveChild(p);
        return w;
    };
    float dejavu = width_with("DejaVu Sans");
    // Without this lower bound the equalities below would also hold if no font had loaded and
    // every width were 0.
    ASSERT_GT(dejavu, 50.f);
    // Unknown names, quoted or not, are passed over until a registered one is found. The next line
    // has the known family first and in quotes.
    EXPECT_EQ(width_with("Nowhere, 'Also Missing', DejaVu Sans"), dejavu);
    EXPECT_EQ(width_with("\"DejaVu Sans\", Nowhere"), dejavu);
    EXPECT_EQ(width_with("Nowhere"), 0.f) << "no registered family in the list: no font";
}
