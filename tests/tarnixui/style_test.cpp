/*
 * Checks how Style setters become engine properties, and how the theme table, the colour parser,
 * the base style sheet and the program's name and id behave. Most tests call the functions
 * directly; the last two go through a UI context, which is shown and updated before computed
 * values are read. The theme colours, the typography and the parser's names are shared by the
 * process, so a test that changes them puts the old values back. The parser is installed again
 * after a theme change, and the base sheet is built once, so its typography must be in place
 * before the first request.
 */
#include "test_support/ui_fixture.h"

#include <tarnixui/color_parser.h>
#include <tarnixui/style.h>
#include <tarnixui/theme.h>

#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tarnixui;
using Rml::PropertyId;

// Gives -100 for a property that was never set and -99 for one whose value is not a number, so the
// two failures cannot be taken for a real keyword.
int keyword(const Style& s, PropertyId id) {
    auto it = s.get_properties().find(id);
    return it == s.get_properties().end() ? -100 : it->second.value.Get<int>(-99);
}

TEST(StyleTest, DisplaySavedForShowAndHideTwiceKeepsTheFirstSave) {
    Style s;
    EXPECT_EQ(s.get_display(), 1u);
    // Nothing has been hidden yet, so there is no saved display to bring back, and show() sets
    // Block.
    s.show();
    EXPECT_EQ(keyword(s, PropertyId::Display), int(Rml::Style::Display::Block));
    s.set_display(5);
    s.hide();
    EXPECT_EQ(keyword(s, PropertyId::Display), 0);
    // The second hide() finds the element already hidden. If it saved that state, the show() after
    // it would bring back 0 in place of Flex.
    s.hide();
    s.show();
    EXPECT_EQ(keyword(s, PropertyId::Display), int(Rml::Style::Display::Flex));
    // 20 is outside the known displays and gives Block, which then goes through hide() and show()
    // like any other.
    s.set_display(20);
    EXPECT_EQ(keyword(s, PropertyId::Display), int(Rml::Style::Display::Block));
    s.hide();
    s.show();
    EXPECT_EQ(keyword(s, PropertyId::Display), int(Rml::Style::Display::Block));
}

TEST(StyleTest, KeywordSettersMapOrIgnoreOutOfRangeArguments) {
    Style s;
    // An argument past the end falls back to FlexStart here, unlike the setters further down,
    // which ignore such a value.
    s.set_justify_content(6);
    EXPECT_EQ(keyword(s, PropertyId::JustifyContent), int(Rml::Style::JustifyContent::FlexStart));
    s.set_justify_content(5);
    EXPECT_EQ(keyword(s, PropertyId::JustifyContent), int(Rml::Style::JustifyContent::SpaceEvenly));
    // The arguments do not follow the engine's order, in which RowReverse comes before Column:
    // here 1 is Column and 2 is RowReverse. Passing the number straight through would swap them.
    s.set_flex_direction(2);
    EXPECT_EQ(keyword(s, PropertyId::FlexDirection), int(Rml::Style::FlexDirection::RowReverse));
    s.set_flex_direction(1);
    EXPECT_EQ(keyword(s, PropertyId::FlexDirection), int(Rml::Style::FlexDirection::Column));
    // These arguments change nothing.
    s.set_flex_direction(4);
    s.set_cursor(2);
    s.set_position(2);
    s.set_font_style(2);
    s.set_pointer_events(2);
    EXPECT_EQ(keyword(s, PropertyId::FlexDirection), int(Rml::Style::FlexDirection::Column));
    // A count of 0 means that the ignored call did not even create the property, so the element
    // keeps whatever it inherits or has by default.
    EXPECT_EQ(s.get_properties().count(PropertyId::Cursor), 0u);
    EXPECT_EQ(s.get_properties().count(PropertyId::Position), 0u);
    EXPECT_EQ(s.get_properties().count(PropertyId::FontStyle), 0u);
    EXPECT_EQ(s.get_properties().count(PropertyId::PointerEvents), 0u);
    // A valid argument does set the property, so the 0 counted above came from the argument and
    // not from a setter without effect.
    s.set_position(0);
    EXPECT_EQ(keyword(s, PropertyId::Position), int(Rml::Style::Position::Absolute));
}

