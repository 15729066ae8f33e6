// Textures the engine hands to a render interface: when they are released, how the glyph
// atlas is brought up to date, and how many font sizes and SVG rasters are kept.
#include "FontEngine.h"
#include "fixture.h"

#include <Rml/SoftwareRenderInterface.h>

#include <filesystem>
#include <fstream>
#include <set>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator (g++ ships no header declaring it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace Rml;

namespace {

// Records which textures each frame draws with, as a GPU interface whose draws run after
// the frame would, and flags any texture released or drawn while it cannot be.
class RecordingInterface : public RenderInterfaceCompatibility {
public:
    explicit RecordingInterface(bool updates) : updates_(updates) {}
    void RenderGeometry(Vertex*, int, int*, int, TextureHandle texture, const Vector2f&) override {
        if (!texture) return;
        if (!live.count(texture)) ++draws_of_dead;
        frame.insert(texture);
    }
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    bool GenerateTexture(TextureHandle& h, const byte*, const Vector2i& d) override {
        h = ++next_;
        live.insert(h);
        generated_pixels += long(d.x) * d.y;
        ++generated;
        return true;
    }
    void ReleaseTexture(TextureHandle h) override {
        if (frame.count(h)) ++released_in_frame;
        live.erase(h);
    }
    bool UpdateTexture(TextureHandle h, const byte*, const Vector2i& d, const Vector2i& o, const Vector2i& r) override {
        if (!updates_) return false;
        EXPECT_TRUE(live.count(h));
        EXPECT_TRUE(o.x >= 0 && o.y >= 0 && o.x + r.x <= d.x && o.y + r.y <= d.y);
        updated_pixels += long(r.x) * r.y;
        ++updates;
        return true;
    }
    // A frame ends when its draws have run.
    void end_frame() { frame.clear(); }

    std::set<TextureHandle> live, frame;
    int released_in_frame = 0, draws_of_dead = 0, generated = 0, updates = 0;
    long generated_pixels = 0, updated_pixels = 0;

private:
    bool updates_;
    TextureHandle next_ = 0;
};

// Text in sizes never drawn before, so that every run puts new glyphs into the atlas.
void fill_with_new_glyphs(ElementDocument* doc, int frame, float offset) {
    while (doc->GetNumChildren() > 0) doc->RemoveChild(doc->GetChild(0));
    for (int i = 0; i < 6; ++i) {
        Element* p = doc->AppendChild(doc->CreateElement("p"));
        p->SetProperty("font-size", std::to_string(11.f + offset + float(frame * 7 + i)) + "px");
        p->SetInnerRML("Sphinx of black quartz " + std::to_string(i));
    }
}

class RmlResourcesTest : public rml_test::RmlDocumentTest {
protected:
    void SetUp() override {
        rml_test::RmlDocumentTest::SetUp();
        rml_test::load_test_fonts();
    }
    Context* make_context(const char* name, RenderInterfaceCompatibility& ri) {
        Context* c = CreateContext(name, Vector2i(640, 480), ri.GetAdaptedInterface());
        ElementDocument* doc = c->CreateDocument();
        auto sheet = std::make_shared<StyleSheetContainer>();
        EXPECT_TRUE(
            sheet->LoadStyleSheetContainer("body { font-family: DejaVu Sans; } p { display: block; }", "r.rcss"));
        doc->SetStyleSheetContainer(sheet);
        doc->Show();
        return c;
    }
    // A context showing one white paragraph of text.
    Context* make_text_context(const char* name, SoftwareRenderInterface& ri, const char* text = kText) {
        Context* c = make_context(name, ri);
        Element* p = c->GetDocument(0)->AppendChild(c->GetDocument(0)->CreateElement("p"));
        p->SetProperty("color", "#ffffff");
        p->SetInnerRML(text);
        return c;
    }
    // Draws the paragraph at a font size; gives the frame's pixels.
    static std::vector<byte> draw_text(Context* c, SoftwareRenderInterface& ri, float size) {
        Element* p = c->GetDocument(0)->GetChild(0);
        p->SetProperty("font-size", std::to_string(size) + "px");
        ri.Clear(Colourb(0, 0, 0));
        c->Update();
        c->Render();
        return ri.GetPixels();
    }
    static constexpr const char* kText = "Sphinx of black quartz, judge my vow";
};

// The heap's bytes in use, as the allocator of this build counts them.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

} // namespace

