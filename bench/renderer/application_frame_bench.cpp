// The whole application in its own 320x240 window on lavapipe (an X display is
// needed: xvfb-run, SDL's x11 driver), vsync off.
//
// BM_EmptyFrame and BM_TriangleFrame: the time from handing a game frame over to
// its present, for an empty frame and for a frame of 5,000 shaded triangles. Each
// iteration also runs a bare program in the same process that only clears and
// presents a swap-chain image of its own window, right before the frame, so that
// both see the same load. The benchmark's time is the frame's; "x_bare" is the
// frame's total time over the bare present's. Per game frame, "interpreter_cpu_ms"
// is the CPU time of the calling thread in the interpreter (the lists and the
// screen update), "workload_cpu_ms" and "present_cpu_ms" those threads' CPU time,
// "x_interpreter" the workload thread's over the interpreter's, "render_ms"
// the workload thread's wall time drawing the display frame, and "lavapipe_cpu_ms"
// the CPU time of lavapipe's rasteriser threads (the bare program's included):
// the device's own work, far less noisy on a loaded machine than wall times.
//
// Each frame runs with the interpreter's render-to-RAM route on (the default) and
// off. The frames are raw RDP lists, double-buffered (the screen shows the image
// the frame drew, so each one is presented).
//
// BM_InterpolatedFrame: a game at 30 frames a second (two screen updates a frame,
// handed over every 1/30 s) on a manual 60 Hz target, so that every game frame
// becomes an in-between display frame and one at the game frame's own weight. "x_game" is the in-between
// frame's mean render time over the game-weight frame's in the same run, and
// "interval_error_mean_ms" and "interval_error_p99_ms" the present intervals'
// distance from 1/60 s, from the present log.
//
// BM_InspectorOverlay alternates, within one run, the triangle frame with the
// developer overlay's "Game editor" window open on its debugger page and the same frame without it
// (the inspector parked outside its slot), and reports both means and the cost.
//
// In a sanitizer build (CI runs every benchmark once there) the triangle frame
// keeps its first 300 triangles; the figures are meaningful from an optimised
// build only.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <grael/render_interface.h>
#include <grael/vulkan_interface.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "debugger/debugger_inspector_page.h"
#include "inspector_overlay/game_editor_window.h"
#include "inspector_overlay/inspector.h"
#include "inspector_state/inspector_state.h"
#include "interpreter/state.h"
#include "prismo/app/application.h"
#include "app/workload_thread.h"
#include "gpu/render_worker.h"
#include "prismo/interpreter.h"
#include "prismo/records/queues.h"
#include "raster/raster_shader_cache.h"

namespace {

using namespace Prismo;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr u32 kTriangles = 300;
#else
constexpr u32 kTriangles = 5000;
#endif
constexpr u32 kW = 320, kH = 240, kRAM = 0x800000;
constexpr u32 kImages[2] = {0x100000, 0x140000};
// Each frame kind's two lists get 1 MiB each (the triangle list takes 560 KiB).
constexpr u32 kDepth = 0x180000, kLists = 0x200000, kListSpan = 0x200000;

// The present thread writes its log ("kvn_present.log") into the working
// directory: a temporary one, removed at exit.
std::filesystem::path& logDirectory() {
    static std::filesystem::path directory;
    return directory;
}

[[maybe_unused]] const bool environmentSet = [] {
    setenv("LP_NUM_THREADS", "2", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    char pattern[] = "/tmp/kvn_application_bench.XXXXXX";
    if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) {
        logDirectory() = pattern;
        setenv("KVN_PACING_LOG", "1", 1);
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(logDirectory(), error);
        });
    }
    return true;
}();

// The present log's start times (milliseconds), from line `first` on.
std::vector<double> presentStarts(size_t first) {
    std::vector<double> starts;
    if (logDirectory().empty()) return starts;
    std::ifstream log(logDirectory() / "kvn_present.log");
    std::string line;
    for (size_t i = 0; std::getline(log, line); i++)
        if (i >= first) starts.push_back(std::atof(line.c_str()));
    return starts;
}

double callingThreadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool displayReady() {
    static const bool ready = [] {
        if (std::getenv("DISPLAY") == nullptr) return false;
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }();
    return ready;
}

// Raw RDP commands into console RAM (host-order words).
struct ListWriter {
    std::vector<u8>& ram;
    u32 at;
    void word(u32 v) {
        std::memcpy(ram.data() + at, &v, 4);
        at += 4;
    }
    void command(u32 w0, u32 w1) { word(w0), word(w1); }
    // A one-colour triangle with a flat top at (x, y), `size` pixels, depth z.
    void triangle(float x, float y, float size, u8 r, u8 g, u8 b, float z) {
        const auto fixed = [](float f) { return u32(s32(std::lround(f * 65536.0f))); };
        const auto line = [](float f) { return u32(s32(std::lround(f * 4))) & 0x3FFF; };
        // v0 (x, y), v1 (x + size, y + size / 2), v2 (x, y + size): left major.
        const float dxh = 0.0f, dxm = 2.0f, dxl = -2.0f;
        word(0x0D000000u | 1u << 23 | line(y + size));
        word(line(y + size / 2) << 16 | line(y));
        word(fixed(x + size));
        word(fixed(dxl));
        word(fixed(x));
        word(fixed(dxh));
        word(fixed(x));
        word(fixed(dxm));
        word(u32(r) << 16 | g);
        word(u32(b) << 16 | 255);
        for (int i = 0; i < 14; i++) word(0);
        word(u32(s64(std::llround(double(z) * 2147483648.0))));
        word(0), word(0), word(0);
    }
};

// Writes the two lists of a frame (one per image); returns their ends.
void writeFrame(std::vector<u8>& ram, u32 triangles, u32 base, u32 ends[2]) {
    for (u32 i = 0; i < 2; i++) {
        ListWriter l{ram, base + i * kListSpan / 2};
        l.command(0x3F000000u | 2u << 19 | (kW - 1), kImages[i]); // colour image, RGBA16
        l.command(0x3E000000u, kDepth);
        l.command(0x2D000000u, (kW * 4) << 12 | (kH * 4));
        l.command(0x2F300000u, 0); // fill mode
        l.command(0x3F000000u | 2u << 19 | (kW - 1), kDepth);
        l.command(0x37000000u, 0xFFFCFFFCu);
        l.command(0x36000000u | ((kW - 1) * 4) << 12 | ((kH - 1) * 4), 0);
        l.command(0x3F000000u | 2u << 19 | (kW - 1), kImages[i]);
        l.command(0x37000000u, 0x003F003Fu);
        l.command(0x36000000u | ((kW - 1) * 4) << 12 | ((kH - 1) * 4), 0);
        if (triangles > 0) {
            l.command(0x2F000000u | 3u << 6 | 3u << 4, 1u << 4 | 1u << 5); // no dither; z compare and update
            // Combine: shade, both cycles.
            const u32 cA = 0, cB = 8, cC = 16, cD = 4, aA = 7, aB = 7, aC = 7, aD = 4;
            const u32 w0 = cA << 20 | cC << 15 | aA << 12 | aC << 9 | cA << 5 | cC;
            const u32 w1 =
                cB << 28 | cB << 24 | aA << 21 | aC << 18 | cD << 15 | aB << 12 | aD << 9 | cD << 6 | aB << 3 | aD;
            l.command(0x3C000000u | (w0 & 0xFFFFFF), w1);
            for (u32 t = 0; t < triangles; t++) {
                const float x = float((t * 37) % (kW - 24)), y = float((t * 53) % (kH - 24));
                l.triangle(x, y, 16.0f, u8(t * 7), u8(t * 13), u8(t * 3), float(t % 997) / 1000.0f);
            }
        }
        l.command(0x29000000u, 0); // full sync
        ends[i] = l.at;
    }
}

