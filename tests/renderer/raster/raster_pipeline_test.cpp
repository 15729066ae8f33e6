// The fixed-function state of raster pipelines, the ubershader's pipeline threads and
// the constant-patching specialiser, all without a device.
#include <gtest/gtest.h>

#include "prismo/app/application_setup.h"

#include <spirv-tools/libspirv.hpp>
#include <spirv/unified1/spirv.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "raster/raster_shader.h"
#include "raster/raster_shader_uber.h"
#include "raster/raster_specializer.h"

namespace Prismo {
namespace {

using namespace std::chrono_literals;

// Blender selectors of the two cycles into omL bits 16-31.
constexpr u32 blender(u32 p0, u32 a0, u32 m0, u32 b0, u32 p1, u32 a1, u32 m1, u32 b1) {
    // Each selector takes two bits and is not masked, so an argument above 3 would spill into its
    // neighbour. Cycle 0 has the upper pair of each group of four bits: p0 = 1 gives 0x40000000
    // and p1 = 1 gives 0x10000000.
    return (p0 << 30) | (a0 << 26) | (m0 << 22) | (b0 << 18) | (p1 << 28) | (a1 << 24) | (m1 << 20) | (b1 << 16);
}
// A bit of omL below the selectors, so it can be combined with the result of blender().
constexpr u32 kForceBlend = 1u << 14;
// The cycle type belongs in omH: 0 is one cycle, 1 two cycles, 2 copy and 3 fill.
constexpr u32 cycle(u32 t) { return t << 20; }

// Selector 1 in P or M picks the memory colour, but it counts only if its factor is not the
// constant 0, which is selector 3 in A or B. In the last cycle M also needs force blend, while in
// cycle 0 of two it does not. Copy and fill skip the blender, so their rows select memory
// everywhere and still expect false.
TEST(RasterPipeline, BlendingWithMemoryFollowsTheCycleRules) {
    struct Case {
        const char* what;
        u32 omL, omH;
        bool reads;
    };
    const Case cases[] = {
        {"one cycle, P0 = 1", blender(1, 0, 0, 0, 0, 0, 0, 0), cycle(0), true},
        {"one cycle, M0 = 1 without force blend", blender(0, 0, 1, 0, 0, 0, 0, 0), cycle(0), false},
        {"one cycle, M0 = 1 with force blend", blender(0, 0, 1, 0, 0, 0, 0, 0) | kForceBlend, cycle(0), true},
        {"one cycle, M0 = 1 but B0 = 0 constant", blender(0, 0, 1, 3, 0, 0, 0, 0) | kForceBlend, cycle(0), false},
        {"one cycle, P0 = 1 but A0 = 0 constant, forced", blender(1, 3, 0, 0, 0, 0, 0, 0) | kForceBlend, cycle(0),
         false},
        {"two cycle, P1 = 1 without force blend", blender(0, 0, 0, 0, 1, 0, 0, 0), cycle(1), true},
        {"two cycle, cycle 0 M = 1, B = 0", blender(0, 0, 1, 0, 0, 0, 0, 0), cycle(1), true},
        {"two cycle, M1 = 1 without force blend", blender(0, 0, 0, 0, 0, 0, 1, 0), cycle(1), false},
        {"two cycle, M1 = 1 with force blend", blender(0, 0, 0, 0, 0, 0, 1, 0) | kForceBlend, cycle(1), true},
        {"fill", blender(1, 0, 1, 0, 1, 0, 1, 0) | kForceBlend, cycle(3), false},
        {"copy", blender(1, 0, 1, 0, 1, 0, 1, 0) | kForceBlend, cycle(2), false},
    };
    // The text of the case is printed on failure, since the selector bits alone are hard to read
    // back.
    for (const Case& c : cases) EXPECT_EQ(readsMemoryColor(c.omL, c.omH), c.reads) << c.what;
}

TEST(RasterPipeline, SwitchesComeFromTheDescription) {
    struct Case {
        const char* what;
        // Filled in the order ccL, ccH, omL, omH, flags. The combiner words stay 0 in these cases.
        ShaderDescription d;
        // The expected values in the table stand in this order, so a new switch must be added here
        // and in each row alike.
        bool blends, cull, noClip, depthTest, depthWrite, coverage, highColor;
    };
    // All of these are bits of omL. The depth mode is the two-bit field at bits 10 and 11, where 3
    // is decal and 2 is transparent.
    constexpr u32 zCompare = 1u << 4, zUpdate = 1u << 5, decal = 3u << 10, cvgAccum = 1u << 8;
    // Bit 2 alone asks for culling, as the last case shows. With all three set, copy mode still
    // drops culling but keeps the switched-off depth clip and the high colour format.
    const u32 allFlags = (1u << 1) | (1u << 2) | (1u << 29);
    const Case cases[] = {
        {"copy ignores blending, culling and depth", {0, 0, blender(1, 0, 0, 0, 1, 0, 0, 0) | zCompare | zUpdate | cvgAccum,
                                                      cycle(2), allFlags},
         false, false, true, false, false, true, true},
        {"decal turns the depth test off", {0, 0, zCompare | decal, cycle(0), 0}, false, false, false, false, false,
         false, false},
        // The console writes no depth for a decal surface, and the pass binds depth
        // read-only for decal draws, where a depth-writing pipeline is invalid.
        {"decal with update does not write", {0, 0, zCompare | zUpdate | decal, cycle(0), 0}, false, false, false,
         false, false, false, false},
        {"update without compare", {0, 0, zUpdate, cycle(0), 0}, false, false, false, false, true, false, false},
        {"transparent with update tests but does not write", {0, 0, zCompare | zUpdate | (2u << 10), cycle(0), 0},
         false, false, false, true, false, false, false},
        {"one cycle blend with culling", {0, 0, blender(1, 0, 0, 0, 0, 0, 0, 0) | zCompare, cycle(0), 1u << 2}, true,
         true, false, true, false, false, false},
    };
    // The sample count is not part of the description. It has to arrive in the setup unchanged,
    // which is checked for each case.
    grael::RenderMultisampling ms;
    ms.sampleCount = 4;
    for (const Case& c : cases) {
        const RasterPipelineSetup s = rasterPipelineSwitches(c.d, ms);
        EXPECT_EQ(s.blendsWithMemory, c.blends) << c.what;
        EXPECT_EQ(s.cullFront, c.cull) << c.what;
        EXPECT_EQ(s.noDepthClip, c.noClip) << c.what;
        EXPECT_EQ(s.depthTest, c.depthTest) << c.what;
        EXPECT_EQ(s.depthWrite, c.depthWrite) << c.what;
        EXPECT_EQ(s.coverageAccumulate, c.coverage) << c.what;
        EXPECT_EQ(s.highColor, c.highColor) << c.what;
        EXPECT_EQ(s.multisampling.sampleCount, 4u) << c.what;
    }
}

TEST(RasterPipeline, DescriptionOfThePipeline) {
    using grael::RenderBlend;
    RasterPipelineSetup s;
    s.depthWrite = true;
    // With the depth test disabled Vulkan writes no depth either. A setup that only writes must
    // therefore enable the test and use a comparison that always passes.
    grael::RenderGraphicsPipelineDesc d = rasterPipelineDesc(s);
    // Update without compare: depth on, always passes, writes.
    EXPECT_EQ(d.depthFunction, grael::RenderComparisonFunction::ALWAYS);
    EXPECT_TRUE(d.depthEnabled);
    EXPECT_TRUE(d.depthWriteEnabled);
    EXPECT_TRUE(d.depthClipEnabled);
    EXPECT_FALSE(d.renderTargetBlend[0].blendEnabled);
    EXPECT_EQ(d.renderTargetFormat[0], grael::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(d.depthTargetFormat, grael::RenderFormat::D32_FLOAT);
    ASSERT_EQ(d.inputSlotsCount, 3u);
    // Three separate vertex streams, one element from each. The stride of the second is fixed by
    // the data the draws bind, so a change here has to be made on both sides.
    EXPECT_EQ(d.inputSlots[1].stride, 8u);
    ASSERT_EQ(d.inputElementsCount, 3u);
    EXPECT_EQ(d.inputElements[2].location, 2u);
    EXPECT_EQ(d.cullMode, grael::RenderCullMode::NONE);

    // Starts again from the defaults, so the depthWrite set above does not carry over and the
    // check for no depth write below means something.
    s = {};
    s.blendsWithMemory = true;
    s.coverageAccumulate = true;
    s.depthTest = true;
    s.cullFront = true;
    s.noDepthClip = true;
    s.highColor = true;
    d = rasterPipelineDesc(s);
    EXPECT_EQ(d.depthFunction, grael::RenderComparisonFunction::LESS);
    EXPECT_TRUE(d.depthEnabled);
    EXPECT_FALSE(d.depthWriteEnabled);
    EXPECT_FALSE(d.depthClipEnabled);
    EXPECT_EQ(d.cullMode, grael::RenderCullMode::FRONT);
    // High colour changes the format of the target, and a pipeline must be created with the format
    // of the pass it is used in.
    EXPECT_EQ(d.renderTargetFormat[0], grael::RenderFormat::R16G16B16A16_UNORM);
    const grael::RenderBlendDesc& b = d.renderTargetBlend[0];
    EXPECT_TRUE(b.blendEnabled);
    // Dual-source blending: the factor is the alpha of the pixel shader's second output, so the
    // first output's alpha stays free for coverage.
    EXPECT_EQ(b.srcBlend, RenderBlend::SRC1_ALPHA);
    EXPECT_EQ(b.dstBlend, RenderBlend::INV_SRC1_ALPHA);
    // One and one add the new alpha to the stored alpha, which is how coverage accumulates.
    EXPECT_EQ(b.srcBlendAlpha, RenderBlend::ONE);
    EXPECT_EQ(b.dstBlendAlpha, RenderBlend::ONE);
}

// A pipeline that only says whether it is valid.
class FakePipeline : public grael::RenderPipeline {
public:
    explicit FakePipeline(bool v) : valid(v) {}
    void setName(const std::string&) const override {}
    grael::RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
    // False stands for a pipeline object that exists but could not be built. The ubershader must
    // treat it like a missing one.
    bool isValid() const override { return valid; }
    bool valid;
};

std::array<RasterPipelineSetup, 8> uberSetups() {
    // The index is a bit mask: 1 for the depth test, 2 for the depth write and 4 for coverage.
    // Setup 5 tests depth and accumulates coverage but writes no depth.
    std::array<RasterPipelineSetup, 8> s;
    for (u32 i = 0; i < 8; i++) {
        s[i].depthTest = (i & 1) != 0;
        s[i].depthWrite = (i & 2) != 0;
        s[i].coverageAccumulate = (i & 4) != 0;
    }
    return s;
}
// The inverse of uberSetups(), by which a factory knows which of the eight it was asked for.
// getPipeline takes its three arguments in the same order of bits, so (true, false, true) is
// pipeline 5.
u32 indexOf(const RasterPipelineSetup& s) {
    return (s.depthTest ? 1 : 0) + (s.depthWrite ? 2 : 0) + (s.coverageAccumulate ? 4 : 0);
}

TEST(RasterShaderUber, OneThreadCreatesTheEightInOrderAndPipelineZeroComesFirst) {
    // 12 is more than the eight pipelines, and no more than eight threads may then take part.
    for (u32 threads : {1u, 3u, 8u, 12u}) {
        std::mutex m;
        std::vector<u32> order;
        std::vector<std::thread::id> ids;
        RasterShaderUber uber(uberSetups(), threads, [&](const RasterPipelineSetup& s) {
            // The factory runs on several threads at once, so both vectors need the lock. They are
            // declared before the ubershader, so they are still there when its threads end.
            std::lock_guard<std::mutex> lock(m);
            order.push_back(indexOf(s));
            ids.push_back(std::this_thread::get_id());
            return std::make_unique<FakePipeline>(true);
        });
        uber.waitForPipelineCreation();
        // Read without the lock, as the wait above returns only after the last factory call.
        ASSERT_EQ(order.size(), 8u) << threads;
        EXPECT_EQ(order[0], 0u) << threads;
        // With one thread the whole order is certain. With more, only the first place is, as the
        // others start in whatever order the threads run.
        if (threads == 1) {
            EXPECT_EQ(order, (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7}));
        }
        std::vector<std::thread::id> distinct = ids;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        // Each thread has to create at least one pipeline, even though the fake ones are ready at
        // once.
        EXPECT_EQ(distinct.size(), std::min(threads, 8u)) << threads;
        EXPECT_EQ(uber.failedPipelineCount(), 0u);
        // Asking twice must give the same object, not a new pipeline.
        EXPECT_EQ(uber.getPipeline(true, false, true), uber.getPipeline(true, false, true));
        EXPECT_NE(uber.getPipeline(true, false, true), nullptr);
    }
}

TEST(RasterShaderUber, PipelinesFinishedTurnsTrueOnlyWhenTheLastPipelineIsDone) {
    // Every pipeline but the held one is done: still not finished, and asking
    // does not wait. Held as built, failed or thrown, the answer is the same.
    for (int outcome : {0, 1, 2}) {
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        std::atomic<u32> done{0};
        RasterShaderUber uber(uberSetups(), 3, [&](const RasterPipelineSetup& s) -> std::unique_ptr<grael::RenderPipeline> {
            // One of the three threads stops here with pipeline 6, and the other two must still
            // get through the remaining seven.
            if (indexOf(s) == 6) {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return release; });
                // Throwing after the wait makes a failure arrive last, which must count as
                // finished just like a success.
                if (outcome == 1) throw std::runtime_error("lost device");
                return outcome == 2 ? nullptr : std::make_unique<FakePipeline>(true);
            }
            done.fetch_add(1);
            return std::make_unique<FakePipeline>(true);
        });
        while (done.load() < 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The counter rises inside the factory, before the ubershader has stored the result. The
        // pause lets the seventh pipeline be stored, so that the held one is the only reason left
        // for the answer false.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The gate opens only further down, so a version of this call that waited would hang the
        // test here.
        EXPECT_FALSE(uber.pipelinesFinished()) << outcome;
        {
            // Setting the flag under the mutex keeps the change from falling between the waiting
            // thread's check and its sleep, where the notification would be lost.
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
        while (!uber.pipelinesFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The wait is what reports failures, so its output is captured and dropped to keep the
        // test log clear.
        testing::internal::CaptureStderr();
        uber.waitForPipelineCreation();
        testing::internal::GetCapturedStderr();
        // A thrown exception and a null result both count as one failed pipeline.
        EXPECT_EQ(uber.failedPipelineCount(), outcome == 0 ? 0u : 1u) << outcome;
        EXPECT_TRUE(uber.pipelinesFinished()) << outcome;
    }
}

// The other three threads wait for pipeline 0 before they begin. If a failure did not release
// them, waitForPipelineCreation would never return.
TEST(RasterShaderUber, AFailedFirstPipelineReleasesTheOtherThreads) {
    // Thrown, or no pipeline at all: either way the waiting threads go on.
    for (int mode : {0, 1}) {
        RasterShaderUber uber(uberSetups(), 4, [&](const RasterPipelineSetup& s) -> std::unique_ptr<grael::RenderPipeline> {
            if (indexOf(s) == 0) {
                if (mode == 0) throw std::runtime_error("driver ran out of memory");
                return nullptr;
            }
            return std::make_unique<FakePipeline>(true);
        });
        testing::internal::CaptureStderr();
        uber.waitForPipelineCreation();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(uber.failedPipelineCount(), 1u);
        // A failed pipeline is handed out as null, and the others are still usable.
        EXPECT_EQ(uber.getPipeline(false, false, false), nullptr);
        EXPECT_NE(uber.getPipeline(true, true, true), nullptr);
        EXPECT_NE(err.find("1 of 8 ubershader pipelines failed"), std::string::npos) << err;
        // One failure is not enough for this flag, which needs all eight.
        EXPECT_FALSE(uber.ubershadersFailed());
    }
}

TEST(RasterShaderUber, FailuresAreCountedOnceAndAllEightRaiseTheFlag) {
    // Three invalid pipelines of eight: 2, 5 and 7. They return an object, so this covers the
    // failure that neither throws nor gives null.
    RasterShaderUber some(uberSetups(), 3, [](const RasterPipelineSetup& s) {
        return std::make_unique<FakePipeline>(indexOf(s) != 2 && indexOf(s) != 5 && indexOf(s) != 7);
    });
    testing::internal::CaptureStderr();
    some.waitForPipelineCreation();
    // The second wait must neither count nor report again, which the exact comparison of the text
    // below would show.
    some.waitForPipelineCreation();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[Prismo] 3 of 8 ubershader pipelines failed to compile; draws wait for their own shaders "
                   "instead.\n");
    EXPECT_FALSE(some.ubershadersFailed());
    // Has to be read before the next ubershader is built, because that one raises the flag for the
    // whole process.
    EXPECT_FALSE(ubershaders_failed()); // the process-wide flag the game reads
    EXPECT_EQ(some.getPipeline(false, true, false), nullptr); // 2
    EXPECT_EQ(some.getPipeline(true, false, true), nullptr);  // 5
    EXPECT_NE(some.getPipeline(false, false, true), nullptr); // 4

    // Eight threads make one pipeline each, and all of them are invalid, which raises both the
    // object's flag and the shared one.
    RasterShaderUber none(uberSetups(), 8, [](const RasterPipelineSetup&) { return std::make_unique<FakePipeline>(false); });
    testing::internal::CaptureStderr();
    none.waitForPipelineCreation();
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("8 of 8"), std::string::npos);
    EXPECT_TRUE(none.ubershadersFailed());
    EXPECT_TRUE(ubershaders_failed());
}

// Destroyed before anyone waited for it (the application ending during set-up):
// the pipeline being created is waited for, none is begun after it, and nothing is
// reported as failed.
TEST(RasterShaderUber, DestructionWaitsOnlyForThePipelinesBeingCreated) {
    struct Case {
        u32 threads;
        u32 held; // the pipeline the factory holds until the destruction has begun
        std::vector<u32> made;
    };
    // With one thread the pipelines before the held one are made, so holding 3 gives 0 to 3. With
    // four threads the other three are waiting for pipeline 0 when the destruction begins, and
    // they must leave without creating anything.
    for (const Case& c : {Case{1, 0, {0}}, Case{1, 3, {0, 1, 2, 3}}, Case{4, 0, {0}}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, pipeline " << c.held << " held");
        std::mutex m;
        std::condition_variable changed;
        std::vector<u32> made;
        bool heldStarted = false, open = false, heldEnded = false;
        testing::internal::CaptureStderr();
        auto uber = std::make_unique<RasterShaderUber>(uberSetups(), c.threads, [&](const RasterPipelineSetup& s) {
            std::unique_lock<std::mutex> lock(m);
            // Recorded when a creation begins, before the hold, so a pipeline begun during the
            // destruction would appear in the list as well.
            made.push_back(indexOf(s));
            if (indexOf(s) == c.held) {
                heldStarted = true;
                changed.notify_all();
                // The wait gives up the mutex, so another thread that wrongly began a pipeline
                // could get in and be recorded.
                changed.wait(lock, [&] { return open; });
                heldEnded = true;
            }
            return std::make_unique<FakePipeline>(true);
        });
        {
            std::unique_lock<std::mutex> lock(m);
            // The destruction must not begin before the held creation has, or there would be
            // nothing to wait for.
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return heldStarted; }));
        }
        // The gate needs its own thread, since reset() below blocks this one until the held
        // factory call returns.
        std::thread opener([&] {
            std::this_thread::sleep_for(300ms); // the destructor has begun by then
            std::lock_guard<std::mutex> lock(m);
            open = true;
            changed.notify_all();
        });
        uber.reset();
        opener.join();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        std::lock_guard<std::mutex> lock(m);
        // Set by the factory after the gate opened, so it shows that the destructor waited and did
        // not abandon the call.
        EXPECT_TRUE(heldEnded);
        EXPECT_EQ(made, c.made);
    }
}

