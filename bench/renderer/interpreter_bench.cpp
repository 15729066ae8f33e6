// Interpretation of a synthetic F3DEX2 frame of 5,000 triangles, recorded into
// a workload with no GPU services attached (the uploads are the frame renderer's).
#include <benchmark/benchmark.h>

#include "f3dex2_frame.h"

namespace {

using namespace Prismo;

using Frame = test::F3DEX2Frame;

void BM_F3DEX2Frame(benchmark::State& bs) {
    Frame f;
    for (auto _ : bs) f.frame();
    bs.counters["triangles"] = f.triangles;
    bs.counters["commands"] = f.commands;
    const Workload& w = f.submitted();
    bs.counters["recorded"] = static_cast<double>(w.drawData.faceIndices.size() / 3);
    bs.counters["drawcalls"] = w.drawCallCount;
}
BENCHMARK(BM_F3DEX2Frame)->Unit(benchmark::kMillisecond);

} // namespace