struct Console {
    std::vector<u8> ram = std::vector<u8>(kRAM, 0);
    u32 vi[14] = {};
    u32 mi = 0;
    u32 ends[2][2] = {}; // [frame kind][image]
    Console() {
        vi[0] = 2;
        vi[2] = kW;
        vi[9] = (108u << 16) | 748;
        vi[10] = (37u << 16) | 511;
        vi[12] = 0x200;
        vi[13] = 0x400;
        writeFrame(ram, 0, kLists, ends[0]);
        writeFrame(ram, kTriangles, kLists + kListSpan, ends[1]);
    }
    ConsoleLinks links() {
        ConsoleLinks l;
        l.rdram = ram.data();
        l.rdramSize = kRAM;
        l.miInterruptRegister = &mi;
        for (u32 i = 0; i < 14; i++) l.viRegisters[i] = &vi[i];
        return l;
    }
};

// The application, made once for the process.
struct Running {
    Console console;
    std::unique_ptr<Application> app;
    u32 frame = 0;

    static Running* get() {
        static Running* running = []() -> Running* {
            if (!displayReady()) return nullptr;
            auto* r = new Running();
            ApplicationConfiguration c;
            c.useDefaultUserPath = false;
            c.useConfigurationFile = false;
            ApplicationHost host;
            host.vsync = false;
            r->app = std::make_unique<Application>(r->console.links(), c, host);
            r->app->userConfig.resolution = UserConfiguration::Resolution::Original;
            r->app->userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
            if (r->app->setup(0) != Application::SetupResult::Success || r->app->getDevice() == nullptr) return nullptr;
            SDL_SetWindowSize(r->app->getWindow()->getWindowHandle(), kW, kH);
            SDL_PumpEvents();
            r->app->getRasterShaderCache()->waitForPipelineCreation();
            return r;
        }();
        return running;
    }

    // CPU seconds of this thread in the interpreter; wall seconds from hand-over
    // to the end of the interpreter's work, and on to the workload thread's end.
    double interpreterSeconds = 0.0;
    double interpreterWall = 0.0, workloadWall = 0.0;

    // One game frame of the kind, from hand-over to present; `updates` screen
    // updates a frame set the game's rate (60 / updates).
    void run(u32 kind, u32 updates = 1) {
        const u32 image = frame++ % 2;
        const auto start = Clock::now();
        const double cpuStart = callingThreadCPUSeconds();
        app->processDisplayLists(console.ram.data(), kLists + kind * kListSpan + image * kListSpan / 2,
                                 console.ends[kind][image], false);
        console.vi[1] = kImages[image] + kW * 2;
        for (u32 i = 0; i < updates; i++) app->updateScreen();
        interpreterSeconds += callingThreadCPUSeconds() - cpuStart;
        const auto handedOver = Clock::now();
        State& state = app->getInterpreter()->state();
        app->getWorkloadQueue()->waitForWorkloadId(state.workloadId);
        const auto processed = Clock::now();
        app->getPresentQueue()->waitForPresentId(state.presentId);
        interpreterWall += std::chrono::duration<double>(handedOver - start).count();
        workloadWall += std::chrono::duration<double>(processed - handedOver).count();
    }

    // The workload thread's render times so far: frames and microseconds of each kind.
    void renderTimes(u64 frames[2], s64 micros[2]) const {
        const WorkloadThread::RenderTimes& t = app->getWorkloadThread()->renderTimes();
        for (int i = 0; i < 2; i++) {
            frames[i] = t.frames[i].load();
            micros[i] = t.micros[i].load();
        }
    }
};