// Collects the SpecId numbers of a SPIR-V module and tells whether it has a scalar specialisation
// constant. OpSpecConstantOp and OpSpecConstantComposite do not set the flag.
std::vector<u32> specConstantIds(std::span<const u32> words, bool& anySpecConstant) {
    std::vector<u32> ids;
    anySpecConstant = false;
    // A SPIR-V module begins with five header words, and the instructions follow.
    size_t i = 5;
    while (i < words.size()) {
        // The first word of an instruction has its length in words in the upper half and the
        // opcode in the lower: 0x00040047 is an OpDecorate (71) of 4 words.
        const u32 count = words[i] >> 16, op = words[i] & 0xFFFF;
        // A length of 0 would never move i forward, so the loop would not end.
        if (count == 0) break;
        // OpDecorate holds the target at i + 1, the decoration at i + 2 and its operand, here the
        // constant's id, at i + 3.
        if (op == spv::OpDecorate && words[i + 2] == spv::DecorationSpecId) ids.push_back(words[i + 3]);
        if (op == spv::OpSpecConstant || op == spv::OpSpecConstantTrue || op == spv::OpSpecConstantFalse)
            anySpecConstant = true;
        i += count;
    }
    return ids;
}

bool validates(const std::vector<u32>& words, std::string& messages) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_2);
    // The validator passes its reasons to this callback, and they are gathered so that a failure
    // can print them.
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
        messages += m;
        messages += "\n";
    });
    return tools.Validate(words);
}

