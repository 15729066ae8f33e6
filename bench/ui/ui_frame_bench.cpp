// The idle frame of a settings dialog of about 60 rows: the UI's whole present
// (event drain, update passes, engine update and render) against the engine's
// own update and render of the same document, in one run.

#include <tarnixui/basic_widgets.h>
#include <tarnixui/input_widgets.h>
#include <tarnixui/modals.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <Rml/Core.h>

#include <benchmark/benchmark.h>

#include "null_render_interface.h"

#include <filesystem>

namespace {

using namespace tarnixui;

// Builds one dialog with a long list of mixed controls and times its unchanging frame in two ways.
// One benchmark calls only the engine's Update and Render on the context; the other goes through
// present_frame, so the gap between them is what the UI layer adds. Both use the single instance
// from dialog(), whose constructor starts the UI and whose destructor stops it. The render
// interface only counts vertices, which keeps drawing cost out of both figures.
struct Dialog {
    NullInterface ri;
    TabbedModal* modal = nullptr;

    Dialog() {
        std::filesystem::current_path(KVN_BUILD_ROOT);
        register_primary_font("Inter-Regular.otf", "Inter");
        add_primary_font_file("Inter-Bold.otf");
        start_ui(ri.GetAdaptedInterface(), Rml::Vector2i(1920, 1080));
        modal = TabbedModal::create(ModalType::Default);
        modal->context.open();
        modal->add_tab("Graphics", "graphics", [](ContextId ctx, Element* body) {
            Element* list = ctx.create_element<Element>(body, 0u, "div", false);
            list->set_width(100, Unit::Percent);
            list->set_overflow_y(2);
            for (int i = 0; i < 60; ++i) {
                Element* row = ctx.create_element<Element>(list, 0u, "div", false);
                row->set_display(5);
                row->set_align_items(2);
                row->set_height(72);
                row->set_gap(24);
                ctx.create_element<Label>(row, "Option " + std::to_string(i), LabelStyle::Small)->set_flex_grow(1);
                // The 60 rows split evenly into 20 toggles, 20 sliders and 20 radios, so no one
                // control type dominates the frame.
                switch (i % 3) {
                case 0: ctx.create_element<Toggle>(row, 0); break;
                case 1: {
                    Slider* s = ctx.create_element<Slider>(row, SliderType::Percent);
                    s->set_width(300, Unit::Px);
                    // Sliders land on i = 1, 4, 7 up to 58, so each shows a different value.
                    s->set_value(i);
                    break;
                }
                default: {
                    Radio* r = ctx.create_element<Radio>(row);
                    r->add_option("Off");
                    r->add_option("On");
                    break;
                }
                }
            }
        });
        modal->open();
        modal->context.close();
        // Runs a few frames up front so that the work of first showing the dialog stays out of the
        // timed loops.
        for (int i = 0; i < 5; ++i) present_frame(1920, 1080);
    }
    // Members are destroyed after this body, so ri is still alive while the UI that draws through
    // it shuts down.
    ~Dialog() { stop_ui(); }
};

// Destroyed at exit, before the UI's own tables, so the UI stops cleanly.
Dialog& dialog() {
    static Dialog d;
    return d;
}

void BM_EngineUpdateAndRender(benchmark::State& state) {
    Dialog& d = dialog();
    // Fetched after dialog(), because that call is what starts the UI on first use.
    Rml::Context* context = get_rml_context();
    for (auto _ : state) {
        context->Update();
        context->Render();
    }
    benchmark::DoNotOptimize(d.ri.vertices);
}
BENCHMARK(BM_EngineUpdateAndRender)->Unit(benchmark::kMicrosecond);

void BM_UiIdleFrame(benchmark::State& state) {
    Dialog& d = dialog();
    // Nothing changes and no input is injected between frames, so this measures the standing cost
    // of a frame.
    for (auto _ : state) present_frame(1920, 1080);
    benchmark::DoNotOptimize(d.ri.vertices);
}
BENCHMARK(BM_UiIdleFrame)->Unit(benchmark::kMicrosecond);

} // namespace
