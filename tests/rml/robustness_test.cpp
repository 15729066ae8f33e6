// Random style sheets and inner markup: parsing, styling, layout and drawing never crash.
#include "fixture.h"

#include <Rml/SoftwareRenderInterface.h>

#include <cstdlib>
#include <random>

using namespace Rml;

namespace {

// Pieces that make near-valid text, with junk mixed in, so that both the good paths
// and every kind of error are hit.
const char* kSheetPieces[] = {
    "div",
    "p",
    "*",
    ".a",
    "#b",
    "[x]",
    "[x=\"1\"]",
    ":hover",
    ":not(.a)",
    ":not(",
    "::before",
    " > ",
    " ",
    ",",
    "{",
    "}",
    ";",
    ":",
    "color",
    "width",
    "margin",
    "flex",
    "border",
    "transform",
    "display",
    "font-size",
    "line-height",
    "gap",
    "overflow",
    "red",
    "#f80",
    "#ff88000",
    "rgb(1,2,3)",
    "rgba(1,2",
    "10px",
    "-5dp",
    "50%",
    "auto",
    "none",
    "flex",
    "1 1 0",
    "translate(1px, 2%)",
    "rotate(45deg)",
    "scale(2)",
    "\"str",
    "'",
    "/*",
    "*/",
    "@media x {",
    "!important",
    "1e39",
    "nan",
    "\n",
    "\t",
    "\\",
    "\xC3",
    "absolute",
    "inline-block",
    "wrap",
    "center",
    "space-between",
    "0",
    "999999999px",
    "block",
};

// Pieces are strung together with no balancing: the select piece stays open unless its closing
// piece happens to follow, and the attribute in <x y='z runs on until some later piece brings a
// quote. "\xE2\x82" is the first two bytes of a three-byte UTF-8 character, so the text after it
// starts in the middle of a sequence.
const char* kMarkupPieces[] = {
    "<div>",
    "</div>",
    "<p>",
    "</p>",
    "<b>",
    "</b>",
    "<i>",
    "<br/>",
    "<br />",
    "<span class=\"a\">",
    "</span>",
    "<input type=\"password\" value=\"x\">",
    "<select><option value=\"1\">one</option>",
    "</select>",
    "<img src=\"none.png\"/>",
    "<svg src=\"none.svg\"/>",
    "text ",
    "&amp;",
    "&lt;",
    "&#x1F600;",
    "&#0;",
    "&bogus;",
    "&",
    "<",
    ">",
    "<!--",
    "-->",
    "<div style=\"width: 50%; flex: 1\">",
    "<x y='z",
    "\"",
    "\xE2\x82",
    " ",
    "\n",
    "word",
    "<tarnix-color primary>",
    "</tarnix-color>",
    "<div style=\"display: flex; flex-wrap: wrap\">",
    "<p style=\"position: absolute; left: 10px\">",
};

// Joins up to max_pieces random pieces, or none, which gives an empty string. The table is taken
// by reference so that N comes from the array itself and a longer table needs no change here.
template <size_t N>
String random_text(std::mt19937& rng, const char* (&pieces)[N], int max_pieces) {
    // Both ends of these ranges are included, hence N - 1 as the last index.
    std::uniform_int_distribution<int> count(0, max_pieces), pick(0, int(N) - 1), raw(0, 255), coin(0, 9);
    String out;
    int n = count(rng);
    for (int i = 0; i < n; ++i) {
        // About one step in ten adds a single raw byte instead of a piece. It can be zero or break
        // a UTF-8 sequence, and String carries it like any other char.
        if (coin(rng) == 0)
            out += char(raw(rng));
        else
            out += pieces[pick(rng)];
    }
    return out;
}

} // namespace

namespace {
// Fallback faces make shaping add font instances while text is drawn.
void load_fallback_fonts() {
    // A static local is set once per process, so both tests can call this without registering the
    // faces twice. The second load stands before "&& ok" so that it runs even when the first one
    // failed.
    static bool loaded = [] {
        bool ok = LoadFontFace(std::string(rml_test::kFontDir) + "DejaVuSansMono.ttf", true);
        return LoadFontFace(std::string(rml_test::kFontDir) + "DejaVuSerif.ttf", true) && ok;
    }();
    ASSERT_TRUE(loaded);
}
} // namespace

