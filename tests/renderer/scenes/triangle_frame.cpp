/*
 * Records one interpreted frame and then replays it. A recorder sits between the interpreter and
 * the render-to-RAM service, forwards its calls and keeps the arguments of the last
 * framebuffer-pair render; the constructor runs the interpreter once to fill them. Later draws
 * skip the interpreter, refill the depth image in RDRAM and hand the kept workload straight to the
 * service. The queries read that same workload and give zero or false while nothing is recorded.
 */
#include "scenes/triangle_frame.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "f3dex2_frame.h"
#include "framebuffer_renderer/render_to_ram.h"
#include "raster/raster_shader_cache.h"
#include "test_console.h"

namespace Prismo::test {

// Render-to-RAM as the interpreter sees it, keeping the workload and framebuffer
// records of the last render so that the frame can be rendered again.
class RecordingGPUService final : public FrameGPUService {
public:
    explicit RecordingGPUService(RenderToRAM& target) : target(target) {}
    void setup(u8* rdram, u32 rdramSize) override { target.setup(rdram, rdramSize); }
    void uploadDrawData(Workload& w) override { target.uploadDrawData(w); }
    void processRSP(Workload& w, float previousWeight, float currentWeight) override {
        target.processRSP(w, previousWeight, currentWeight);
    }
    void uploadChangedFramebuffers(const FramebufferUploadRequest& request, const std::vector<Framebuffer*>& changed,
                                   std::vector<FramebufferOperation>& operations,
                                   std::vector<u32>& discardAddresses) override {
        target.uploadChangedFramebuffers(request, changed, operations, discardAddresses);
    }
    void renderFramebufferPairs(Workload& w, FramebufferManager& framebuffers, u8* rdram, u32 rdramSize, u32 first,
                                u32 last) override {
        // Only addresses are kept, so the workload, the manager and the RDRAM must stay alive for
        // as long as the frame is replayed.
        workload = &w;
        manager = &framebuffers;
        ram = rdram;
        ramSize = rdramSize;
        target.renderFramebufferPairs(w, framebuffers, rdram, rdramSize, first, last);
    }
    void endFrame(u64 frameCounter) override { target.endFrame(frameCounter); }

