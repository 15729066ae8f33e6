// Layout of deeply nested flex containers against a flat document of as many boxes: a
// nest should cost about what its boxes cost, not double with every few levels.
#include <Rml/Core.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Rml;

namespace {

// How each level of a nest is styled.
enum class Nest {
    // Two columns, the second wrapping, then a row that scrolls; every level grows into its
    // container with auto sizes, after a 10px label.
    Mixed,
    // Markup a fuzzer found (tests/rml/fixtures): a dozen flex columns that scroll, nested
    // in options and divs, in a 64x48 context with no style sheet, as its driver lays it out.
    // Its flat document is as many divs of a line of text side by side.
    Fuzzed,
};

// Elements of a subtree, its root and scrollbar parts included.
int count_elements(Element* e) {
    int n = 1;
    for (int i = 0; i < e->GetNumChildren(true); ++i) n += count_elements(e->GetChild(i));
    return n;
}

// A document laid out without drawing: `depth` levels of the mixed nest in a 500x100 box
// that scrolls, or (flat) as many levels side by side, each with its label but no nest;
// or the fuzzer's markup, whose depth is its own.
struct Document {
    static std::string name_of(Nest nest, int depth, bool flat) {
        return std::string(flat ? "flat-" : "nest-") + std::to_string(int(nest)) + "-" + std::to_string(depth);
    }

    Context* context = nullptr;
    std::string name;
    int boxes = 0;

    Document(Nest nest, int depth, bool flat) : name(name_of(nest, depth, flat)) {
        Initialise();
        LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        if (nest == Nest::Fuzzed) {
            make_fuzzed(flat);
            return;
        }
        context = CreateContext(name, Vector2i(1280, 720), nullptr);
        ElementDocument* doc = context->CreateDocument();
        auto sheet = std::make_shared<StyleSheetContainer>();
        sheet->LoadStyleSheetContainer(
            "body { font-family: DejaVu Sans; font-size: 14px; } div { display: block; }"
            " .scroller { width: 500px; height: 100px; overflow: auto; }"
            " .mixed { display: flex; flex: 1 0 auto; padding: 1px; flex-direction: column; }"
            " .mixed.wrap { flex-wrap: wrap; } .mixed.row { flex-direction: row; overflow: auto; }"
            " .label { width: 10px; height: 10px; flex-shrink: 0; }",
            "nest.rcss");
        doc->SetStyleSheetContainer(sheet);
        Element* scroller = doc->AppendChild(doc->CreateElement("div"));
        scroller->SetClassNames("scroller");
        Element* parent = scroller;
        for (int i = 0; i < depth; ++i) {
            Element* level = parent->AppendChild(doc->CreateElement("div"));
            const char* kinds[] = {"mixed", "mixed wrap", "mixed row"};
            level->SetClassNames(kinds[i % 3]);
            level->AppendChild(doc->CreateElement("div"))->SetClassNames("label");
            boxes += 2;
            if (!flat) parent = level;
        }
        doc->Show();
        context->Update();
    }
    ~Document() { RemoveContext(name); }

    void make_fuzzed(bool flat) {
        context = CreateContext(name, Vector2i(64, 48), nullptr);
        ElementDocument* doc = context->CreateDocument();
        doc->Show();
        Element* host = doc->AppendChild(doc->CreateElement("div"));
        std::ifstream in(RML_FIXTURE_DIR "/nested_scrolling_columns.rml", std::ios::binary);
        host->SetInnerRML(std::string(std::istreambuf_iterator<char>(in), {}));
        context->Update();
        boxes = count_elements(host);
        if (!flat) return;
        host->SetInnerRML("");
        for (int i = 0; i < boxes; ++i) host->AppendChild(doc->CreateElement("div"))->SetInnerRML("0");
        context->Update();
    }

    void lay_out() {
        context->RequestFullLayout();
        context->Update();
    }
};

Document& document(Nest nest, int depth, bool flat) {
    static Document* made[2][2][32] = {};
    Document*& d = made[int(nest)][flat][depth];
    if (!d) d = new Document(nest, depth, flat);
    return *d;
}

// The nest against the flat document of as many boxes, laid out in turn within each
// iteration (which comes first alternating, so that the load of a shared machine weighs on
// both alike), each layout timed on its own and the medians compared: `ratio` is the
// figure. Arguments: the nest (0 mixed, 1 the fuzzer's) and its depth.
void BM_NestedFlexAgainstFlat(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    Nest nest = Nest(state.range(0));
    int depth = int(state.range(1));
    Document& nested = document(nest, depth, false);
    Document& flat = document(nest, depth, true);
    std::vector<double> t_nested, t_flat;
    bool nested_first = false;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            bool is_nested = (k == 0) == nested_first;
            auto t0 = clock::now();
            (is_nested ? nested : flat).lay_out();
            (is_nested ? t_nested : t_flat)
                .push_back(std::chrono::duration<double, std::micro>(clock::now() - t0).count());
        }
        nested_first = !nested_first;
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    double m_nested = median(t_nested), m_flat = median(t_flat);
    state.counters["boxes"] = double(nested.boxes);
    state.counters["nested_us"] = m_nested;
    state.counters["flat_us"] = m_flat;
    state.counters["ratio"] = m_nested / m_flat;
}
BENCHMARK(BM_NestedFlexAgainstFlat)
    ->ArgNames({"nest", "depth"})
    ->Args({0, 12})
    ->Args({0, 24})
    ->Args({1, 12})
    ->Unit(benchmark::kMicrosecond);

} // namespace
