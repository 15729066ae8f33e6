// Layout and render-list generation of a 500-element menu screen.
#include <Rml/Core.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace Rml;

namespace {

// Counts what it is given and draws nothing, so that the engine's own cost is measured.
class NullInterface : public RenderInterfaceCompatibility {
public:
    void RenderGeometry(Vertex*, int nv, int*, int, TextureHandle, const Vector2f&) override { vertices += nv; }
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(int, int, int, int) override {}
    bool GenerateTexture(TextureHandle& h, const byte*, const Vector2i&) override {
        h = ++next;
        return true;
    }
    long vertices = 0;
    TextureHandle next = 0;
};

const char* kSheet = R"(
    body { width: 100%; height: 100%; font-family: DejaVu Sans; font-size: 20dp; line-height: 20dp; color: #f2f2f2; }
    .menu { display: flex; flex-direction: column; width: 100%; height: 100%; padding: 16dp; box-sizing: border-box; overflow-y: auto; }
    .row { display: flex; flex-direction: row; align-items: center; column-gap: 24dp; height: 72dp; flex-shrink: 0;
           border-bottom-width: 1.1dp; border-color: #ffffff33; }
    .label { display: block; flex-grow: 1; font-size: 18dp; letter-spacing: 2.52dp; }
    .button { display: flex; align-items: center; justify-content: center; padding: 0 21.8dp; height: 48dp; border-width: 1.1dp;
              border-radius: 12dp; border-color: #1d5de2cc; background-color: #1d5de20d; tab-index: auto; }
    .button:hover { background-color: #1d5de24d; }
    .icon { display: block; width: 32dp; height: 32dp; border-radius: 16dp; background-color: #cccccc; transform: translate(0, 0); }
)";

struct Screen {
    NullInterface ri;
    Context* context = nullptr;
    int elements = 0;

    Screen() {
        Initialise();
        LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        context = CreateContext("bench", Vector2i(1920, 1080), ri.GetAdaptedInterface());
        context->SetDensityIndependentPixelRatio(1.f);
        ElementDocument* doc = context->CreateDocument();
        auto sheet = std::make_shared<StyleSheetContainer>();
        sheet->LoadStyleSheetContainer(kSheet, "bench.rcss");
        doc->SetStyleSheetContainer(sheet);
        Element* menu = doc->AppendChild(doc->CreateElement("div"));
        menu->SetClassNames("menu");
        // 100 rows of a label, an icon and three buttons with their labels: 100 * 5 elements
        // plus the buttons' text, about 500 elements and 400 text runs.
        for (int r = 0; r < 100; ++r) {
            Element* row = menu->AppendChild(doc->CreateElement("div"));
            row->SetClassNames("row");
            Element* label = row->AppendChild(doc->CreateElement("div"));
            label->SetClassNames("label");
            label->SetInnerRML("Option number " + std::to_string(r));
            row->AppendChild(doc->CreateElement("div"))->SetClassNames("icon");
            for (const char* text : {"Off", "On", "Auto"}) {
                Element* b = row->AppendChild(doc->CreateElement("button"));
                b->SetClassNames("button");
                b->SetInnerRML(text);
            }
            elements += 5;
        }
        doc->Show();
        context->Update();
        context->Render();
    }
    ~Screen() { RemoveContext("bench"); }
};

Screen& screen() {
    static Screen s;
    return s;
}

// Each benchmark starts with the pointer over the same button, whichever ran before it:
// the hover test after each layout costs what it costs in a frame with the pointer in
// the window, and no benchmark inherits another's hover.
void place_pointer(Screen& s) {
    s.context->ProcessMouseMove(1700, 40, 0);
    s.context->Update();
}

void BM_MenuLayout(benchmark::State& state) {
    Screen& s = screen();
    place_pointer(s);
    for (auto _ : state) {
        s.context->RequestFullLayout();
        s.context->Update();
    }
    state.counters["elements"] = double(s.elements);
}
BENCHMARK(BM_MenuLayout)->Unit(benchmark::kMicrosecond);

void BM_MenuRenderList(benchmark::State& state) {
    Screen& s = screen();
    place_pointer(s);
    s.ri.vertices = 0;
    for (auto _ : state) s.context->Render();
    state.counters["vertices/frame"] = double(s.ri.vertices) / double(state.iterations());
}
BENCHMARK(BM_MenuRenderList)->Unit(benchmark::kMicrosecond);

// The menu frame: a full layout and the render list, one after the other.
void BM_MenuFrame(benchmark::State& state) {
    Screen& s = screen();
    place_pointer(s);
    for (auto _ : state) {
        s.context->RequestFullLayout();
        s.context->Update();
        s.context->Render();
    }
}
BENCHMARK(BM_MenuFrame)->Unit(benchmark::kMicrosecond);

// One frame as the UI runs it when a hover changes: restyle, layout, render list.
void BM_MenuHoverFrame(benchmark::State& state) {
    Screen& s = screen();
    place_pointer(s);
    int i = 0;
    for (auto _ : state) {
        s.context->ProcessMouseMove(1700 + (i & 1) * 40, 40 + 72 * (i % 10), 0);
        s.context->Update();
        s.context->Render();
        ++i;
    }
}
BENCHMARK(BM_MenuHoverFrame)->Unit(benchmark::kMicrosecond);

// Everything from scratch: cascade of every element, layout and render list.
void BM_MenuFullRestyleFrame(benchmark::State& state) {
    Screen& s = screen();
    place_pointer(s);
    for (auto _ : state) {
        s.context->ForceRelayout();
        s.context->Render();
    }
}
BENCHMARK(BM_MenuFullRestyleFrame)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// A chain of nested flex columns, each holding a label and the next column, laid out
// from scratch: its cost should grow with the depth, not double with each level.
struct Chain {
    NullInterface ri;
    Context* context = nullptr;
    std::string name;

    explicit Chain(int depth, const char* direction = "column")
        : name(std::string("chain-") + direction + std::to_string(depth)) {
        Initialise();
        LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        context = CreateContext(name, Vector2i(1280, 720), ri.GetAdaptedInterface());
        ElementDocument* doc = context->CreateDocument();
        auto sheet = std::make_shared<StyleSheetContainer>();
        sheet->LoadStyleSheetContainer("body { font-family: DejaVu Sans; font-size: 16px; } div { display: flex; "
                                       "flex-direction: " +
                                           std::string(direction) +
                                           "; padding: 2px; }"
                                           " span { display: block; height: 20px; }",
                                       "chain.rcss");
        doc->SetStyleSheetContainer(sheet);
        Element* parent = doc;
        for (int i = 0; i < depth; ++i) {
            Element* col = parent->AppendChild(doc->CreateElement("div"));
            col->AppendChild(doc->CreateElement("span"))->SetInnerRML("Level " + std::to_string(i));
            parent = col;
        }
        doc->Show();
        context->Update();
    }
    ~Chain() { RemoveContext(name); }
};

Chain& chain(int depth, bool row) {
    static Chain* chains[2][32] = {};
    Chain*& c = chains[row][depth];
    if (!c) c = new Chain(depth, row ? "row" : "column");
    return *c;
}

void lay_out(Chain& c) {
    c.context->RequestFullLayout();
    c.context->Update();
}

void BM_NestedColumnsLayout(benchmark::State& state) {
    Chain& c = chain(int(state.range(0)), false);
    for (auto _ : state) lay_out(c);
}
BENCHMARK(BM_NestedColumnsLayout)->Arg(7)->Arg(14)->Unit(benchmark::kMicrosecond);

// The same chain of rows, whose items stretch to the height of their line.
void BM_NestedRowsLayout(benchmark::State& state) {
    Chain& c = chain(int(state.range(0)), true);
    for (auto _ : state) lay_out(c);
}
BENCHMARK(BM_NestedRowsLayout)->Arg(7)->Arg(14)->Unit(benchmark::kMicrosecond);

// Depth 14 against depth 7 (goal: at most twice the time), the two laid out in turn
// within each iteration, which comes first alternating, so that the load of a shared
// machine weighs on both alike. Each layout is timed on its own and the medians are
// compared, so that a time slice lost to another program in one layout does not count;
// `ratio` is the figure. Argument: 1 for rows.
void BM_NestedDepthRatio(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    bool row = state.range(0) != 0;
    Chain& shallow = chain(7, row);
    Chain& deep = chain(14, row);
    std::vector<double> t_shallow, t_deep;
    bool deep_first = false;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            bool is_deep = (k == 0) == deep_first;
            auto t0 = clock::now();
            lay_out(is_deep ? deep : shallow);
            (is_deep ? t_deep : t_shallow)
                .push_back(std::chrono::duration<double, std::micro>(clock::now() - t0).count());
        }
        deep_first = !deep_first;
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    double m_shallow = median(t_shallow), m_deep = median(t_deep);
    state.counters["depth7_us"] = m_shallow;
    state.counters["depth14_us"] = m_deep;
    state.counters["ratio"] = m_deep / m_shallow;
}
BENCHMARK(BM_NestedDepthRatio)->ArgName("rows")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A settings page of 280 elements: 40 option rows of a label, a description and a
// select with three options, in a scrolling column.
struct Settings {
    NullInterface ri;
    Context* context = nullptr;
    int elements = 0;

    Settings() {
        Initialise();
        LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        context = CreateContext("settings", Vector2i(1920, 1080), ri.GetAdaptedInterface());
        ElementDocument* doc = context->CreateDocument();
        auto sheet = std::make_shared<StyleSheetContainer>();
        sheet->LoadStyleSheetContainer(
            "body { width: 100%; height: 100%; font-family: DejaVu Sans; font-size: 18px; color: #f2f2f2; }"
            " .page { display: flex; flex-direction: column; height: 100%; overflow-y: auto; padding: 16px; "
            "box-sizing: border-box; }"
            " .option { display: flex; flex-direction: row; align-items: center; height: 64px; flex-shrink: 0; "
            "margin-bottom: 8px; }"
            " .text { display: flex; flex-direction: column; flex-grow: 1; } .label { display: block; } .desc { "
            "display: block; font-size: 14px; }"
            " select { width: 240px; height: 40px; } option { height: 32px; }",
            "settings.rcss");
        doc->SetStyleSheetContainer(sheet);
        Element* page = doc->AppendChild(doc->CreateElement("div"));
        page->SetClassNames("page");
        ++elements;
        for (int r = 0; r < 40; ++r) {
            Element* row = page->AppendChild(doc->CreateElement("div"));
            row->SetClassNames("option");
            Element* text = row->AppendChild(doc->CreateElement("div"));
            text->SetClassNames("text");
            Element* label = text->AppendChild(doc->CreateElement("div"));
            label->SetClassNames("label");
            label->SetInnerRML("Setting " + std::to_string(r));
            Element* desc = text->AppendChild(doc->CreateElement("div"));
            desc->SetClassNames("desc");
            desc->SetInnerRML("What this setting changes, in a sentence or so.");
            Element* select = row->AppendChild(doc->CreateElement("select"));
            for (const char* v : {"Low", "Medium", "High"}) {
                Element* o = select->AppendChild(doc->CreateElement("option"));
                o->SetAttribute("value", String(v));
                o->SetInnerRML(v);
            }
            elements += 7;
        }
        doc->Show();
        context->Update();
        context->Render();
    }
    ~Settings() { RemoveContext("settings"); }
};

void BM_SettingsPageLayout(benchmark::State& state) {
    static Settings s;
    for (auto _ : state) {
        s.context->RequestFullLayout();
        s.context->Update();
    }
    state.counters["elements"] = double(s.elements);
}
BENCHMARK(BM_SettingsPageLayout)->Unit(benchmark::kMicrosecond);

} // namespace