// CPU seconds the threads of this process named `name` (or, with `prefix`, whose
// names start with it) have used so far: the scheduler's run time in nanoseconds,
// or user and system clock ticks where that is not kept; 0 when there is no such thread.
double threadCPUSeconds(const std::string& name, bool prefix = false) {
    std::error_code error;
    double seconds = 0.0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || (prefix ? line.rfind(name, 0) != 0 : line != name)) continue;
        std::ifstream schedstat(entry.path() / "schedstat");
        double nanoseconds = 0.0;
        if (schedstat >> nanoseconds) {
            seconds += nanoseconds * 1e-9;
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The fields after the parenthesised name: state is the 3rd; utime and stime the 14th and 15th.
        const size_t close = all.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(all.substr(close + 2));
        std::string field;
        double ticks = 0.0;
        for (int i = 3; i <= 15 && fields >> field; i++)
            if (i >= 14) ticks += std::stod(field);
        seconds += ticks / double(sysconf(_SC_CLK_TCK));
    }
    return seconds;
}

// A bare program: its own window and swap chain, a clear and a present per frame.
struct BarePresent {
    std::unique_ptr<grael::RenderInterface> renderInterface;
    std::unique_ptr<grael::RenderDevice> device;
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<grael::RenderSwapChain> swapChain;
    std::unique_ptr<grael::RenderCommandSemaphore> acquire;
    std::vector<std::unique_ptr<grael::RenderCommandSemaphore>> release;
    std::vector<std::unique_ptr<grael::RenderFramebuffer>> framebuffers;

    static BarePresent* get() {
        static BarePresent* bare = []() -> BarePresent* {
            if (!displayReady()) return nullptr;
            auto* b = new BarePresent();
            b->renderInterface = grael::CreateVulkanInterface(grael::VulkanInterfaceOptions{});
            if (b->renderInterface) b->device = b->renderInterface->createDevice("");
            if (!b->device) return nullptr;
            b->window = SDL_CreateWindow("bare", 0, 0, kW, kH, SDL_WINDOW_VULKAN);
            if (b->window == nullptr) return nullptr;
            b->worker = std::make_unique<RenderWorker>(b->device.get(), "Bare", grael::RenderCommandListType::DIRECT);
            grael::RenderSwapChainDesc desc{b->window, grael::RenderFormat::B8G8R8A8_UNORM, 2, false, 0};
            b->swapChain = b->worker->commandQueue->createSwapChain(desc);
            if (!b->swapChain || !b->swapChain->resize()) return nullptr;
            b->swapChain->setVsyncEnabled(false);
            b->acquire = b->device->createCommandSemaphore();
            for (u32 i = 0; i < b->swapChain->getTextureCount(); i++) {
                b->release.push_back(b->device->createCommandSemaphore());
                const grael::RenderTexture* colors[] = {b->swapChain->getTexture(i)};
                grael::RenderFramebufferDesc f;
                f.colorAttachments = colors;
                f.colorAttachmentsCount = 1;
                b->framebuffers.push_back(b->device->createFramebuffer(f));
            }
            for (int i = 0; i < 5; i++) b->present();
            return b;
        }();
        return bare;
    }

    void present() {
        u32 index = 0;
        if (!swapChain->acquireTexture(acquire.get(), &index)) return;
        grael::RenderCommandList* list = worker->commandList.get();
        list->begin();
        grael::RenderTextureBarrier toColor{swapChain->getTexture(index), grael::RenderTextureLayout::COLOR_WRITE};
        list->barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list->setFramebuffer(framebuffers[index].get());
        list->clearColor(0, grael::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
        grael::RenderTextureBarrier toPresent{swapChain->getTexture(index), grael::RenderTextureLayout::PRESENT};
        list->barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        list->end();
        const grael::RenderCommandList* lists[] = {list};
        grael::RenderCommandSemaphore* waits[] = {acquire.get()};
        grael::RenderCommandSemaphore* signals[] = {release[index].get()};
        worker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker->commandFence.get());
        worker->wait();
        swapChain->present(index, signals, 1);
    }
};

void BM_BareClearAndPresent(benchmark::State& state) {
    BarePresent* bare = BarePresent::get();
    if (bare == nullptr) {
        state.SkipWithError("no X display or Vulkan device");
        return;
    }
    for (auto _ : state) bare->present();
}
BENCHMARK(BM_BareClearAndPresent)->Unit(benchmark::kMillisecond);

