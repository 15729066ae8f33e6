// Rendering: the calls a render interface receives, and a sample screen drawn by
// the software rasteriser and checked at chosen pixels.
#include "fixture.h"

#include <Rml/Controls.h>
#include <Rml/Debugger.h>
#include <Rml/Factory.h>
#include <Rml/SoftwareRenderInterface.h>

#include <array>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace Rml;

namespace {

// Records what the engine asks of a compatibility-shaped interface.
class RecordingInterface : public RenderInterfaceCompatibility {
public:
    void RenderGeometry(Vertex* v, int nv, int*, int ni, TextureHandle t, const Vector2f&) override {
        // The transform and scissor flags come from earlier calls, so they are copied into the
        // record to keep the state in force at this draw.
        draws.push_back({nv, ni, t, has_transform, scissor_on});
        for (int i = 0; i < nv; ++i) min_x = std::min(min_x, v[i].position.x);
    }
    void EnableScissorRegion(bool e) override { scissor_on = e; }
    void SetScissorRegion(int x, int y, int w, int h) override { scissor = {x, y, w, h}; }
    // Reads no file: any source succeeds with handle 77 and a size of 32 by 16. The handle lets a
    // test recognise draws that use a loaded picture, and the size gives layout a 2:1 ratio to
    // work from.
    bool LoadTexture(TextureHandle& h, Vector2i& d, const String& s) override {
        loads.push_back(s);
        h = 77;
        d = Vector2i(32, 16);
        return true;
    }
    bool GenerateTexture(TextureHandle& h, const byte*, const Vector2i& d) override {
        // Generated handles count up from 100, so they cannot be mistaken for the 77 of a loaded
        // texture.
        h = 100 + generated++;
        generated_sizes.push_back(d);
        return true;
    }
    void SetTransform(const Matrix4f* m) override {
        // A null matrix means that the transform is switched off, so the last matrix is kept but
        // no longer marks draws as transformed.
        has_transform = m != nullptr;
        if (m) last_transform = *m;
    }
    struct Draw {
        int nv, ni;
        TextureHandle texture;
        bool transformed, scissored;
    };
    std::vector<Draw> draws;
    std::vector<String> loads;
    std::vector<Vector2i> generated_sizes;
    int generated = 0;
    bool has_transform = false, scissor_on = false;
    Matrix4f last_transform;
    std::array<int, 4> scissor{};
    float min_x = 1e9f;
};

class ColourTag : public Element {
public:
    explicit ColourTag(const String& tag) : Element(tag) {
        // Inline from the start, so the tag sits within a paragraph's line without a rule in the
        // sheet.
        SetProperty(PropertyId::Display, Property(int(Style::Display::Inline), Unit::KEYWORD));
    }
    void OnAttributeChange(const ElementAttributes& changed) override {
        if (changed.count("primary")) SetProperty(PropertyId::Color, Property(Colourb(29, 93, 226), Unit::COLOUR));
    }
};

// The macro picks the folder at compile time. Either way the picture is not put in the fixture's
// own folder, which TearDown deletes.
std::filesystem::path output_dir() {
#ifdef RML_TEST_OUTPUT_DIR
    return RML_TEST_OUTPUT_DIR;
#else
    return std::filesystem::temp_directory_path();
#endif
}

class RmlRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Initialise();
        rml_test::load_test_fonts();
        // The process id keeps test processes that run side by side from sharing, and deleting,
        // one another's files.
        dir = std::filesystem::temp_directory_path() / ("rml_render_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "icons");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test loads it. The circle touches the sides of its box and leaves the corners empty,
        // and its white fill lets a tint show unchanged.
        std::ofstream(dir / "icons" / "dot.svg")
            << R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><circle cx="12" cy="12" r="12" fill="white"/></svg>)";
    }
    // Removes only the files. The contexts are removed by the tests themselves, because each one
    // draws through an interface that is a local of the test body.
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Gives a shown document with its own sheet. A sheet that fails to load is reported with its
    // first error, but the document is still returned and the test goes on.
    ElementDocument* make(Context* context, const String& sheet_text) {
        ElementDocument* doc = context->CreateDocument();
        // Joining an empty name adds a trailing separator, so the path reads as a folder and
        // "icons/dot.svg" resolves inside it.
        doc->SetSourceURL((dir / "").string());
        auto sheet = std::make_shared<StyleSheetContainer>();
        EXPECT_TRUE(sheet->LoadStyleSheetContainer(sheet_text, "screen.rcss"))
            << (sheet->GetErrors().empty() ? "" : sheet->GetErrors()[0]);
        doc->SetStyleSheetContainer(sheet);
        doc->Show(ModalFlag::None, FocusFlag::None);
        return doc;
    }
    // The parent takes ownership of the new element; the returned pointer is good only while the
    // element stays in the tree.
    Element* add(ElementDocument* doc, Element* parent, const String& tag, const String& cls = "") {
        Element* e = parent->AppendChild(doc->CreateElement(tag));
        if (!cls.empty()) e->SetClassNames(cls);
        return e;
    }

    std::filesystem::path dir;
};

