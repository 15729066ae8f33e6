// The whole application in its own 320x240 window on lavapipe (an X display is
// needed: xvfb-run, SDL's x11 driver), vsync off: the time from handing a game
// frame over to its present, for a frame of 5,000 shaded triangles and for an
// empty frame, each against a bare program in the same process that only clears
// and presents a swap-chain image of its own window. The counter "x_bare" is the
// frame's mean time over the bare present's; "workload_cpu_ms" and
// "present_cpu_ms" are those threads' CPU time per game frame, against the
// interpreter's in the CPU column.
//
// Each frame runs with the interpreter's render-to-RAM route on (the default) and off.
// BM_InspectorOverlay alternates, within one run, the triangle frame with the
// developer overlay's "Game editor" window open and the same frame without it
// (the inspector parked outside its slot), and reports both means and the cost.
// The frames are raw RDP lists, double-buffered (the screen shows the image the
// frame drew, so each one is presented). In a sanitizer build (CI runs every
// benchmark once there) the triangle frame keeps its first 300 triangles; the
// figures are meaningful from an optimised build only.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <grael/render_interface.h>
#include <grael/vulkan_interface.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "inspector/inspector.h"
#include "interpreter/state.h"
#include "prismo/app/application.h"
#include "prismo/gpu/render_worker.h"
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
constexpr u32 kDepth = 0x180000, kLists = 0x200000, kListSpan = 0x100000;

[[maybe_unused]] const bool environmentSet = [] {
    setenv("LP_NUM_THREADS", "2", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    return true;
}();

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

    // One game frame of the kind, from hand-over to present.
    void run(u32 kind) {
        const u32 image = frame++ % 2;
        app->processDisplayLists(console.ram.data(), kLists + kind * kListSpan + image * kListSpan / 2,
                                 console.ends[kind][image], false);
        console.vi[1] = kImages[image] + kW * 2;
        app->updateScreen();
        State& state = app->getInterpreter()->state();
        app->getPresentQueue()->waitForPresentId(state.presentId);
    }
};

// CPU seconds (user and system) a thread of this process named `name` has used
// so far, from /proc (clock-tick resolution); 0 when there is none.
double threadCPUSeconds(const std::string& name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The fields after the parenthesised name: state is the 3rd; utime and stime the 14th and 15th.
        const size_t close = all.rfind(')');
        if (close == std::string::npos) return 0.0;
        std::istringstream fields(all.substr(close + 2));
        std::string field;
        double ticks = 0.0;
        for (int i = 3; i <= 15 && fields >> field; i++)
            if (i >= 14) ticks += std::stod(field);
        return ticks / double(sysconf(_SC_CLK_TCK));
    }
    return 0.0;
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
    double meanSeconds = 0.0;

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
            const int n = 30;
            const auto start = Clock::now();
            for (int i = 0; i < n; i++) b->present();
            b->meanSeconds = std::chrono::duration<double>(Clock::now() - start).count() / n;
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
    double total = 0.0;
    const double workloadStart = threadCPUSeconds("Prismo Workload");
    const double presentStart = threadCPUSeconds("Prismo Present");
    for (auto _ : state) {
        const auto start = Clock::now();
        running->run(kind);
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double mean = state.iterations() > 0 ? total / double(state.iterations()) : 0.0;
    state.counters["x_bare"] = bare->meanSeconds > 0.0 ? mean / bare->meanSeconds : 0.0;
    // Per game frame: the workload and present threads' CPU time; the benchmark's
    // own CPU column is the interpreter's (the calling thread).
    const double frames = std::max<double>(double(state.iterations()), 1.0);
    state.counters["workload_cpu_ms"] = (threadCPUSeconds("Prismo Workload") - workloadStart) * 1000.0 / frames;
    state.counters["present_cpu_ms"] = (threadCPUSeconds("Prismo Present") - presentStart) * 1000.0 / frames;
    state.counters["triangles"] = kind == 1 ? kTriangles : 0;
    running->app->emulatorConfig.renderToRAM = true;
}

void BM_EmptyFrame(benchmark::State& state) { frameBenchmark(state, 0, state.range(0) != 0); }
BENCHMARK(BM_EmptyFrame)->ArgName("renderToRAM")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_TriangleFrame(benchmark::State& state) { frameBenchmark(state, 1, state.range(0) != 0); }
BENCHMARK(BM_TriangleFrame)->ArgName("renderToRAM")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same triangle frame in developer mode, with the inspector's "Game editor"
// window built on the gfx thread and drawn by the present thread, and without it,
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
    app.userConfig.developerMode = true;
    app.handleDebugAction(0); // F1: the inspector opens
    InspectorSlot& slot = *app.getInspectorSlot();
    if (slot.inspector == nullptr) {
        state.SkipWithError("the inspector did not open");
        return;
    }
    std::unique_ptr<Inspector> parked;
    const auto overlay = [&](bool shown) {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (shown != (slot.inspector != nullptr)) std::swap(parked, slot.inspector);
    };
    // The window's own build on the gfx thread, timed around the State's call.
    State& interpreterState = app.getInterpreter()->state();
    const std::function<void(State&)> editor = interpreterState.gameEditorWindow;
    double editorTotal = 0.0;
    bool timing = false;
    interpreterState.gameEditorWindow = [&](State& s) {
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
    interpreterState.gameEditorWindow = editor;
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