// Per game frame, the CPU time of the interpreter (this thread) and of the queue
// threads, and the workload thread's render time, from the start of a run.
struct FrameCosts {
    Running& running;
    double interpreter, workload, present, rasteriser, interpreterWall, workloadWall;
    u64 frames[2];
    s64 micros[2];
    explicit FrameCosts(Running& r)
        : running(r), interpreter(r.interpreterSeconds), workload(threadCPUSeconds("Prismo Workload")),
          present(threadCPUSeconds("Prismo Present")), rasteriser(threadCPUSeconds("llvmpipe-", true)),
          interpreterWall(r.interpreterWall),
          workloadWall(r.workloadWall) {
        r.renderTimes(frames, micros);
    }
    void report(benchmark::State& state) const {
        const double n = std::max<double>(double(state.iterations()), 1.0);
        // Where a frame's time goes: the interpreter, then until the workload
        // thread is done with it (the rest, to the present, is the present thread's).
        state.counters["interpreter_ms"] = (running.interpreterWall - interpreterWall) * 1e3 / n;
        state.counters["until_workload_done_ms"] = (running.workloadWall - workloadWall) * 1e3 / n;
        u64 f[2];
        s64 m[2];
        running.renderTimes(f, m);
        state.counters["display_frames"] = double(f[0] + f[1] - frames[0] - frames[1]) / n;
        const double interpreterMs = (running.interpreterSeconds - interpreter) * 1e3 / n;
        const double workloadMs = (threadCPUSeconds("Prismo Workload") - workload) * 1e3 / n;
        state.counters["interpreter_cpu_ms"] = interpreterMs;
        state.counters["workload_cpu_ms"] = workloadMs;
        state.counters["present_cpu_ms"] = (threadCPUSeconds("Prismo Present") - present) * 1e3 / n;
        state.counters["lavapipe_cpu_ms"] = (threadCPUSeconds("llvmpipe-", true) - rasteriser) * 1e3 / n;
        state.counters["x_interpreter"] = interpreterMs > 0.0 ? workloadMs / interpreterMs : 0.0;
    }
    // Mean render time (ms) of the display frames of a kind since the start.
    double renderMs(u32 kind) const {
        u64 f[2];
        s64 m[2];
        running.renderTimes(f, m);
        const u64 count = f[kind] - frames[kind];
        return count > 0 ? double(m[kind] - micros[kind]) / 1e3 / double(count) : 0.0;
    }
};

// toRAM: the interpreter's render-to-RAM route (on by default) draws the frame
// too, and reads it back into console RAM, before the workload thread draws it.
void frameBenchmark(benchmark::State& state, u32 kind, bool toRAM) {
    BarePresent* bare = BarePresent::get();
    Running* running = Running::get();
    if (bare == nullptr || running == nullptr) {
        state.SkipWithError("no X display or Vulkan device");
        return;
    }
    // The interpreter reads the record in place at every full sync.
    running->app->emulatorConfig.renderToRAM = toRAM;
    for (int i = 0; i < 4; i++) running->run(kind);
    double frameSeconds = 0.0, bareSeconds = 0.0;
    const FrameCosts costs(*running);
    for (auto _ : state) {
        const auto a = Clock::now();
        bare->present();
        const auto b = Clock::now();
        running->run(kind);
        const auto c = Clock::now();
        const double frame = std::chrono::duration<double>(c - b).count();
        bareSeconds += std::chrono::duration<double>(b - a).count();
        frameSeconds += frame;
        state.SetIterationTime(frame);
    }
    const double n = std::max<double>(double(state.iterations()), 1.0);
    state.counters["bare_ms"] = bareSeconds * 1e3 / n;
    state.counters["x_bare"] = bareSeconds > 0.0 ? frameSeconds / bareSeconds : 0.0;
    costs.report(state);
    state.counters["render_ms"] = costs.renderMs(0);
    state.counters["triangles"] = kind == 1 ? kTriangles : 0;
    running->app->emulatorConfig.renderToRAM = true;
}