// Each of the 50000 steps parses a sheet and sets the markup, but only every 50th applies the
// sheet, updates and sends input, and only every 1000th draws. A multiple of 1000 is also one of
// 50, so a draw inside the loop always comes after an update in the same step.
TEST(RmlRobustness, RandomSheetsAndMarkup) {
    Initialise();
    rml_test::load_test_fonts();
    load_fallback_fonts();
    SoftwareRenderInterface ri(64, 48);
    Context* context = CreateContext("fuzz", Vector2i(64, 48), ri.GetAdaptedInterface());
    ElementDocument* doc = context->CreateDocument();
    doc->Show();
    Element* host = doc->AppendChild(doc->CreateElement("div"));
    // RML_FUZZ_SEED picks another sequence for a longer hunt by hand.
    const char* seed_text = std::getenv("RML_FUZZ_SEED");
    // With the variable unset the seed is fixed, so a failing run can be repeated with the same
    // build. Text that is no number gives seed 0.
    std::mt19937 rng(seed_text ? unsigned(std::strtoul(seed_text, nullptr, 10)) : 20261215u);
    int sheets_ok = 0;
    constexpr int kTexts = 50000;
    for (int i = 0; i < kTexts; ++i) {
        auto sheet = std::make_shared<StyleSheetContainer>();
        sheets_ok += sheet->LoadStyleSheetContainer(random_text(rng, kSheetPieces, 24), "fuzz.rcss");
        // This runs every step, so elements that earlier input hovered or focused are replaced
        // while the context may still refer to them.
        host->SetInnerRML(random_text(rng, kMarkupPieces, 16));
        if (i % 50 == 0) {
            doc->SetStyleSheetContainer(sheet);
            context->Update();
            // And some input over whatever the markup built.
            std::uniform_int_distribution<int> kind(0, 6), coord(-5, 70), key(0, 140);
            for (int k = 0; k < 8; ++k) {
                switch (kind(rng)) {
                case 0: context->ProcessMouseMove(coord(rng), coord(rng), 0); break;
                case 1: context->ProcessMouseButtonDown(0, 0); break;
                case 2: context->ProcessMouseButtonUp(0, 0); break;
                // The remainder keeps the sign of the coordinate, so the wheel turns both ways: -5
                // % 3 is -2 and 70 % 3 is 1.
                case 3: context->ProcessMouseWheel(Vector2f(0, float(coord(rng) % 3)), 0); break;
                case 4: context->ProcessKeyDown(Input::KeyIdentifier(key(rng)), key(rng) % 16); break;
                case 5: context->ProcessTextInput(random_text(rng, kMarkupPieces, 2)); break;
                // Tab has a kind of its own, so it comes up far more often than one key among 141
                // would.
                default: context->ProcessKeyDown(Input::KI_TAB, 0); break;
                }
            }
        }
        if (i % 1000 == 0) context->Render();
    }
    context->Update();
    context->Render();
    // Some random sheets are valid, most are not; either way each one ended.
    EXPECT_GT(sheets_ok, 0);
    EXPECT_LT(sheets_ok, kTexts);
    RemoveContext("fuzz");
}

// A focused, empty text input drawn at a new pixel size each frame, as during a window
// resize: each frame's first shaping adds fallback instances beside the input's font.
TEST(RmlRobustness, FocusedInputsDrawnAcrossResizes) {
    Initialise();
    rml_test::load_test_fonts();
    load_fallback_fonts();
    SoftwareRenderInterface ri(320, 200);
    Context* context = CreateContext("resize", Vector2i(320, 200), ri.GetAdaptedInterface());
    ElementDocument* doc = context->CreateDocument();
    auto sheet = std::make_shared<StyleSheetContainer>();
    ASSERT_TRUE(sheet->LoadStyleSheetContainer(
        "body { font-family: DejaVu Sans; font-size: 10vh; } input { width: 90%; height: 1.5em; }", "resize.rcss"));
    doc->SetStyleSheetContainer(sheet);
    doc->Show();
    auto* empty = doc->AppendChild(doc->CreateElement("input"));
    auto* filled = doc->AppendChild(doc->CreateElement("input"));
    filled->SetAttribute("value", String("r\xC3\xA9sum\xC3\xA9 \xE2\x86\x92"));
    // A hundred frames, at heights 100 to 397. The 10vh font goes from 10 to 39.7 pixels and the
    // dp ratio from 0.625 to about 2.48, so no two frames share a size.
    for (int h = 100; h < 400; h += 3) {
        context->SetDimensions(Vector2i(320, h));
        context->SetDensityIndependentPixelRatio(float(h) / 160.f);
        // h / 3 goes up by one each frame (33, 34, 35 and so on), so the focus alternates,
        // starting with the empty input.
        ASSERT_TRUE((h / 3) % 2 ? empty->Focus() : filled->Focus());
        context->Update();
        context->Render();
    }
    RemoveContext("resize");
}