::testing::AssertionResult pixel_is(const SoftwareRenderInterface& r, int x, int y, Colourb c, int tolerance = 2) {
    Colourb p = r.GetPixel(x, y);
    auto close = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (close(p.red, c.red) && close(p.green, c.green) && close(p.blue, c.blue)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(p.red) << ", " << int(p.green)
                                         << ", " << int(p.blue) << "; expected " << int(c.red) << ", " << int(c.green)
                                         << ", " << int(c.blue);
}

} // namespace

TEST_F(RmlRenderTest, InterfaceReceivesTexturesTransformsAndScissors) {
    RecordingInterface ri;
    // The context draws through ri, so it has to be removed while ri is still alive; that is why
    // the test ends with RemoveContext.
    Context* context = CreateContext("record", Vector2i(400, 300), ri.GetAdaptedInterface());
    ElementDocument* doc = make(context, R"(
        body { margin: 0; }
        .clip { display: block; width: 100px; height: 50px; overflow: hidden; background-color: #102030; }
        .moved { display: block; width: 20px; height: 20px; transform: translate(10px, 5px) rotate(90deg); background-color: #ff0000; }
        img { width: 64px; }
    )");
    Element* clip = add(doc, doc, "div", "clip");
    Element* inner = add(doc, clip, "div");
    inner->SetProperty("background-color", "#00ff00");
    // 80px inside a clip 50px high, so the content overflows and there is something for the
    // scissor to cut.
    inner->SetProperty("height", "80px");
    add(doc, doc, "div", "moved");
    Element* img = add(doc, doc, "img");
    img->SetAttribute("src", String("pictures/a.png"));
    Element* named = add(doc, doc, "img");
    // A source that starts with "?" must reach the interface as written, while the relative path
    // above is joined to the document's folder.
    named->SetAttribute("src", String("?/mods/abc/thumb"));
    context->Update();
    context->Render();
    // Asserted before the two entries are indexed.
    ASSERT_EQ(ri.loads.size(), 2u);
    EXPECT_EQ(ri.loads[0], (dir / "pictures/a.png").string());
    EXPECT_EQ(ri.loads[1], "?/mods/abc/thumb");
    // Height follows the picture's ratio: 64 wide, 2:1.
    EXPECT_EQ(img->GetBox().GetSize().y, 32.f);
    // Each flag is joined by OR over the draws, so one matching draw is enough; which element made
    // it is not checked.
    bool transformed = false, scissored = false, textured = false;
    for (auto& d : ri.draws) {
        transformed = transformed || d.transformed;
        scissored = scissored || d.scissored;
        textured = textured || d.texture == 77;
        // Indices come in threes, one triangle each.
        EXPECT_EQ(d.ni % 3, 0);
    }
    EXPECT_TRUE(transformed);
    EXPECT_TRUE(scissored);
    EXPECT_TRUE(textured);
    // The recorder keeps just the last region set, so this also requires that nothing drawn later
    // sets a different one.
    EXPECT_EQ(ri.scissor, (std::array<int, 4>{0, 0, 100, 50}));
    RemoveContext("record");
}

TEST_F(RmlRenderTest, SampleScreenMatchesExpectedPixels) {
    ElementInstancerGeneric<ColourTag> colour_instancer;
    // Must come before the paragraph's markup is parsed, or the ui-colour tag would not be made by
    // this instancer.
    Factory::RegisterElementInstancer("ui-colour", &colour_instancer);
    SoftwareRenderInterface ri(640, 400);
    Context* context = CreateContext("sample", Vector2i(640, 400), ri.GetAdaptedInterface());
    context->SetDensityIndependentPixelRatio(1.f);
    ElementDocument* doc = make(context, R"(
        body { margin: 0; width: 100%; height: 100%; background-color: #101820; color: #f2f2f2;
               font-family: DejaVu Sans; font-size: 18px; line-height: 24px; padding: 20px; box-sizing: border-box; }
        .row { display: flex; flex-direction: row; column-gap: 16px; height: 48px; }
        .button { display: flex; align-items: center; justify-content: center; width: 140px; border-width: 2px; box-sizing: border-box;
                  border-color: #1d5de2; border-radius: 12px; background-color: #2a3b6c; }
        .button:hover { background-color: #3b5cb0; }
        .danger { background-color: #a31000; border-color: #ff351f; }
        p { display: block; width: 300px; margin-top: 20px; }
        svg { position: absolute; left: 400px; top: 100px; width: 48px; height: 48px; color: #28ee20; }
        input { display: block; width: 280px; height: 36px; margin-top: 16px; padding: 6px; background-color: #202838;
                border-width: 1px; border-color: #f2f2f280; border-radius: 8px; }
        select { display: block; width: 200px; height: 36px; margin-top: 12px; padding-left: 12px; background-color: #303030; }
        selectbox { background-color: #121826; }
    )");
    Element* row = add(doc, doc, "div", "row");
    const char* labels[] = {"Start", "Options", "Quit"};
    std::vector<Element*> buttons;
    for (int i = 0; i < 3; ++i) {
        // The third button carries both classes. Its .danger rule has the same weight as .button
        // and comes later in the sheet, so its colours win.
        Element* b = add(doc, row, "button", i == 2 ? "button danger" : "button");
        b->SetInnerRML(labels[i]);
        buttons.push_back(b);
    }
    Element* p = add(doc, doc, "p");
    p->SetInnerRML("Sets the output resolution of the game. <b>Original</b> matches the <ui-colour "
                   "primary>native</ui-colour> size.");
    Element* icon = add(doc, doc, "svg");
    icon->SetAttribute("src", String("icons/dot.svg"));
    auto* input = static_cast<ElementFormControlInput*>(add(doc, doc, "input"));
    input->SetValue("Player One");
    auto* select = static_cast<ElementFormControlSelect*>(add(doc, doc, "select"));
    for (const char* v : {"Keyboard", "Controller"}) {
        Element* o = add(doc, select, "option");
        o->SetAttribute("value", String(v));
        o->SetInnerRML(v);
    }
    // Chosen by value, so it comes after the options have been added and given theirs.
    select->SetValue("Controller");
    // Lays the screen out first, because the pointer position below is worked out from where the
    // second button ended up.
    context->Update();
    context->ProcessMouseMove(int(buttons[1]->GetAbsoluteLeft() + 10), int(buttons[1]->GetAbsoluteTop() + 10), 0);
    // The pointer has changed which element is hovered; this second pass brings the :hover colour
    // in before drawing.
    context->Update();
    ri.Clear(Colourb(0, 0, 0, 255));
    context->Render();
    std::filesystem::path png = output_dir() / "rml_sample_screen.png";
    // Saved before the pixel checks, so a failing check still leaves a picture to look at.
    ASSERT_TRUE(ri.SavePng(png.string()));
    std::printf("sample screen: %s\n", png.c_str());
    Factory::RegisterElementInstancer("ui-colour", nullptr);

    const Colourb body(0x10, 0x18, 0x20);
    // Buttons at 20 + i * 156: the fill inside, the border at the edge, the body outside the rounded corner.
    EXPECT_TRUE(pixel_is(ri, 20 + 8, 20 + 24, Colourb(0x2a, 0x3b, 0x6c)));
    // The step of 156 is the 140px width plus the 16px gap. Row 44 is halfway down the 48px row,
    // clear of the 12px corners, and column 20 falls in the 2px border.
    EXPECT_TRUE(pixel_is(ri, 20 + 0, 20 + 24, Colourb(0x1d, 0x5d, 0xe2)));
    EXPECT_TRUE(pixel_is(ri, 20, 20, body));
    // 176 is 20 + 156. Eight pixels in is past the border and left of the centred label, so only
    // the fill is sampled.
    EXPECT_TRUE(pixel_is(ri, 176 + 8, 20 + 24, Colourb(0x3b, 0x5c, 0xb0))) << "the hovered button";
    EXPECT_TRUE(pixel_is(ri, 332 + 8, 20 + 24, Colourb(0xa3, 0x10, 0x00)));
    // Lies in the 20px padding at the left, where no child is placed.
    EXPECT_TRUE(pixel_is(ri, 10, 200, body));
    // The icon: a circle tinted by its colour, with the body at its corners.
    EXPECT_TRUE(pixel_is(ri, 424, 124, Colourb(0x28, 0xee, 0x20), 3));
    // One pixel in from the corner of the 48px box is about 32px from its centre, well outside the
    // circle's radius of 24.
    EXPECT_TRUE(pixel_is(ri, 401, 101, body, 3));

    // Text: the paragraph wraps to several lines and draws glyphs inside its box only.
    EXPECT_GE(p->GetBox().GetSize().y, 72.f);
    Vector2f pp = p->GetAbsoluteOffset();
    // lit counts pixels close to the text colour #f2f2f2, blue those close to the tag's 29, 93,
    // 226. Softened glyph edges may miss both thresholds, so the checks below ask for a minimum
    // and not an exact count.
    int lit = 0, blue = 0;
    for (int y = int(pp.y); y < int(pp.y + p->GetBox().GetSize().y); ++y)
        for (int x = 0; x < 640; ++x) {
            Colourb c = ri.GetPixel(x, y);
            // The icon starts at column 400 and shares some of these rows, so that side is left
            // out.
            if (x >= 400) continue;
            if (c.red > 200 && c.green > 200) {
                ++lit;
                // The paragraph is 300px wide; two more pixels are allowed for the edges of
                // glyphs.
                EXPECT_LT(x, int(pp.x) + 300 + 2);
            }
            if (c.blue > 180 && c.red < 80) ++blue;
        }
    EXPECT_GT(lit, 300);
    EXPECT_GT(blue, 30) << "the coloured word";
    // The input: its fill, and its text in the text colour near the left of the content box.
    Vector2f ip = input->GetAbsoluteOffset();
    // Far to the right of the short value, so the fill is seen without text.
    EXPECT_TRUE(pixel_is(ri, int(ip.x) + 270, int(ip.y) + 18, Colourb(0x20, 0x28, 0x38)));
    int input_text = 0;
    // Columns start at 7, after the 1px border and 6px padding. Each comparison adds 1 for a
    // bright pixel and 0 otherwise.
    for (int y = int(ip.y) + 6; y < int(ip.y) + 30; ++y)
        for (int x = int(ip.x) + 7; x < int(ip.x) + 120; ++x) input_text += ri.GetPixel(x, y).red > 200;
    EXPECT_GT(input_text, 40);
    // The select shows the chosen option's text on its fill.
    Vector2f sp = select->GetAbsoluteOffset();
    // Near the top right corner, away from the text, which starts after the 12px left padding.
    EXPECT_TRUE(pixel_is(ri, int(sp.x) + 190, int(sp.y) + 5, Colourb(0x30, 0x30, 0x30)));
    int select_text = 0;
    for (int y = int(sp.y); y < int(sp.y) + 36; ++y)
        for (int x = int(sp.x) + 12; x < int(sp.x) + 150; ++x) select_text += ri.GetPixel(x, y).red > 200;
    EXPECT_GT(select_text, 40);
    RemoveContext("sample");
}

TEST_F(RmlRenderTest, ClippingTranslationAndOpacity) {
    SoftwareRenderInterface ri(200, 200);
    Context* context = CreateContext("clip", Vector2i(200, 200), ri.GetAdaptedInterface());
    ElementDocument* doc = make(context, R"(
        body { margin: 0; width: 100%; height: 100%; }
        .clip { display: block; position: absolute; left: 10px; top: 10px; width: 50px; height: 50px; overflow: hidden; }
        .wide { display: block; width: 120px; height: 120px; background-color: #ff0000; }
        .centred { position: absolute; left: 50%; top: 50%; width: 20px; height: 20px; transform: translate(-50%, -50%);
                   background-color: #00ff00; }
        .faint { position: absolute; left: 150px; top: 150px; width: 20px; height: 20px; background-color: #ffffff; opacity: 0.5; }
    )");
    // The inner call makes the clip and returns it as the parent of the wide box.
    add(doc, add(doc, doc, "div", "clip"), "div", "wide");
    add(doc, doc, "div", "centred");
    add(doc, doc, "div", "faint");
    ri.Clear(Colourb(0, 0, 0, 255));
    context->Update();
    context->Render();
    EXPECT_TRUE(pixel_is(ri, 30, 30, Colourb(255, 0, 0)));
    // The child spans 10 to 130, but its parent ends at 60, so column 70 shows red only if
    // clipping fails.
    EXPECT_TRUE(pixel_is(ri, 70, 30, Colourb(0, 0, 0))) << "clipped by the parent";
    // Left and top of 50% put the box at 100; the translation takes off half of its own 20px, so
    // it covers 90 to 110.
    EXPECT_TRUE(pixel_is(ri, 91, 91, Colourb(0, 255, 0)));
    EXPECT_TRUE(pixel_is(ri, 108, 108, Colourb(0, 255, 0)));
    // Just past the translated box, but inside the 100 to 120 it would cover if the translation
    // were ignored.
    EXPECT_TRUE(pixel_is(ri, 111, 100, Colourb(0, 0, 0)));
    // Half of white over black is 127.5, so 128 with the usual tolerance.
    EXPECT_TRUE(pixel_is(ri, 160, 160, Colourb(128, 128, 128)));
    RemoveContext("clip");
}

TEST_F(RmlRenderTest, DebuggerNamesTheChainUnderThePointer) {
    SoftwareRenderInterface ri(300, 200);
    Context* context = CreateContext("debug", Vector2i(300, 200), ri.GetAdaptedInterface());
    ElementDocument* doc = make(context, "body { margin: 0; } .box { display: block; width: 100px; height: 50px; }");
    Element* box = add(doc, doc, "div", "box");
    box->SetId("target");
    ASSERT_TRUE(Debugger::Initialise(context));
    Debugger::SetVisible(true);
    // The test makes no Update call of its own, so the size reported below depends on layout being
    // brought up to date by the calls made here.
    context->ProcessMouseMove(20, 20, 0);
    auto lines = Debugger::DescribeHoverChain();
    // The chain runs from the outside in: body is at index 1 and the box at index 2. The entry at
    // index 0 is counted but not compared.
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 can match only at the start, so a result of 0 means that the line
    // begins with this text.
    EXPECT_EQ(lines[1].rfind("body:hover", 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find("div#target.box:hover  (0, 0) 100 x 50"), String::npos) << lines[2];
    ri.Clear(Colourb(0, 0, 0, 255));
    context->Render();
    // Row 25 is the middle of the box's left edge. The wide tolerance accepts an outline that is
    // not pure magenta.
    EXPECT_TRUE(pixel_is(ri, 0, 25, Colourb(255, 0, 255), 60)) << "the hovered box is outlined";
    // Comes before the removal of the context that the debugger was initialised with.
    Debugger::Shutdown();
    RemoveContext("debug");
}

TEST_F(RmlRenderTest, ExtremeGeometryIsClippedNotFatal) {
    SoftwareRenderInterface ri(50, 50);
    Context* context = CreateContext("extreme", Vector2i(50, 50), ri.GetAdaptedInterface());
    // These lengths fit a float by themselves but not once combined: 1e30 scaled by 1e30 is 1e60,
    // and a float ends near 3.4e38. Later stages therefore have to cope with infinities.
    ElementDocument* doc = make(context, R"(
        body { margin: 0; }
        .huge { display: block; width: 1e30px; height: 1e30px; margin-left: -1e30px; background-color: #ff0000;
                border-width: 1e20px; border-color: #00ff00; border-radius: 1e25px; overflow: hidden; transform: scale(1e30); }
    )");
    Element* huge = add(doc, doc, "div", "huge");
    // The NaN is set as a property directly, so it gets into layout without passing through the
    // sheet's parser.
    add(doc, huge, "div")->SetProperty(PropertyId::Width, Property(std::numeric_limits<float>::quiet_NaN(), Unit::PX));
    context->Update();
    context->Render();
    // Getting here without a crash or an endless loop is the whole test; no pixel is compared.
    SUCCEED();
    RemoveContext("extreme");
}

// Radii too large for a float, written as such or made so by em units (found by
// the style-sheet fuzzer): each box is drawn as the pill its radii give, as any
// radius over half the box's height would. The written radius used to become
// infinite and its fitting NaN, and nothing sensible was drawn.
TEST_F(RmlRenderTest, RadiiBeyondAFloatsRangeDrawAPill) {
    SoftwareRenderInterface ri(60, 60);
    Context* context = CreateContext("radii", Vector2i(60, 60), ri.GetAdaptedInterface());
    // The em radius is itself within range, but 1e38 times the 16px font size is 1.6e39, above the
    // largest float. The written one is beyond that range from the start.
    ElementDocument* doc = make(context, R"(
        body { margin: 0; font-size: 16px; }
        div { display: block; width: 40px; height: 20px; margin: 5px; background-color: #ff0000; }
        .written { border-radius: 33333333333333333333333333333333333333333333333333333333333333333px; }
        .from-em { border-radius: 1e38em; }
    )");
    add(doc, doc, "div", "written");
    add(doc, doc, "div", "from-em");
    context->Update();
    ri.Clear(Colourb(0, 0, 0, 255));
    context->Render();
    const Colourb red(255, 0, 0), black(0, 0, 0);
    // The first box starts at its 5px margin. The margins between the two collapse into one, so
    // the second starts at 5 + 20 + 5 = 30.
    for (int top : {5, 30}) {
        SCOPED_TRACE(top);
        EXPECT_TRUE(pixel_is(ri, 25, top + 10, red, 8)) << "the middle is filled";
        // The box covers columns 5 to 45, and its radius is fitted to half the height, 10. The
        // round end therefore touches column 5 only at mid-height.
        EXPECT_TRUE(pixel_is(ri, 7, top + 10, red, 8)) << "the rounded end reaches its side at mid-height";
        // With a radius of 10 the top edge is straight from column 15 to 35.
        EXPECT_TRUE(pixel_is(ri, 30, top, red, 8)) << "the straight top edge is filled";
        EXPECT_TRUE(pixel_is(ri, 5, top, black, 8)) << "the corner is cut away";
        // The corner opposite the one checked above, in the last column and row of the box.
        EXPECT_TRUE(pixel_is(ri, 44, top + 19, black, 8)) << "the corner is cut away";
    }
    RemoveContext("radii");
}

// Triangles lying wholly far past one side of the target, as a scaled or
// translated text run can put them (found by the style-sheet fuzzer: a glyph
// run at x = 1.2e17), draw nothing and leave the target alone; their first
// column or row past the target's end did not fit an int.
TEST(RmlSoftwareRaster, TrianglesFarPastAnySideDrawNothing) {
    // The rasteriser is used alone here, with no context, document or fixture.
    SoftwareRenderInterface ri(40, 30);
    ri.Clear(Colourb(0, 0, 0, 255));
    // A full copy of the target, so a changed pixel anywhere is noticed and not just at chosen
    // points.
    const std::vector<byte> before = ri.GetPixels();
    const Colourb red(255, 0, 0, 255);
    struct Case {
        const char* what;
        float x, y; // the triangle's corner nearest the target
        float dx, dy;
    };
    // Each triangle is far off along one axis only. On the other it spans 5 to 25, inside the 40
    // by 30 target, so nothing but the distance can rule it out.
    for (const Case& c : {Case{"right", 1.2e17f, 5, 2e17f, 20}, Case{"left", -1.2e17f, 5, -2e17f, 20},
                          Case{"below", 5, 1.2e17f, 20, 2e17f}, Case{"above", 5, -1.2e17f, 20, -2e17f}}) {
        SCOPED_TRACE(c.what);
        // A right-angled triangle that grows away from the target, so the first corner stays the
        // nearest one.
        Vertex v[3] = {{{c.x, c.y}, red, {}}, {{c.x + c.dx, c.y}, red, {}}, {{c.x, c.y + c.dy}, red, {}}};
        int indices[3] = {0, 1, 2};
        ri.RenderGeometry(v, 3, indices, 3, 0, Vector2f(0, 0));
        EXPECT_TRUE(ri.GetPixels() == before) << "a far-off triangle changed the target";
    }
    // A scissor wholly past the target leaves nothing to draw into, however
    // large the triangle (found by the markup fuzzer: it wrote past the rows).
    Vertex v[3] = {{{0, 0}, red, {}}, {{40, 0}, red, {}}, {{0, 30}, red, {}}};
    int indices[3] = {0, 1, 2};
    // The first region starts at column 100 of a target 40 wide, the second at row 100 of one 30
    // high; neither shares a pixel with it.
    for (const std::array<int, 4>& scissor :
         {std::array<int, 4>{100, 0, 10, 30}, std::array<int, 4>{0, 100, 40, 10}}) {
        ri.EnableScissorRegion(true);
        ri.SetScissorRegion(scissor[0], scissor[1], scissor[2], scissor[3]);
        ri.RenderGeometry(v, 3, indices, 3, 0, Vector2f(-1000, -1000));
        // Covers the whole target, since its long side lies on x + y = 999000. Only the scissor
        // can keep it from drawing.
        Vertex big[3] = {{{-1000, -1000}, red, {}}, {{1e6f, -1000}, red, {}}, {{-1000, 1e6f}, red, {}}};
        ri.RenderGeometry(big, 3, indices, 3, 0, Vector2f(0, 0));
        EXPECT_TRUE(ri.GetPixels() == before) << "drawn outside an empty scissor";
    }
    // Without this the last scissor would still be on and would stop the draw below as well.
    ri.EnableScissorRegion(false);
    // The same call draws a triangle that reaches in.
    ri.RenderGeometry(v, 3, indices, 3, 0, Vector2f(0, 0));
    // The triangle fills the points where x/40 + y/30 is below 1. For (5, 5) the sum is about
    // 0.29, so it is inside.
    EXPECT_TRUE(pixel_is(ri, 5, 5, red));
    // Here the sum is about 1.88, on the far side of the slanted edge, so the cleared black must
    // remain.
    EXPECT_TRUE(pixel_is(ri, 38, 28, Colourb(0, 0, 0, 255)));
}

TEST_F(RmlRenderTest, IconsTakeImageColourWhenGivenElseColour) {
    SoftwareRenderInterface ri(200, 100);
    Context* context = CreateContext("tint", Vector2i(200, 100), ri.GetAdaptedInterface());
    ElementDocument* doc = make(context, R"(
        body { margin: 0; }
        svg { position: absolute; top: 10px; width: 48px; height: 48px; color: #e02020; }
        .a { left: 10px; }
        .b { left: 100px; image-color: #2040e0; }
    )");
    // The icon is white, so what shows at its centre is the tint alone. The centres are at 10 + 24
    // and 100 + 24.
    for (const char* cls : {"a", "b"}) add(doc, doc, "svg", cls)->SetAttribute("src", String("icons/dot.svg"));
    ri.Clear(Colourb(0, 0, 0));
    context->Update();
    context->Render();
    EXPECT_TRUE(pixel_is(ri, 34, 34, Colourb(0xe0, 0x20, 0x20), 4)) << "colour alone";
    // Multiplying the two colours would give about 28, 8, 28, far outside the tolerance.
    EXPECT_TRUE(pixel_is(ri, 124, 34, Colourb(0x20, 0x40, 0xe0), 4)) << "image-color over colour, not their product";
    RemoveContext("tint");
}

TEST_F(RmlRenderTest, AScrolledListPaintsWhatShowsAndWhateverReachesIntoView) {
    SoftwareRenderInterface ri(200, 200);
    Context* context = CreateContext("cull", Vector2i(200, 200), ri.GetAdaptedInterface());
    ElementDocument* doc = make(context, R"(
        body { margin: 0; width: 100%; height: 100%; }
        .list { display: block; width: 100px; height: 100px; overflow: hidden; }
        .row { display: block; height: 50px; background-color: #ff0000; }
        .moved { transform: translate(0, -450px); background-color: #00ff00; }
        .raised { display: block; position: relative; top: -440px; width: 20px; height: 20px; background-color: #0000ff; }
    )");
    Element* list = add(doc, doc, "div", "list");
    std::vector<Element*> rows;
    // Twelve rows of 50px in a 100px clip: by their own places only rows 0 and 1 show.
    for (int i = 0; i < 12; ++i) rows.push_back(add(doc, list, "div", "row"));
    // Row 9 (at 450px) is moved up over row 0 by its transform; a child of row 10 (at
    // 500px) is shifted up to 60px. Both reach into the clip from outside it.
    rows[9]->SetClassNames("row moved");
    // Its row is wholly below the clip, so leaving out a row by its own box alone would lose this
    // child too.
    Element* raised = add(doc, rows[10], "div", "raised");
    (void)raised;
    ri.Clear(Colourb(0, 0, 0, 255));
    context->Update();
    context->Render();
    // Row 0 is red at this point; green shows that the moved row was drawn, and drawn over it.
    EXPECT_TRUE(pixel_is(ri, 50, 25, Colourb(0, 255, 0)));
    EXPECT_TRUE(pixel_is(ri, 10, 70, Colourb(0, 0, 255)));
    // In row 1, to the right of the 20px wide blue child, so the row's own red must show.
    EXPECT_TRUE(pixel_is(ri, 50, 75, Colourb(255, 0, 0)));
    // To the right of the 100px list, where nothing is painted.
    EXPECT_TRUE(pixel_is(ri, 150, 50, Colourb(0, 0, 0)));
    RemoveContext("cull");

    // Rows wholly outside the clip send no geometry: three 40px rows reach into it, of twelve.
    RecordingInterface rec;
    Context* counted = CreateContext("count", Vector2i(200, 200), rec.GetAdaptedInterface());
    ElementDocument* doc2 = make(counted, R"(
        body { margin: 0; width: 100%; height: 100%; }
        .list { display: block; width: 100px; height: 100px; overflow: hidden; }
        .row { display: block; height: 40px; background-color: #ff0000; }
    )");
    Element* list2 = add(doc2, doc2, "div", "list");
    for (int i = 0; i < 12; ++i) add(doc2, list2, "div", "row");
    counted->Update();
    counted->Render();
    int vertices = 0;
    for (auto& d : rec.draws) vertices += d.nv;
    // The clip holds 100 / 40 = 2.5 rows, so rows 0, 1 and 2 are drawn, four vertices for each
    // plain rectangle. Body and list have no background and add none; drawing all twelve rows
    // would give 48.
    EXPECT_EQ(vertices, 3 * 4);
    RemoveContext("count");
}