    RenderToRAM& target;
    Workload* workload = nullptr;
    FramebufferManager* manager = nullptr;
    u8* ram = nullptr;
    u32 ramSize = 0;
};

TriangleFrameScene::TriangleFrameScene(grael::RenderDevice* device, const ShaderLibrary& library,
                                       const grael::RenderMultisampling& multisampling, u32 triangleCount) {
    config = std::make_unique<ConsoleQueuesAndConfig>();
    config->emulator.renderToRAM = true;
    config->emulator.copyWithGPU = true;
    shaders = std::make_unique<RasterShaderCache>(2, 2);
    shaders->setup(device, grael::RenderShaderFormat::SPIRV, library, multisampling);
    shaders->waitForPipelineCreation();
    service = std::make_unique<RenderToRAM>(device, library, shaders.get(), nullptr, nullptr);
    service->targets.setMultisampling(multisampling);
    recorder = std::make_unique<RecordingGPUService>(*service);
    InterpreterServices s = config->services();
    // The interpreter is given the recorder in place of the service; without that the render
    // arguments would never be captured.
    s.shaderCache = shaders.get();
    s.gpu = recorder.get();
    frame = std::make_unique<F3DEX2Frame>(s, triangleCount);
    // Needs `frame`, because the depth image lies in the memory that the frame owns, and must
    // precede the first render, which tests against it.
    resetDepth();
    frame->frame();
    if (recorder->workload == nullptr) error = "the frame was not rendered to RAM";
}

TriangleFrameScene::~TriangleFrameScene() {
    // The compile threads stop before the device objects they build on go.
    if (shaders) shaders->clearQueueAndWait();
    // Users go before what they use: the frame was built with pointers to the recorder and the
    // cache, and the service holds the cache's pointer.
    frame.reset();
    service.reset();
    shaders.reset();
}

void TriangleFrameScene::resetDepth() {
    // Far depth (0xFFFC in both halves of each word); writes the image's RAM, so the
    // next render brings it into the depth target.
    std::vector<u8>& ram = frame->memory();
    const u32 far = 0xFFFCFFFCu;
    // Two 16-bit pixels per step: 320 * 240 * 2 is 153,600 bytes, so 38,400 words from 0x300000 up
    // to 0x325800.
    for (u32 a = kDepthAddress; a < kDepthAddress + kWidth * kHeight * 2; a += 4) std::memcpy(ram.data() + a, &far, 4);
}

u32 TriangleFrameScene::stateCount() const {
    if (recorder->workload == nullptr) return 0;
    std::vector<ShaderDescription> distinct;
    // Linear search, as only equality is needed: parameters A, B, A give 2.
    for (const ShaderDescription& d : recorder->workload->drawData.renderParams)
        if (std::find(distinct.begin(), distinct.end(), d) == distinct.end()) distinct.push_back(d);
    return u32(distinct.size());
}

u32 TriangleFrameScene::drawCallCount() const {
    return recorder->workload != nullptr ? recorder->workload->drawCallCount : 0;
}

bool TriangleFrameScene::waitForShaders(double seconds) {
    if (recorder->workload == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const std::vector<ShaderDescription>& states = recorder->workload->drawData.renderParams;
    for (;;) {
        bool all = true, valid = true;
        for (const ShaderDescription& d : states) {
            // A null shader counts as still pending, not as invalid, so only a finished build can
            // clear `valid`.
            const RasterShader* shader = shaders->getGPUShader(d);
            all = all && shader != nullptr;
            valid = valid && (shader == nullptr || shader->isValid());
        }
        if (all && valid) return true;
        // If `all` holds here, `valid` is false, so a failed build ends the wait at once instead
        // of running to the deadline. The states are checked once even when `seconds` is zero.
        if (all || std::chrono::steady_clock::now() >= deadline) {
            error = all ? "a raster state failed to build" : "the raster states were not built in time";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TriangleFrameScene::draw(bool ubershadersOnly) {
    RecordingGPUService& r = *recorder;
    if (r.workload == nullptr) return;
    resetDepth();
    service->ubershadersOnly = ubershadersOnly;
    // Goes to the service directly, past the recorder, and covers every recorded pair from 0 to
    // fbPairCount.
    service->renderFramebufferPairs(*r.workload, *r.manager, r.ram, r.ramSize, 0, r.workload->fbPairCount);
}

void TriangleFrameScene::setDrawTiming(bool on) { service->timeDraws = on; }

double TriangleFrameScene::lastDrawSeconds() const { return double(service->lastDrawNanoseconds) * 1e-9; }

u32 TriangleFrameScene::drawnPixels(bool ubershadersOnly) {
    std::vector<u8>& ram = frame->memory();
    const u32 grey = 0x84218421u; // 0x8421 in both halves: r, g, b 16, no coverage
    for (u32 a = kColorAddress; a < kColorAddress + kWidth * kHeight * 2; a += 4) std::memcpy(ram.data() + a, &grey, 4);
    draw(ubershadersOnly);
    u32 changed = 0;
    // A pixel that the frame leaves at exactly 0x8421 is not counted. With nothing recorded,
    // draw() returns early and the result is 0.
    for (u16 word : colorImage()) changed += word != 0x8421 ? 1 : 0;
    return changed;
}

std::vector<u16> TriangleFrameScene::colorImage() const {
    const std::vector<u8>& ram = frame->memory();
    std::vector<u16> words(kWidth * kHeight);
    for (u32 i = 0; i < words.size(); i++) {
        const u32 a = kColorAddress + 2 * i;
        // RDRAM keeps each 32-bit word byte-reversed, so console byte a is found at a ^ 3. Pixel 0
        // is read from bytes 3 and 2 of the first word, pixel 1 from bytes 1 and 0.
        words[i] = u16(ram[a ^ 3] << 8 | ram[(a + 1) ^ 3]);
    }
    return words;
}

} // namespace Prismo::test