TEST(RasterSpecializer, EveryRasterModuleGetsItsConstantsFixedAndStaysValid) {
    const RasterModules modules = RasterModules::embedded();
    const ConstantPatchSpecializer specializer;
    // One value for each id from 0 to 4. They include all bits set, to show that a full 32-bit
    // value can be patched in.
    const RasterSpecConstant constants[5] = {{0, 0x0C192078}, {1, 0x00100000}, {2, 0xFFFFFFFF}, {3, 12345}, {4, 8}};
    for (std::span<const u32> module : {modules.vertexSmooth, modules.vertexFlat, modules.pixelSmooth,
                                        modules.pixelSmoothMS, modules.pixelFlat, modules.pixelFlatMS}) {
        ASSERT_FALSE(module.empty());
        bool before = false;
        // The input must have specialisation constants, or finding none in the output would prove
        // nothing.
        EXPECT_FALSE(specConstantIds(module, before).empty());
        EXPECT_TRUE(before);
        std::vector<u32> out;
        std::string error;
        ASSERT_TRUE(specializer.specialize(module, constants, false, out, error)) << error;
        bool after = true;
        // Both the decorations and the constant instructions have to go. A SpecId left on an
        // ordinary constant would not be valid SPIR-V.
        EXPECT_TRUE(specConstantIds(out, after).empty());
        EXPECT_FALSE(after);
        std::string messages;
        EXPECT_TRUE(validates(out, messages)) << messages;
    }
}

TEST(RasterSpecializer, MalformedModulesAreRefused) {
    const ConstantPatchSpecializer specializer;
    std::vector<u32> out;
    std::string error;
    // A well-formed header: magic number, version 1.5, generator 0, an id bound of 10 and schema
    // 0. In the two modules built on it the fault is therefore in the instruction.
    const std::vector<u32> header = {spv::MagicNumber, 0x00010500, 0, 10, 0};
    std::vector<u32> zeroCount = header;
    zeroCount.push_back(0); // word count 0
    std::vector<u32> pastEnd = header;
    pastEnd.push_back((9u << 16) | spv::OpCapability); // claims 9 words, has 1
    // Six words, longer than a header, so the wrong first word is what has to be noticed and not
    // the length.
    std::vector<u32> notSpirv = {1, 2, 3, 4, 5, 6};
    for (const std::vector<u32>* words : {&zeroCount, &pastEnd, &notSpirv}) {
        // Cleared for each module, so that a message left by the one before cannot satisfy the
        // check below.
        error.clear();
        out = {1, 2, 3};
        EXPECT_FALSE(specializer.specialize(*words, {}, false, out, error));
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace Prismo