TEST(StyleTest, FlexLeavesBasisAutoAfterAnEarlierLength) {
    Style s;
    s.set_flex_basis(50, Unit::Percent);
    // Grow and shrink alone must also reset the basis. If the 50 percent stayed, the element would
    // start from that length instead of its automatic size. Keyword 0 is auto.
    s.set_flex(1, 1);
    const Rml::Property& basis = s.get_properties().at(PropertyId::FlexBasis);
    EXPECT_EQ(basis.unit, Rml::Unit::KEYWORD);
    EXPECT_EQ(basis.value.Get<int>(-1), 0);
    s.set_width(12.5f, Unit::Dp);
    EXPECT_EQ(s.get_properties().at(PropertyId::Width).unit, Rml::Unit::DP);
    EXPECT_FLOAT_EQ(s.get_properties().at(PropertyId::Width).value.Get<float>(0), 12.5f);
}

TEST(StyleTest, TransformsReplaceTheirKindAndKeepFirstUseOrder) {
    Style s;
    s.set_rotation(90);
    s.set_translate_2D(10, 0, Unit::Px);
    // The second rotation takes the place of the first, at position 0, and is not added at the
    // end. The order matters because turning and then moving ends elsewhere than moving and then
    // turning.
    s.set_rotation(45);
    Rml::TransformPtr t = s.get_transform();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->GetPrimitives().size(), 2u);
    const auto* rotate = std::get_if<Rml::Transforms::Rotate2D>(&t->GetPrimitives()[0]);
    const auto* translate = std::get_if<Rml::Transforms::Translate2D>(&t->GetPrimitives()[1]);
    // Both kinds are checked before either pointer is used, since get_if gives null when the
    // primitive is of another kind.
    ASSERT_TRUE(rotate && translate);
    EXPECT_FLOAT_EQ(rotate->value.number, 45);
    EXPECT_FLOAT_EQ(translate->values[0].number, 10);
    EXPECT_EQ(translate->values[0].unit, Rml::Unit::PX);
}

TEST(StyleTest, ThemeColourAlphaIsReplacedUnlessMinusOne) {
    Style s;
    s.set_background_theme_color(theme::White, 128);
    EXPECT_EQ(s.get_properties().at(PropertyId::BackgroundColor).value.Get<Rml::Colourb>(),
              Rml::Colourb(255, 255, 255, 128));
    s.set_background_theme_color(theme::White);
    EXPECT_EQ(s.get_properties().at(PropertyId::BackgroundColor).value.Get<Rml::Colourb>(),
              Rml::Colourb(255, 255, 255, 255));
    // 0x140 is 320; its low 8 bits are 0x40, so the border gets alpha 64.
    s.set_border_theme_color(theme::Primary, 0x140); // low 8 bits
    EXPECT_EQ(s.get_properties().at(PropertyId::BorderLeftColor).value.Get<Rml::Colourb>(),
              Rml::Colourb(29, 93, 226, 0x40));
}