void BM_EmptyFrame(benchmark::State& state) { frameBenchmark(state, 0, state.range(0) != 0); }
BENCHMARK(BM_EmptyFrame)->ArgName("renderToRAM")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_TriangleFrame(benchmark::State& state) { frameBenchmark(state, 1, state.range(0) != 0); }
BENCHMARK(BM_TriangleFrame)->ArgName("renderToRAM")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

// The gfx thread's CPU time per game frame with render-to-RAM off, on the
// 5,000-triangle frame: the full sync as it is ("after_cpu_ms", which leaves the
// draw arrays to the workload thread) against its old way that still uploaded
// them for render-to-RAM ("before_cpu_ms", the State's baseline switch), frame by
// frame in turn in one run; "x_before" is before over after, and the "_wall"
// counters the same for the thread's wall time (the hand-over to the queue).
void BM_GfxThreadWithoutRenderToRAM(benchmark::State& state) {
    Running* running = Running::get();
    if (running == nullptr) {
        state.SkipWithError("no X display or Vulkan device");
        return;
    }
    State& interpreter = running->app->getInterpreter()->state();
    running->app->emulatorConfig.renderToRAM = false;
    for (int i = 0; i < 4; i++) running->run(1);
    double before = 0.0, after = 0.0, beforeWall = 0.0, afterWall = 0.0;
    for (auto _ : state) {
        for (const bool baseline : {true, false}) {
            interpreter.uploadDrawDataAlways = baseline;
            const double start = running->interpreterSeconds, startWall = running->interpreterWall;
            running->run(1);
            (baseline ? before : after) += running->interpreterSeconds - start;
            (baseline ? beforeWall : afterWall) += running->interpreterWall - startWall;
        }
    }
    interpreter.uploadDrawDataAlways = false;
    running->app->emulatorConfig.renderToRAM = true;
    const double n = std::max<double>(double(state.iterations()), 1.0);
    state.counters["before_cpu_ms"] = before * 1e3 / n;
    state.counters["after_cpu_ms"] = after * 1e3 / n;
    state.counters["x_before"] = after > 0.0 ? before / after : 0.0;
    // Wall time too: the old way also waited on the uploader's fence.
    state.counters["before_wall_ms"] = beforeWall * 1e3 / n;
    state.counters["after_wall_ms"] = afterWall * 1e3 / n;
    state.counters["x_before_wall"] = afterWall > 0.0 ? beforeWall / afterWall : 0.0;
    state.counters["triangles"] = kTriangles;
}
BENCHMARK(BM_GfxThreadWithoutRenderToRAM)->Unit(benchmark::kMillisecond);