TEST_F(RmlResourcesTest, AtlasTexturesOutliveTheFrameThatDrewWithThem) {
    for (bool updates : {false, true}) {
        RecordingInterface ri(updates);
        Context* c = make_context(updates ? "atlas-update" : "atlas-regen", ri);
        for (int frame = 0; frame < 4; ++frame) {
            // The atlas is shared by every context: each pass draws sizes of its own.
            fill_with_new_glyphs(c->GetDocument(0), frame, updates ? 0.5f : 0.f);
            c->Update();
            c->Render();
            ri.end_frame();
        }
        EXPECT_EQ(ri.released_in_frame, 0) << "updates " << updates;
        EXPECT_EQ(ri.draws_of_dead, 0) << "updates " << updates;
        if (updates) {
            // One page, made once, then brought up to date a region at a time.
            EXPECT_EQ(ri.generated, 1);
            EXPECT_GT(ri.updates, 0);
            EXPECT_LT(ri.updated_pixels, 1024L * 1024L * ri.updates / 4) << "regions, not pages";
        } else {
            EXPECT_GT(ri.generated, 4) << "a new texture for each change";
            // All but the newest page texture go at the start of the next frame.
            c->Render();
            EXPECT_EQ(ri.live.size(), 1u);
        }
        RemoveContext(c->GetName());
    }
}

TEST_F(RmlResourcesTest, SvgRastersAreBoundedLeastRecentlyUsedFirst) {
    auto dir = std::filesystem::temp_directory_path() / ("rml_svg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "dot.svg").string();
    std::ofstream(path)
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><circle cx="12" cy="12" r="12" fill="white"/></svg>)";
    SoftwareRenderInterface ri(64, 64);
    Context* c = make_context("svg", ri);
    Element* icon = c->GetDocument(0)->AppendChild(c->GetDocument(0)->CreateElement("svg"));
    icon->SetAttribute("src", path);
    icon->SetProperty("display", "block");
    // A window being resized: the icon at a new size each frame.
    for (int px = 8; px < 8 + 200; ++px) {
        icon->SetProperty("width", std::to_string(px) + "px");
        icon->SetProperty("height", std::to_string(px) + "px");
        c->Update();
        c->Render();
    }
    EXPECT_LE(ri.GetNumTextures(), 64 + 1) << "the evicted one goes at the next frame";
    c->Render();
    EXPECT_LE(ri.GetNumTextures(), 64);
    // The size drawn last is still there: drawing it again makes no new texture.
    int before = ri.GetNumTextures();
    c->Render();
    EXPECT_EQ(ri.GetNumTextures(), before);
    EXPECT_GT(ri.GetNumDrawCalls(), 0);
    RemoveContext("svg");
    std::filesystem::remove_all(dir);
}

TEST_F(RmlResourcesTest, FontSizesAreBoundedAndTextIsRightAfterEviction) {
    const auto draw = draw_text;
    SoftwareRenderInterface ri(480, 160);
    Context* c = make_text_context("font-resize", ri);
    const std::vector<byte> before = draw(c, ri, 20.f);
    int lit = 0;
    for (size_t i = 0; i < before.size(); i += 4) lit += before[i] > 128;
    ASSERT_GT(lit, 200) << "the text is drawn";

    // A window being resized: the text at 200 sizes, one per frame.
    int most_instances = 0, most_pages = 0, most_textures = 0;
    for (int step = 0; step < 200; ++step) {
        draw(c, ri, 8.f + 0.25f * float(step));
        most_instances = std::max(most_instances, detail::font_instance_count());
        most_pages = std::max(most_pages, detail::atlas_page_count());
        most_textures = std::max(most_textures, ri.GetNumTextures());
    }
    // Two faces are registered: a handful of sizes each, and the pages those need.
    EXPECT_LE(most_instances, 2 * 10);
    EXPECT_LE(most_pages, 3);
    EXPECT_LE(most_textures, 4) << "atlas pages of evicted sizes are released";

    // 20px was evicted long ago (the last sizes drawn are near 58px); it comes back the same.
    EXPECT_EQ(draw(c, ri, 20.f), before);
    SoftwareRenderInterface fresh_ri(480, 160);
    Context* fresh = make_text_context("font-fresh", fresh_ri);
    EXPECT_EQ(draw(fresh, fresh_ri, 20.f), before);
    fresh_ri.SavePng((std::filesystem::temp_directory_path() / "rml_font_evicted.png").string());
    RemoveContext("font-fresh");
    RemoveContext("font-resize");
}

TEST_F(RmlResourcesTest, EvictedFontSizesGiveTheirMemoryBack) {
    // One letter: its glyphs at every size fit one atlas page, whose 4 MiB would
    // otherwise come and go with the atlas's resets.
    SoftwareRenderInterface ri(480, 160);
    Context* c = make_text_context("font-memory", ri, "x");
    // Warm up: the kept sizes and the text's layout reach their bounds.
    for (int step = 0; step < 60; ++step) draw_text(c, ri, 8.f + 0.25f * float(step));
    const size_t warm = heap_in_use();
    // 400 more sizes, each evicted a few frames after its one use. Every size opens the
    // face again (tens of KiB with its size and glyph slot): kept, they would come to
    // MiBs.
    for (int step = 0; step < 400; ++step) draw_text(c, ri, 30.f + 0.25f * float(step));
    for (int step = 0; step < 8; ++step) draw_text(c, ri, 20.f);
    const size_t after = heap_in_use();
    EXPECT_LT(after, warm + (1u << 20)) << "the heap grew from " << warm << " to " << after << " bytes";
    RemoveContext("font-memory");
}