// The defaults, worked out from the table: families repeat their base colour
// at 13, 51, 77, 128 and 204.
TEST(ThemeTest, DefaultColoursAndNames) {
    // The alphas are percentages of 255 rounded to the nearest whole number: 30 percent is 76.5
    // and becomes 77, and 5 percent is 12.75 and becomes 13.
    struct Case {
        int index;
        const char* name;
        Color color;
    } cases[] = {
        {0, "Background1", {2, 7, 18, 255}},     {7, "Text", {242, 242, 242, 255}},
        {13, "TextA30", {242, 242, 242, 77}},    {17, "PrimaryL", {167, 191, 241, 255}},
        {23, "PrimaryA80", {29, 93, 226, 204}},  {34, "WarningD", {197, 163, 2, 255}},
        {46, "DangerA50", {255, 53, 31, 128}},   {51, "SuccessA5", {40, 238, 32, 13}},
        {64, "Transparent", {0, 0, 0, 0}},       {65, "A", {51, 51, 255, 255}},
        {72, "AA80", {51, 51, 255, 204}},        {76, "WhiteA30", {255, 255, 255, 77}},
        {81, "BW25", {64, 64, 64, 255}},         {85, "Player1", {0, 185, 253, 255}},
        {92, "Player8", {255, 186, 118, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(get_theme_color_name(c.index), c.name) << c.index;
        EXPECT_EQ(*get_theme_color(c.index), c.color) << c.name;
    }
}

TEST(ColorParserTest, HexFunctionAndNameForms) {
    // Theme names are looked up in what this call sets up, so it comes before the first parse.
    install_color_parser();
    // Short hex forms double each digit: "#f80" is ff, 88, 00, and a fourth digit is the alpha.
    // Numbers are clamped, so 300 becomes 255 and -5 becomes 0. An alpha of 0.5 is 127.5 and is
    // cut to 127, not rounded as in the theme table. rgb takes exactly three parts and rgba four.
    // Function names mind upper and lower case, theme names do not.
    struct Case {
        const char* text;
        std::optional<Color> expected;
    } cases[] = {
        {"#f80", Color{255, 136, 0, 255}},
        {"#f808", Color{255, 136, 0, 136}},
        {"#ff880080", Color{255, 136, 0, 128}},
        {"#ff88", Color{255, 255, 136, 136}},
        {"#fg0", std::nullopt},
        {"#ff88000", std::nullopt},
        {"rgb(255, 0, 0)", Color{255, 0, 0, 255}},
        {"rgba(255, 0, 0, 0.5)", Color{255, 0, 0, 127}},
        {"rgba(100%, 0%, 0%, 50%)", Color{255, 0, 0, 127}},
        {"rgb(300, -5, 0)", Color{255, 0, 0, 255}},
        {"rgb(1, 2)", std::nullopt},
        {"rgba(1, 2, 3)", std::nullopt},
        {"Rgb(1, 2, 3)", std::nullopt},
        {"PrimaryL", Color{167, 191, 241, 255}},
        {"primaryl", Color{167, 191, 241, 255}},
        {"PRIMARYL", Color{167, 191, 241, 255}},
        {"", std::nullopt},
        // Malformed function forms are rejected, never thrown out of the parse.
        {"rgb(a, b, c)", std::nullopt},
        {"rgb(1e999, 0, 0)", std::nullopt},
        {"rgb(99999999999999999999, 0, 0)", std::nullopt},
        {"rgba(1, 2, 3, x%)", std::nullopt},
        {"rgb(", std::nullopt},
        {"rgb(,,)", std::nullopt},
        {"rgb(12px, 0, 0)", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<Color> got = parse_color_value(c.text);
        // Whether a colour came back is settled first, so that an unexpected result ends the test
        // before an empty expectation is dereferenced.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.text;
        }
    }
}

TEST(ColorParserTest, ThemeNamesReplaceTheFixedOnes) {
    Color saved = *get_theme_color(theme::White);
    set_theme_color(theme::White, {250, 251, 252, 255});
    // Installing again picks up the changed theme colour. "white" now follows the theme's White,
    // while "orange" keeps its fixed value.
    install_color_parser();
    EXPECT_EQ(parse_color_value("white"), (Color{250, 251, 252, 255}));
    EXPECT_EQ(parse_color_value("transparent"), (Color{0, 0, 0, 0}));
    EXPECT_EQ(parse_color_value("orange"), (Color{255, 165, 0, 255}));
    set_theme_color(theme::White, saved);
    // Putting the colour back is not enough, because the parser would keep the changed white for
    // the tests that follow.
    install_color_parser();
}

TEST(BaseSheetTest, BodyRuleTruncatesRowSevenAndFixedRulesFollow) {
    Typography saved = *get_typography(7);
    // Each size has a fraction so that cutting and rounding give different results: 20.9 becomes
    // 20dp, 21.5 becomes 21dp and 0.7 becomes 0dp. The last two values come out as the weight 400
    // and italic.
    set_typography(7, {20.9f, 21.5f, 0.7f, 400, 1});
    register_primary_font("Inter-Regular.otf", "Inter");
    const std::string& text = get_base_style_sheet();
    // The row can go back at once: the text is already built and does not change with it.
    set_typography(7, saved);
    EXPECT_EQ(text.substr(0, text.find("}\n") + 2), "body {\n"
                                                     "  width: 100%;\n"
                                                     "  height: 100%;\n"
                                                     "  color: Text;\n"
                                                     "  font-size: 20dp;\n"
                                                     "  letter-spacing: 0dp;\n"
                                                     "  line-height: 21dp;\n"
                                                     "  font-style: italic;\n"
                                                     "  font-weight: 400;\n"
                                                     "  font-family: \"Inter\";\n"
                                                     "}\n");
    // This position is the second of the two newlines after the body rule, so the 1523 characters
    // counted below include that newline.
    std::size_t fixed = text.find("}\n") + 3;
    EXPECT_EQ(text.substr(fixed - 1, 3), "\n\n*") << "two empty lines end the body rule";
    EXPECT_EQ(text.size() - fixed, 1523u);
    // Comparing addresses shows that the second call returns the same string object, not an equal
    // copy.
    EXPECT_EQ(&get_base_style_sheet(), &text) << "built once";
}

TEST(ProgramConfigTest, UnsetNameThrowsWithItsMessage) {
    // The exception is caught by hand so that its message can be compared. The test needs a
    // process in which the program name has not been set before.
    try {
        programconfig::get_program_name();
        FAIL() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Program name has not been set. Run tarnixui::programconfig::set_program_name(...) first.");
    }
    programconfig::set_program_id("korvane");
    EXPECT_EQ(programconfig::get_program_id(), "korvane");
}

// The parser installed in the engine: theme names in sheets and inline, and a
// mod's malformed rgb() that leaves the rest of the sheet standing.
class StyleSheetTest : public tarnixui_test::UiTest {};

TEST_F(StyleSheetTest, SheetsResolveThemeNamesAndSurviveMalformedColours) {
    ContextId ctx = create_context();
    Rml::ElementDocument* doc = ctx.get_document();
    auto sheet = std::make_shared<Rml::StyleSheetContainer>();
    // The malformed colour stands first in its rule, so the background after it shows that reading
    // goes on within the same rule, not just at the next one.
    sheet->LoadStyleSheetContainer("#a { color: Text; } #b { color: rgb(1, x, 3); background-color: WarningD; }",
                                   "mod.rcss");
    doc->SetStyleSheetContainer(sheet);
    ctx.open();
    Element* a = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", false);
    Element* b = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", false);
    // The ids go on the engine's elements, since those are what the selectors #a and #b are
    // matched against.
    a->get_rml_element()->SetId("a");
    b->get_rml_element()->SetId("b");
    ctx.close();
    show_context(ctx);
    // Computed values are worked out during the engine's update, so it has to run between showing
    // the context and reading them.
    tarnixui::get_rml_context()->Update();
    EXPECT_EQ(a->get_rml_element()->GetComputedValues().color, Rml::Colourb(242, 242, 242, 255));
    EXPECT_EQ(b->get_rml_element()->GetComputedValues().background_color, Rml::Colourb(197, 163, 2, 255));
    hide_context(ctx);
}

// The style sheet file over the base: no build ships one, so a missing file
// goes unsaid; one that is there but cannot be read is reported; either way the
// built-in base still styles every document; a readable one adds its rules.
TEST_F(StyleSheetTest, UnreadableSheetFileIsReportedAndTheBaseSheetStays) {
    // Each call makes a new document, so its values reflect the style sheet as loaded at that
    // moment. They are copied out before the context is hidden.
    auto body_of_new_context = [] {
        ContextId ctx = create_context();
        show_context(ctx);
        tarnixui::get_rml_context()->Update();
        Rml::ComputedValues values = ctx.get_document()->GetComputedValues();
        hide_context(ctx);
        return values;
    };
    // The folder stays in the build tree between runs. create_directories accepts one that exists,
    // and the sheet written below replaces its older copy.
    std::string folder = std::string(KVN_BUILD_ROOT) + "/style_test";
    std::filesystem::create_directories(folder);
    testing::internal::CaptureStderr();
    load_base_style_sheet(folder + "/missing.rcss");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::filesystem::create_directories(folder + "/folder.rcss"); // there, but no file to read
    testing::internal::CaptureStderr();
    load_base_style_sheet(folder + "/folder.rcss");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Couldn't read the style sheet " + folder + "/folder.rcss"), std::string::npos) << log;
    // Both failed loads are behind this point, so these values come from the built-in sheet alone.
    Rml::ComputedValues base = body_of_new_context();
    EXPECT_EQ(base.color, Rml::Colourb(242, 242, 242, 255)) << "body colour Text";
    EXPECT_FLOAT_EQ(base.font_size, 20) << "20dp at a pixel ratio of 1";
    EXPECT_EQ(base.font_weight, 400);

    // The temporary stream closes at the end of this statement, so the whole rule is on disk
    // before the next line loads it.
    std::ofstream(folder + "/tarnix.rcss") << "body { color: DangerL; }\n";
    load_base_style_sheet(folder + "/tarnix.rcss");
    Rml::ComputedValues merged = body_of_new_context();
    EXPECT_EQ(merged.color, Rml::Colourb(255, 149, 138, 255)) << "the file's rule wins";
    // The file sets nothing but the colour. A size of 20 shows that its body rule was merged into
    // the base's and did not replace it.
    EXPECT_FLOAT_EQ(merged.font_size, 20) << "the base's other rules stay";
}

} // namespace
