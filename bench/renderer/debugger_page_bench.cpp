// The cost of the inspector's debugger page on the gfx thread: a game frame of
// 5,000 triangles interpreted into a workload, with and without the ImGui frame
// of the "Debugger" page drawn over that workload (the tree opened down to one
// draw call's view, the view modes colouring every call, the picking popup),
// through ImGui's render step that makes the draw data. The two frames alternate
// in every iteration; the counters are their mean times in milliseconds, and
// "overlay_ms" their difference: what the open page adds to a frame.
#include <benchmark/benchmark.h>

#include <chrono>

#include "f3dex2_frame.h"
#include "imgui_harness.h"
#include "debugger/debugger.h"
#include "debugger/picking.h"
#include "prismo/vi.h"

namespace {

using namespace Prismo;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_DebuggerPage(benchmark::State& bs) {
    test::F3DEX2Frame frame;
    test::ImGuiHarness imgui;
    ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
    DebuggerState state;
    VI vi;
    DebuggerDialogs dialogs;
    DrawCallKey key;
    bool keyRequested = false;
    state.viewTransformGroups = true;
    // The page opens along the last call of the frame, as a pick would leave it.
    frame.frame();
    const Workload& recorded = frame.submitted();
    if (recorded.fbPairCount == 0 || recorded.fbPairs[0].projectionCount == 0) {
        bs.SkipWithError("the frame recorded no draw call");
        return;
    }
    state.selectedPair = 0;
    state.selectedProjection = 0;
    state.selectedCall = recorded.fbPairs[0].projections[0].drawCallCount - 1;
    state.openSelection = true;

    Clock::duration baseline{}, withPage{};
    u64 frames = 0;
    for (auto _ : bs) {
        const auto t0 = Clock::now();
        frame.frame();
        const auto t1 = Clock::now();
        frame.frame();
        // The page writes only the draw calls' highlight colours, as it does to
        // the workload the State has just handed over.
        Workload& w = const_cast<Workload&>(frame.submitted());
        DebuggerPageInputs page;
        page.state = &state;
        page.vi = &vi;
        page.workload = &w;
        page.dialogs = &dialogs;
        page.newPresetKey = &key;
        page.newPresetRequested = &keyRequested;
        imgui.frame([&] { drawDebugger(page); }, [&] { drawPickPopup(state, w); });
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
        const auto t2 = Clock::now();
        baseline += t1 - t0;
        withPage += t2 - t1;
        frames++;
    }
    const double base = milliseconds(baseline) / double(frames), page = milliseconds(withPage) / double(frames);
    bs.counters["frame_ms"] = base;
    bs.counters["frame_with_page_ms"] = page;
    bs.counters["overlay_ms"] = page - base;
    bs.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
    bs.counters["drawcalls"] = frame.submitted().drawCallCount;
}
BENCHMARK(BM_DebuggerPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