// The game at 30 frames a second on a 60 Hz target (arg: the frame, 0 empty, 1
// the triangles), render-to-RAM off: the time of a game frame is its two display
// frames, paced.
void BM_InterpolatedFrame(benchmark::State& state) {
    Running* running = Running::get();
    if (running == nullptr) {
        state.SkipWithError("no X display or Vulkan device");
        return;
    }
    const u32 kind = u32(state.range(0));
    Application& app = *running->app;
    app.emulatorConfig.renderToRAM = false;
    app.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    app.userConfig.refreshRateTarget = 60;
    app.updateUserConfig(false);
    // The game hands a frame over every 1/30 s, as the console's screen updates
    // pace it; the pacer settles on the new rates over the first frames.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30.0));
    auto next = Clock::now();
    const auto gameFrame = [&] {
        std::this_thread::sleep_until(next);
        next = std::max(next + period, Clock::now() - period);
        running->run(kind, 2);
    };
    for (int i = 0; i < 8; i++) gameFrame();
    const size_t logged = presentStarts(0).size();
    const FrameCosts costs(*running);
    for (auto _ : state) gameFrame();
    costs.report(state);
    const double game = costs.renderMs(0), between = costs.renderMs(1);
    state.counters["game_frame_ms"] = game;
    state.counters["interpolated_frame_ms"] = between;
    state.counters["x_game"] = game > 0.0 ? between / game : 0.0;

    // Every present interval of the run against the target's.
    const std::vector<double> starts = presentStarts(logged);
    std::vector<double> errors;
    for (size_t i = 1; i < starts.size(); i++) errors.push_back(std::fabs(starts[i] - starts[i - 1] - 1000.0 / 60.0));
    if (!errors.empty()) {
        double sum = 0.0;
        for (double e : errors) sum += e;
        std::sort(errors.begin(), errors.end());
        state.counters["interval_error_mean_ms"] = sum / double(errors.size());
        state.counters["interval_error_p99_ms"] = errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
        state.counters["presents"] = double(errors.size() + 1);
    }
    app.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
    app.updateUserConfig(false);
    for (int i = 0; i < 4; i++) running->run(kind);
    app.emulatorConfig.renderToRAM = true;
}
BENCHMARK(BM_InterpolatedFrame)->ArgName("triangles")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same triangle frame in developer mode, with the inspector's "Game editor"
// window on its debugger page built on the gfx thread and drawn by the present
// thread, and without it,
// one frame of each in turn so that the machine's load falls on both alike.
// "overlay_ms" and "bare_ms" are their mean frame times, "cost_ms" the difference,
// "editor_ms" the part of it that building the window takes on the gfx thread.
void BM_InspectorOverlay(benchmark::State& state) {
    Running* running = Running::get();
    if (running == nullptr) {
        state.SkipWithError("no X display or Vulkan device");
        return;
    }
    Application& app = *running->app;
    app.setDebuggerPage(std::make_unique<InspectorDebuggerPage>());
    app.userConfig.developerMode = true;
    app.handleDebugAction(0); // F1: the inspector opens
    InspectorSlot& slot = *app.getInspectorSlot();
    if (slot.inspector == nullptr) {
        state.SkipWithError("the inspector did not open");
        return;
    }
    app.getGameEditorWindow()->selectTab(GameEditorTab::Debugger);
    std::unique_ptr<Inspector> parked;
    const auto overlay = [&](bool shown) {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (shown != (slot.inspector != nullptr)) std::swap(parked, slot.inspector);
    };
    // The window's own build on the gfx thread, timed around the State's call.
    InspectorState& inspector = app.getInterpreter()->inspector();
    const std::function<void(State&)> editor = inspector.gameEditorWindow;
    double editorTotal = 0.0;
    bool timing = false;
    inspector.gameEditorWindow = [&](State& s) {
        const auto start = Clock::now();
        editor(s);
        if (timing) editorTotal += std::chrono::duration<double>(Clock::now() - start).count();
    };
    // ImGui lays a new window out over its first frames.
    for (int i = 0; i < 6; i++) running->run(1);
    double withTotal = 0.0, withoutTotal = 0.0;
    u64 pairs = 0;
    for (auto _ : state) {
        for (int shown = 1; shown >= 0; shown--) {
            overlay(shown != 0);
            running->run(1); // the frame that hands the switch over
            const auto start = Clock::now();
            timing = shown != 0;
            running->run(1);
            timing = false;
            (shown != 0 ? withTotal : withoutTotal) += std::chrono::duration<double>(Clock::now() - start).count();
        }
        pairs++;
    }
    overlay(true);
    inspector.gameEditorWindow = editor;
    app.handleDebugAction(0); // F1 again: it closes
    app.userConfig.developerMode = false;
    const double n = std::max<double>(double(pairs), 1.0);
    state.counters["overlay_ms"] = withTotal * 1000.0 / n;
    state.counters["bare_ms"] = withoutTotal * 1000.0 / n;
    state.counters["cost_ms"] = (withTotal - withoutTotal) * 1000.0 / n;
    state.counters["editor_ms"] = editorTotal * 1000.0 / n;
    state.counters["triangles"] = kTriangles;
}
BENCHMARK(BM_InspectorOverlay)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace
