// The workload renderer between the real workload and present threads: game
// frames at 30 per second made by the interpreter from an F3DEX2 display list,
// paced to a manual target of 60, drawn by the framebuffer renderer and shown by
// the VI painter in an own 640x480 window (vsync off). What each display frame
// drew is read back from its render target: the game's own target holds the
// in-between frame, the interpolation target the game frame itself.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "app/frame_workload_renderer.h"
#include "app/rdp_scene.h"
#include "app/vi_present_painter.h"
#include "interpreter/display_list_processor.h"
#include "interpreter/gbi.h"
#include "passes/rsp_world_pass.h"
#include "app/workload_thread.h"
#include "prismo/frame/transform_offset.h"
#include "prismo/interpreter.h"
// Last, for Xlib's macros.
#include "app/frame_parts_fixture.h"

namespace Prismo {
namespace {

using namespace std::chrono_literals;
using test::FramePartsTest;

constexpr u32 kText = 0x1000, kData = 0x3000, kRAM = 1u << 21;
constexpr u32 kColor = 0x100000, kOrtho = 0x10000, kModelView = 0x10040, kViewport = 0x10100, kVertices = 0x11000,
              kList = 0x20000;
constexpr u32 kTagged = 0x5E000001;
constexpr u32 kBlue = 0x0000FF, kRed = 0xFF0000;

// An F3DEX2 console whose display list fills the 320x240 image blue and draws a
// red quad (two triangles) through an orthographic camera of one unit per pixel,
// moved by the model-view matrix the test sets for each game frame.
class QuadConsole {
public:
    QuadConsole(InterpreterServices services, const s16 quad[4][2]) : ram(kRAM, 0) {
        std::mt19937 rng(7);
        for (u32 i = 0; i < 0x800; i++) ram[kText + i] = u8(rng());
        for (u32 i = 0; i < 0x400; i++) ram[kData + i] = u8(rng());
        descriptor.name = "synthetic";
        descriptor.family = GBIFamily::F3DEX2;
        microcode.text.push_back({0x400, XXH3_64bits(ram.data() + kText, 0x400), {&descriptor}});
        microcode.data.push_back({0x200, XXH3_64bits(ram.data() + kData, 0x200), {&descriptor}});
        InterpreterDesc desc;
        desc.rdram = ram.data();
        desc.rdramSize = kRAM;
        desc.microcode = &microcode;
        desc.services = services;
        interpreter = std::make_unique<Interpreter>(desc);

        const float ortho[4][4] = {{1 / 160.0f, 0, 0, 0}, {0, 1 / 120.0f, 0, 0}, {0, 0, -1 / 256.0f, 0}, {0, 0, 0, 1}};
        matrix(kOrtho, ortho);
        const s16 viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
        for (int i = 0; i < 8; i++) w16(kViewport + 2 * i, u16(viewport[i]));
        for (u32 v = 0; v < 4; v++) vertex(kVertices + 16 * v, quad[v][0], quad[v][1], 0xFF0000FF);

        u32 combine0, combine1;
        test::combinerWords(test::kCombineShade, test::kCombineShade, combine0, combine1);
        u32 at = kList;
        const auto add = [&](u32 w0, u32 w1) {
            w32(at, w0);
            w32(at + 4, w1);
            at += 8;
        };
        add(0xFF100000 | 319, kColor);                // colour image
        add(0xED000000, (320u * 4) << 12 | 240u * 4); // scissor
        add(0xEF000000 | 3u << 20, 0);                // fill
        add(0xF7000000, 0x003F003F);                  // blue
        add(0xF6000000 | (319u * 4) << 12 | 239u * 4, 0);
        add(0xEF000000 | 3u << 6 | 3u << 4, 0); // one cycle, no dither
        add(0xFC000000 | (combine0 & 0xFFFFFF), combine1);
        add(0xD9000000 | 0xFFFFFF, 0x00200004); // shade, smooth, no culling
        add(0xDC000000 | (0x0F << 16) | 8, kViewport);
        add(0xDA380000 | 0x7, kOrtho);     // projection, load
        add(0xDA380000 | 0x3, kModelView); // model view, load
        add(0x01000000 | (4u << 12) | (4u << 1), kVertices);
        add(0x05000000 | (0u << 17) | (1u << 9) | (2u << 1), 0);
        add(0x05000000 | (0u << 17) | (2u << 9) | (3u << 1), 0);
        add(0xE9000000, 0); // full sync
        add(0xDF000000, 0);
    }

    // Runs the list with this model-view (row vectors, translation in the last row).
    void frame(const float modelView[4][4]) {
        matrix(kModelView, modelView);
        interpreter->beginTask(kText, kData);
        interpreter->processor().processDisplayLists(kList, ram.data() + kList);
    }

private:
    void w32(u32 a, u32 v) { std::memcpy(ram.data() + a, &v, 4); }
    void w16(u32 a, u16 v) { std::memcpy(ram.data() + (a ^ 2), &v, 2); }
    void w8(u32 a, u8 v) { ram[a ^ 3] = v; }
    void matrix(u32 a, const float m[4][4]) {
        for (int i = 0; i < 16; i++) {
            const s32 fixed = s32(std::lround(m[i / 4][i % 4] * 65536.0));
            w16(a + 2 * i, u16(u32(fixed) >> 16));
            w16(a + 32 + 2 * i, u16(fixed & 0xFFFF));
        }
    }
    void vertex(u32 a, s16 x, s16 y, u32 rgba) {
        const s16 v[6] = {x, y, 0, 0, 0, 0};
        for (int i = 0; i < 6; i++) w16(a + 2 * i, u16(v[i]));
        for (int i = 0; i < 4; i++) w8(a + 12 + i, u8(rgba >> (24 - 8 * i)));
    }

    std::vector<u8> ram;
    GBIDescriptor descriptor;
    MicrocodeDatabase microcode;
    std::unique_ptr<Interpreter> interpreter;
};

void translation(float m[4][4], float tx) {
    const float t[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {tx, 0, 0, 1}};
    std::memcpy(m, t, sizeof(t));
}

void rotation(float m[4][4], float degrees) {
    const float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
    const float r[4][4] = {{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::memcpy(m, r, sizeof(r));
}

// RGBA8 pixels of a render target, 0xRRGGBB.
struct TargetImage {
    u32 width = 0, height = 0;
    std::vector<u32> pixels;
    u32 at(u32 x, u32 y) const { return x < width && y < height ? pixels[size_t(y) * width + x] : 0xDEADBEEF; }
    // The first column of row y from the left that is red, or -1.
    int firstRed(u32 y) const {
        for (u32 x = 0; x < width; x++)
            if (at(x, y) == kRed) return int(x);
        return -1;
    }
    int topRed(u32 x) const {
        for (u32 y = 0; y < height; y++)
            if (at(x, y) == kRed) return int(y);
        return -1;
    }
};

class FrameWorkloadRendererTest : public FramePartsTest {
protected:
    void SetUp() override {
        FramePartsTest::SetUp();
        if (IsSkipped() || device == nullptr) return;
        workloadWorker =
            std::make_unique<RenderWorker>(device, "Workload Graphics", grael::RenderCommandListType::DIRECT);
        emulator.renderToRAM = false;
        newRig();
    }
    // Fresh queues and records, configured for a manual 60 Hz target, original
    // resolution and nearest filtering.
    void newRig() {
        rig = std::make_unique<Rig>();
        workloadId = presentId = 0;
        UserConfiguration user;
        user.resolution = UserConfiguration::Resolution::Original;
        user.refreshRate = UserConfiguration::RefreshRate::Manual;
        user.refreshRateTarget = 60;
        user.filtering = UserConfiguration::Filtering::Nearest;
        rig->configuration.setUserConfiguration(user, false);
        rig->configuration.setDisplay(640, 480, 60);
        rig->configuration.onTargetRate = [this](u32 rate) { rig->display.targetRate = rate; };
        rig->workloadQueue.setProcessedWorkloadId(0);
    }
    void TearDown() override {
        stop();
        setTransformOffsetCallback(nullptr);
        workloadWorker.reset();
        FramePartsTest::TearDown();
    }

    void start() {
        FrameWorkloadRendererSetup r;
        r.device = device;
        r.worker = workloadWorker.get();
        r.shaderLibrary = library;
        r.shaders = shaders;
        r.textureTable = textureTable;
        r.textureLock = textureLock;
        r.workloadQueue = &rig->workloadQueue;
        r.handOff = &rig->handOff;
        r.targets = rig->targets.shared();
        r.configuration = &rig->configuration;
        renderer = std::make_unique<FrameWorkloadRenderer>(r);
        VIPresentPainterSetup p;
        p.device = device;
        p.worker = presentWorker.get();
        p.shaderLibrary = library;
        p.presentQueue = &rig->presentQueue;
        p.targets = rig->targets.shared();
        p.settings = [] {
            PresentSettings s;
            s.filtering = 0;
            s.removeBlackBorders = false;
            return s;
        };
        painter = std::make_unique<VIPresentPainter>(p);
        presentThread = std::make_unique<PresentThread>(
            presentSetup(rig->workloadQueue, rig->presentQueue, rig->handOff, rig->display, painter.get()));
        WorkloadThreadSetup w;
        w.workloadQueue = &rig->workloadQueue;
        w.presentQueue = &rig->presentQueue;
        w.handOff = &rig->handOff;
        w.display = &rig->display;
        w.renderer = renderer.get();
        // A display frame on a software device under the sanitizers takes longer
        // than its share of the game frame, and the first one after a change also
        // waits for its shaders to be compiled. With a cold shader cache (a fresh
        // machine, or MESA_SHADER_CACHE_DISABLE=true) that outlasted even a clock
        // twenty times slower, and pacing dropped the extra frame these cases
        // look at. The workload thread's clock stands still: pacing drops none.
        w.clockMicros = [] { return s64{0}; };
        workloadThread = std::make_unique<WorkloadThread>(w);
    }
    void stop() {
        workloadThread.reset();
        presentThread.reset();
        painter.reset();
        renderer.reset();
    }

    // One game frame: the console's workload (its transform group tagged, with
    // position and rotation always interpolated and decomposed) goes into the
    // real ring, then the screen update that shows it; returns once shown.
    void gameFrame(QuadConsole& console, const float modelView[4][4], bool waitUntilShown = true) {
        console.frame(modelView);
        publishMade(true, waitUntilShown);
    }

    // The workload the interpreter submitted last goes into the real ring (its
    // transform groups tagged when asked), then the screen update that shows it.
    void publishMade(bool tagGroups, bool waitUntilShown) {
        WorkloadQueue& made_ = test::ConsoleQueuesAndConfig::queue;
        const Workload& made = made_.slot(made_.previousCursor());
        Workload& w = rig->workloadQueue.current();
        w = made;
        if (tagGroups)
            for (TransformGroup& g : w.drawData.transformGroups) {
                g.id = kTagged;
                g.settings[GroupSetting::Decompose] = 1;
                g.settings[GroupSetting::Position] = ModeOn;
                g.settings[GroupSetting::Rotation] = ModeOn;
                g.settings[GroupSetting::Scale] = ModeOn;
                g.settings[GroupSetting::Order] = 0;
            }
        w.frameRate = 30;
        w.viOutput[0] = 320;
        w.viOutput[1] = 240;
        w.workloadId = ++workloadId;
        w.presentId = presentId;
        w.paused = false;
        rig->workloadQueue.advanceCursor();
        PresentRequest& r = rig->presentQueue.current();
        r.vi = test::vi320x240(kColor);
        r.presentId = ++presentId;
        r.workloadId = workloadId;
        rig->presentQueue.advanceCursor();
        if (waitUntilShown) rig->presentQueue.waitForPresentId(r.presentId);
    }

    // Waits until both threads are between requests and every frame was presented.
    void settle(u64 presents) {
        ASSERT_TRUE(waitFor([&] { return presentThread->presentCount() >= presents; }));
        rig->workloadQueue.waitForIdle();
        rig->presentQueue.waitForIdle();
        std::this_thread::sleep_for(30ms); // the X server takes the image after the present call
    }

    // A renderer driven from the test itself, without the workload thread.
    FrameWorkloadRendererSetup threadlessSetup() {
        FrameWorkloadRendererSetup r;
        r.device = device;
        r.worker = workloadWorker.get();
        r.shaderLibrary = library;
        r.shaders = shaders;
        r.workloadQueue = &rig->workloadQueue;
        r.handOff = &rig->handOff;
        r.targets = rig->targets.shared();
        r.configuration = &rig->configuration;
        return r;
    }
    // A workload of one pair drawing a 320x240 16-bit colour image at kColor.
    Workload& onePairWorkload() {
        Workload& w = rig->workloadQueue.workloads[1];
        w.reset();
        w.fbPairs.resize(1);
        w.fbPairCount = 1;
        FramebufferPair& p = w.fbPairs[0];
        p.reset();
        p.colorAddress = kColor;
        p.colorSiz = 2;
        p.colorWidth = 320;
        p.drawColorArea = FixedRect(0, 0, 320 * 4, 240 * 4);
        return w;
    }

    TargetImage readTarget(const RenderTarget* t) {
        TargetImage out;
        if (t == nullptr || !t->texture) return out;
        const std::vector<u8> bytes =
            readTexture(t->texture.get(), t->width, t->height, grael::RenderFormat::R8G8B8A8_UNORM);
        out.width = t->width;
        out.height = t->height;
        out.pixels.resize(size_t(t->width) * t->height);
        for (size_t i = 0; i < out.pixels.size(); i++)
            out.pixels[i] = u32(bytes[i * 4]) << 16 | u32(bytes[i * 4 + 1]) << 8 | bytes[i * 4 + 2];
        return out;
    }
    // The in-between frame (the game's own target) and the game frame (interpolation target 0).
    TargetImage inBetween() {
        return readTarget(
            rig->targets.renderTargetManager.get(RenderTargetKey(kColor, 320, 2, RenderTargetKey::ColorUsage), true));
    }
    TargetImage gameFrameImage() {
        return readTarget(rig->targets.interpolationTargets.empty() ? nullptr
                                                                    : rig->targets.interpolationTargets[0].get());
    }
    void save(const TargetImage& image, const std::string& name) {
        test::WindowImage w;
        w.width = image.width;
        w.height = image.height;
        w.pixels = image.pixels;
        savePNG(w, name);
    }

    std::unique_ptr<RenderWorker> workloadWorker;
    // What the threads run on, fresh for each start: a stopped queue stays stopped.
    struct Rig {
        OwnedFrameTargets targets;
        LocalFrameConfiguration configuration;
        WorkloadQueue workloadQueue;
        PresentQueue presentQueue;
        FrameHandOff handOff;
        PresentDisplayState display;
    };
    std::unique_ptr<Rig> rig = std::make_unique<Rig>();
    DrawTextureTable* textureTable = nullptr;
    TextureService* textureLock = nullptr;
    std::unique_ptr<FrameWorkloadRenderer> renderer;
    std::unique_ptr<VIPresentPainter> painter;
    std::unique_ptr<PresentThread> presentThread;
    std::unique_ptr<WorkloadThread> workloadThread;
    u64 workloadId = 0, presentId = 0;
};

// The quad's left edge is at x = 60 with the model view at rest.
const s16 kBar[4][2] = {{-100, -20}, {-60, -20}, {-60, 20}, {-100, 20}};

TEST_F(FrameWorkloadRendererTest, AMovedTransformIsHalfWayInTheInBetweenFrame) {
    const std::string log = std::string(PRISMO_TEST_OUTPUT_DIR) + "/kvn_present.log";
    std::remove(log.c_str());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(PRISMO_TEST_OUTPUT_DIR), 0);
    setenv("KVN_PACING_LOG", "1", 1);
    QuadConsole console(services(), kBar);
    start();
    float m[4][4];
    translation(m, 0);
    gameFrame(console, m); // nothing shown before it: drawn once, not interpolated
    settle(1);
    unsetenv("KVN_PACING_LOG");
    EXPECT_EQ(inBetween().firstRed(120), 60);
    translation(m, 40);
    gameFrame(console, m);
    settle(3);
    EXPECT_EQ(renderer->displayedFramebuffer().address, kColor);
    TargetImage half = inBetween(), full = gameFrameImage();
    save(half, "workload_moved_in_between");
    save(full, "workload_moved_game_frame");
    EXPECT_EQ(half.firstRed(120), 80) << "in-between frame: +20";
    EXPECT_EQ(full.firstRed(120), 100) << "game frame: +40";
    EXPECT_EQ(half.at(10, 10), kBlue);

    translation(m, 80);
    gameFrame(console, m);
    settle(5);
    EXPECT_EQ(inBetween().firstRed(120), 120);
    EXPECT_EQ(gameFrameImage().firstRed(120), 140);
    // What the window shows last is the game frame itself, twice as large.
    const test::WindowImage shown = windowImageWhen([](const test::WindowImage& i) { return i.at(280, 240) != 0; });
    savePNG(shown, "workload_moved_window");
    EXPECT_EQ(shown.at(279, 240), kBlue);
    EXPECT_EQ(shown.at(280, 240), kRed);
    stop();
    ASSERT_EQ(chdir(cwd), 0);

    // Two presents per interpolated game frame, in order.
    std::ifstream lines(log);
    std::string line;
    std::vector<std::string> frames;
    while (std::getline(lines, line)) frames.push_back(line.substr(line.find("frame")));
    const std::vector<std::string> expected = {"frame 0 of 1 wait 0", "frame 0 of 2 wait 0", "frame 1 of 2 wait 0",
                                               "frame 0 of 2 wait 0", "frame 1 of 2 wait 0"};
    EXPECT_EQ(frames, expected);
}

TEST_F(FrameWorkloadRendererTest, ARotationWithDecompositionTurnsHalfWayAtTheSameSize) {
    // A 80x80 square about the origin, at the middle of the screen.
    const s16 square[4][2] = {{-40, -40}, {40, -40}, {40, 40}, {-40, 40}};
    QuadConsole console(services(), square);
    start();
    float m[4][4];
    rotation(m, 0);
    gameFrame(console, m);
    settle(1);
    const int top0 = inBetween().topRed(160);
    const int left0 = inBetween().firstRed(120);
    EXPECT_NEAR(top0, 80, 1); // the square's top edge
    EXPECT_EQ(left0, 120);
    // The rotation is blended through its decomposition once the previous game
    // frame's was known: a frame at rest first.
    gameFrame(console, m);
    settle(3);
    rotation(m, 90);
    gameFrame(console, m);
    settle(5);
    const TargetImage half = inBetween();
    save(half, "workload_rotated_in_between");
    // At 45 degrees the square stands on a corner: its top corner 40 x sqrt(2)
    // above the centre, where blending the matrices would shrink it to 40.
    const double corner = 40 * std::sqrt(2.0);
    EXPECT_NEAR(half.topRed(160), top0 + 40 - corner, 1.0);
    EXPECT_NEAR(half.firstRed(120), left0 + 40 - corner, 1.0);
    EXPECT_EQ(half.at(160 - 30, 120 - 30), kBlue) << "a corner of the unrotated square is outside the diamond";
    EXPECT_EQ(gameFrameImage().topRed(160), top0); // 90 degrees: a square again
}

// The earlier scene (fills, depth-tested triangles, a texture, a blend over
// memory) drawn through the ring by the workload renderer, with the texture
// cache's table and frame lock, and shown x2: the window holds render-to-RAM's
// image of it, within the 5-bit rounding of RDRAM's pixels.
TEST_F(FrameWorkloadRendererTest, TheEarlierSceneThroughTheRingMatchesRenderToRAM) {
    namespace sc = test::scene;
    const std::vector<u8> expected = sc::renderScene(device, *library, *shaders, *this);
    emulator.renderToRAM = false;
    std::vector<u8> ram(sc::kRAMSize, 0);
    const u32 listEnd = sc::writeScene(ram);
    test::DecodingTextureCache textures(device, *library);
    // The frame lock as the renderer takes and gives it back.
    struct LockCount final : TextureService {
        bool hasAnyHashSetEntry(u64) override { return false; }
        u64 uploadTMEM(const TextureSource&, const DrawCallTile&) override { return 0; }
        u64 uploadRawTMEM(const TextureSource&, const DrawCallTile&, u16, u16) override { return 0; }
        void uploadWithoutTMEM(const TextureSource&, u64, const DrawCallTile&) override {}
        void waitForUploads() override {}
        void incrementLock() override { held++, taken++; }
        void decrementLock() override { held--; }
        bool evict(u64, std::vector<u64>&) override { return false; }
        std::atomic<int> held{0}, taken{0};
    } lock;
    InterpreterDesc desc;
    desc.rdram = ram.data();
    desc.rdramSize = sc::kRAMSize;
    desc.services = services();
    desc.services.textureCache = &textures;
    desc.services.shaderCache = shaders;
    {
        Interpreter interpreter(desc);
        interpreter.processor().processRDPLists(sc::kList, ram.data() + sc::kList, ram.data() + listEnd);
    }
    textureTable = &textures;
    textureLock = &lock;
    start();
    publishMade(false, true);
    settle(1);
    EXPECT_EQ(lock.taken.load(), 1);
    EXPECT_EQ(lock.held.load(), 0) << "the frame lock was not given back";
    const test::WindowImage shown = windowImageWhen([](const test::WindowImage& i) { return i.at(601, 461) != 0; });
    savePNG(shown, "workload_scene_window");
    stop();
    u32 wrong = 0, firstX = 0, firstY = 0;
    for (u32 y = 0; y < 480; y++)
        for (u32 x = 0; x < 640; x++) {
            const u32 e = test::rgbOf5551(sc::read16(expected, sc::kColor + ((y / 2) * sc::kW + x / 2) * 2));
            const u32 g = shown.at(x, y);
            bool close = true;
            for (int c = 0; c < 3; c++) close &= std::abs(int((e >> (8 * c)) & 255) - int((g >> (8 * c)) & 255)) <= 8;
            if (!close && wrong++ == 0) firstX = x, firstY = y;
        }
    EXPECT_EQ(wrong, 0u) << "first at " << firstX << "," << firstY << ": 0x" << std::hex << shown.at(firstX, firstY);
    EXPECT_EQ(shown.at(409, 49), kRed); // a checker texel: the texture was bound
    EXPECT_EQ(shown.at(190, 140), 0x00FF00u);
}

// A framebuffer the frame draws into starts from what RAM held when its pair
// began (the game's CPU may have written it): the logged bytes, in the console's
// byte order, reach the target before the pair's draws.
TEST_F(FrameWorkloadRendererTest, APairsImageStartsFromTheRAMItsPairLogged) {
    FrameWorkloadRenderer alone(threadlessSetup());
    Workload& w = onePairWorkload();
    w.viOutput[0] = 320;
    w.viOutput[1] = 240;
    // RAM as the console holds it: big-endian 16-bit pixels in host-order words.
    const auto pixel = [](u32 x, u32 y) { return u16(((x & 31) << 11) | ((y & 31) << 6) | (((x + y) & 31) << 1) | 1); };
    std::vector<u8> words(320 * 240 * 2);
    for (u32 y = 0; y < 240; y++)
        for (u32 x = 0; x < 320; x++) {
            const u32 a = (y * 320 + x) * 2;
            words[a ^ 3] = u8(pixel(x, y) >> 8);
            words[(a + 1) ^ 3] = u8(pixel(x, y));
        }
    w.ramLog.append(0, kColor, words.data(), u32(words.size()));
    alone.prepare(w);
    alone.renderDisplayFrame(w, FrameWeights{1.0f, 0.0f}, 0, 0, 1);
    const TargetImage image = inBetween();
    ASSERT_EQ(image.width, 320u);
    u32 wrong = 0;
    for (u32 y = 0; y < 240; y++)
        for (u32 x = 0; x < 320; x++) wrong += image.at(x, y) != test::rgbOf5551(pixel(x, y)) ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(image.at(33, 2), test::rgbOf5551(pixel(33, 2)));
    std::lock_guard<std::mutex> lock(rig->targets.framebufferMutex);
    EXPECT_EQ(rig->targets.framebufferManager.find(kColor)->readHeight, 240u);
}

// A pair can list its own colour image among the framebuffers it discards (the
// game freed it): the record goes before the pair is drawn, and nothing reads it
// afterwards (ASan would report the use of the erased record).
TEST_F(FrameWorkloadRendererTest, APairThatDiscardsItsOwnImageDrawsWithoutItsRecord) {
    FrameWorkloadRenderer alone(threadlessSetup());
    Workload& w = onePairWorkload();
    FramebufferPair& p = w.fbPairs[0];
    p.discardedFramebuffers = {kColor};
    w.viOutput[0] = 320;
    w.viOutput[1] = 240;
    alone.prepare(w);
    alone.renderDisplayFrame(w, FrameWeights{1.0f, 0.0f}, 0, 0, 1);
    std::lock_guard<std::mutex> lock(rig->targets.framebufferMutex);
    EXPECT_EQ(rig->targets.framebufferManager.find(kColor), nullptr);
}

// A discard (a resolution change, say) destroys every render target: it waits
// while the present thread shows one under the render lock.
TEST_F(FrameWorkloadRendererTest, ADiscardWaitsWhileAFramebufferIsShownUnderTheRenderLock) {
    FrameWorkloadRendererSetup r;
    r.device = device;
    r.worker = workloadWorker.get();
    r.shaderLibrary = library;
    r.shaders = shaders;
    r.workloadQueue = &rig->workloadQueue;
    r.handOff = &rig->handOff;
    r.targets = rig->targets.shared();
    r.configuration = &rig->configuration;
    FrameWorkloadRenderer alone(r);
    const RenderTargetKey key(kColor, 320, 2, RenderTargetKey::ColorUsage);
    rig->targets.renderTargetManager.get(key);
    const auto targetCount = [&] {
        std::lock_guard<std::mutex> lock(rig->targets.framebufferMutex);
        return rig->targets.renderTargetManager.targets.size();
    };
    UserConfiguration user;
    rig->configuration.setUserConfiguration(user, true);
    std::unique_lock<std::mutex> shown(rig->targets.renderMutex);
    std::thread workload([&] { alone.prepare(rig->workloadQueue.workloads[0]); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(targetCount(), 1u) << "a target went while it was being shown";
    shown.unlock();
    workload.join();
    EXPECT_EQ(targetCount(), 0u);
}

// Stopping the threads in the middle of an interpolated game frame returns
// promptly, however far the two threads got.
TEST_F(FrameWorkloadRendererTest, StoppingInTheMiddleOfInterpolationReturnsPromptly) {
    QuadConsole console(services(), kBar);
    float m[4][4];
    for (int round = 0; round < 6; round++) {
        newRig();
        start();
        translation(m, 0);
        gameFrame(console, m);
        translation(m, 40);
        gameFrame(console, m, false);
        if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
        const auto begin = std::chrono::steady_clock::now();
        stop();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s) << "round " << round;
        // A present thread stopped after drawing leaves its image acquired and the
        // image's semaphore signalled: the program destroys both after the stop,
        // and so does each round.
        ASSERT_TRUE(swapChain->resize()) << "round " << round;
        semaphores = PresentSemaphores{};
    }
}

bool offsetFiveRight(u32 group, float, float* x, float* y) {
    if (group != kTagged) return false;
    *x = 5;
    *y = 0;
    return true;
}

TEST_F(FrameWorkloadRendererTest, TheGamesTransformOffsetShiftsBothFrames) {
    setTransformOffsetCallback(&offsetFiveRight);
    QuadConsole console(services(), kBar);
    start();
    float m[4][4];
    translation(m, 0);
    gameFrame(console, m);
    settle(1);
    translation(m, 40);
    gameFrame(console, m);
    settle(3);
    EXPECT_EQ(inBetween().firstRed(120), 85);
    EXPECT_EQ(gameFrameImage().firstRed(120), 105);
}

// A fill level at or past the frame's vertices leaves nothing to process: the
// count never wraps into billions of vertices.
TEST(RSPWorldPassRange, TheVertexCountIsClampedAtTheFrame) {
    const struct {
        u64 filled;
        u32 vertices;
        u32 start, count;
    } cases[] = {
        {0, 100, 0, 100},           {16 * 40, 100, 40, 60}, {16 * 100, 100, 100, 0},
        {16 * 150, 100, 100, 0}, // counters left from a longer frame
        {16 * 40 + 8, 100, 40, 60}, {~u64{0}, 100, 100, 0}, {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        u32 start = 7, count = 7;
        RSPWorldPass::vertexRange(c.filled, c.vertices, start, count);
        EXPECT_EQ(start, c.start) << c.filled << " of " << c.vertices;
        EXPECT_EQ(count, c.count) << c.filled << " of " << c.vertices;
    }
}

} // namespace
} // namespace Prismo
