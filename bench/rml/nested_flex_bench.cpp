// Layout of deeply nested flex containers against a flat document of as many boxes: a
// nest should cost about what its boxes cost, not double with every few levels.
#include <Rml/Core.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace Rml;

namespace {

// How each level of a nest is styled.
enum class Nest {
    // Two columns, the second wrapping, then a row that scrolls; every level grows into its
    // container with auto sizes, after a 10px label.
    Mixed,
    // Columns that scroll, each centred in its container by auto margins, after a label
    // of text: the shape of markup a fuzzer found.
    ScrollingColumns,
};

std::string level_style(Nest nest, int level) {
    if (nest == Nest::ScrollingColumns)
        return "display: flex; flex-direction: column; overflow: auto; margin: 2px auto; padding: 1px";
    const char* kinds[] = {"column", "column; flex-wrap: wrap", "row; overflow: auto"};
    return std::string("display: flex; flex-direction: ") + kinds[level % 3] + "; flex: 1 0 auto; padding: 1px";
}

// A document laid out without drawing: `depth` levels of a nest, each a container with a
// label, or (flat) as many labels and containers side by side in one column.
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
        context = CreateContext(name, Vector2i(1280, 720), nullptr);
        ElementDocument* doc = context->CreateDocument();
        auto sheet = std::make_shared<StyleSheetContainer>();
        sheet->LoadStyleSheetContainer("body { font-family: DejaVu Sans; font-size: 14px; width: 100%; height: 100%; }"
                                       " div { display: block; } .label { width: 10px; height: 10px; flex-shrink: 0; }"
                                       " .text { display: block; }",
                                       "nest.rcss");
        doc->SetStyleSheetContainer(sheet);
        Element* top = doc->AppendChild(doc->CreateElement("div"));
        top->SetProperty("display", "flex");
        top->SetProperty("flex-direction", "column");
        top->SetProperty("height", "100%");
        top->SetProperty("overflow", "auto");
        Element* parent = top;
        for (int i = 0; i < depth; ++i) {
            Element* level = parent->AppendChild(doc->CreateElement("div"));
            level->SetAttribute("style", level_style(nest, i));
            Element* label = level->AppendChild(doc->CreateElement("div"));
            if (nest == Nest::ScrollingColumns) {
                label->SetClassNames("text");
                label->SetInnerRML("Level " + std::to_string(i));
            } else {
                label->SetClassNames("label");
            }
            boxes += 2;
            if (!flat) parent = level;
        }
        doc->Show();
        context->Update();
    }
    ~Document() { RemoveContext(name); }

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
// figure. Arguments: the nest (0 mixed, 1 scrolling columns) and its depth.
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
    ->Args({1, 8})
    ->Args({1, 12})
    ->Unit(benchmark::kMicrosecond);

} // namespace
