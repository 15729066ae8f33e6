// Random style sheets and inner markup: parsing, styling, layout and drawing never crash.
#include "fixture.h"

#include <Rml/SoftwareRenderInterface.h>

#include <random>

using namespace Rml;

namespace {

// Pieces that make near-valid text, with junk mixed in, so that both the good paths
// and every kind of error are hit.
const char* kSheetPieces[] = {
    "div", "p", "*", ".a", "#b", "[x]", "[x=\"1\"]", ":hover", ":not(.a)", ":not(", "::before", " > ", " ", ",", "{", "}", ";", ":",
    "color", "width", "margin", "flex", "border", "transform", "display", "font-size", "line-height", "gap", "overflow",
    "red", "#f80", "#ff88000", "rgb(1,2,3)", "rgba(1,2", "10px", "-5dp", "50%", "auto", "none", "flex", "1 1 0", "translate(1px, 2%)",
    "rotate(45deg)", "scale(2)", "\"str", "'", "/*", "*/", "@media x {", "!important", "1e39", "nan", "\n", "\t", "\\", "\xC3",
    "absolute", "inline-block", "wrap", "center", "space-between", "0", "999999999px", "block",
};

const char* kMarkupPieces[] = {
    "<div>", "</div>", "<p>", "</p>", "<b>", "</b>", "<i>", "<br/>", "<br />", "<span class=\"a\">", "</span>", "<input type=\"password\" value=\"x\">",
    "<select><option value=\"1\">one</option>", "</select>", "<img src=\"none.png\"/>", "<svg src=\"none.svg\"/>", "text ", "&amp;", "&lt;",
    "&#x1F600;", "&#0;", "&bogus;", "&", "<", ">", "<!--", "-->", "<div style=\"width: 50%; flex: 1\">", "<x y='z", "\"", "\xE2\x82", " ",
    "\n", "word", "<tarnix-color primary>", "</tarnix-color>", "<div style=\"display: flex; flex-wrap: wrap\">", "<p style=\"position: absolute; left: 10px\">",
};

template <size_t N>
String random_text(std::mt19937& rng, const char* (&pieces)[N], int max_pieces) {
    std::uniform_int_distribution<int> count(0, max_pieces), pick(0, int(N) - 1), raw(0, 255), coin(0, 9);
    String out;
    int n = count(rng);
    for (int i = 0; i < n; ++i) {
        if (coin(rng) == 0) out += char(raw(rng));
        else out += pieces[pick(rng)];
    }
    return out;
}

}  // namespace

TEST(RmlRobustness, RandomSheetsAndMarkup) {
    Initialise();
    rml_test::load_test_fonts();
    SoftwareRenderInterface ri(64, 48);
    Context* context = CreateContext("fuzz", Vector2i(64, 48), ri.GetAdaptedInterface());
    ElementDocument* doc = context->CreateDocument();
    doc->Show();
    Element* host = doc->AppendChild(doc->CreateElement("div"));
    std::mt19937 rng(20261215);
    int sheets_ok = 0;
    constexpr int kTexts = 50000;
    for (int i = 0; i < kTexts; ++i) {
        auto sheet = std::make_shared<StyleSheetContainer>();
        sheets_ok += sheet->LoadStyleSheetContainer(random_text(rng, kSheetPieces, 24), "fuzz.rcss");
        host->SetInnerRML(random_text(rng, kMarkupPieces, 16));
        if (i % 50 == 0) {
            doc->SetStyleSheetContainer(sheet);
            context->Update();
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
