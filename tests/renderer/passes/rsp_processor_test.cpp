// The RSP vertex passes on the Vulkan device: screen positions of the benchmark
// frame against the interpreter's own CPU positions, and lighting, fog, texture
// generation, interpolation and modify records against a reference written here
// from the console's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "f3dex2_frame.h"
#include "draw_data/draw_buffers.h"
#include "gpu/render_worker.h"
#include "passes/rsp_processor.h"
#include "prismo/records/workload.h"
#include "shaders/shader_library.h"
#include "shader_library_fixture.h"

namespace Prismo {
namespace {

using namespace grael;

// One frame's inputs on the GPU and the three screen outputs read back. Every
// test runs twice: with inputs bound from buffers made here, and with them
// bound from a workload's draw buffers after the uploader's copies.
class RSPPassTest : public Prismo::test::ShaderLibraryTest, public testing::WithParamInterface<bool> {
protected:
    // A skip in the base set-up only returns from that function, so it has to be asked for here
    // before `library` is used.
    void SetUp() override {
        ShaderLibraryTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(library->rspProcess.isValid());
        ASSERT_TRUE(library->rspModify.isValid());
    }
    // Views go before the buffers they were made from, and both go with the library before the
    // base class tears down its own part.
    void TearDown() override {
        views.clear();
        buffers.clear();
        library.reset();
        ShaderLibraryTest::TearDown();
    }

    // Copies an array into a new upload buffer. The fixture's `buffers` owns it, so the returned
    // pointer stays good until TearDown; growth of that vector moves the owning pointers, not the
    // buffers themselves.
    template <typename T>
    const RenderBuffer* hostBuffer(const std::vector<T>& data) {
        // An empty array still needs a buffer to bind, so the size is at least 64 bytes. In that
        // case nothing is written, and a test must not depend on the contents.
        const u64 bytes = std::max<u64>(data.size() * sizeof(T), 64);
        // Both usages are asked for because the same helper serves typed views and plain
        // structured records.
        auto buffer = makeBuffer(bytes, RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED);
        void* mapped = buffer->map();
        EXPECT_NE(mapped, nullptr);
        if (mapped != nullptr && !data.empty()) std::memcpy(mapped, data.data(), data.size() * sizeof(T));
        buffer->unmap();
        buffers.push_back(std::move(buffer));
        return buffers.back().get();
    }

    // Uploads the array and makes a typed view of it. `views` keeps the view alive, since the
    // returned struct holds only raw pointers.
    template <typename T>
    FormattedInput formatted(const std::vector<T>& data, RenderFormat format) {
        const RenderBuffer* buffer = hostBuffer(data);
        views.push_back(const_cast<RenderBuffer*>(buffer)->createBufferFormattedView(format));
        return {buffer, views.back().get()};
    }

    // Per vertex: four floats of position, two of texture coordinates and four of colour, so
    // vertex v starts at 4v, 2v and 4v.
    struct Outputs {
        std::vector<float> pos, tc, col;
    };

    // Runs prepare and record on `d` with the given weights; outputs start as a
    // sentinel so that unwritten elements show. `used` is the screen buffers' count
    // of processed vertices on entry.
    Outputs process(const DrawData& d, float prevWeight, float curWeight, u32 used = 0, u32* dispatched = nullptr) {
        // The test parameter chooses the input path here, so the test bodies stay the same for
        // both.
        if (GetParam()) return processThroughDrawBuffers(d, prevWeight, curWeight, used, dispatched);
        // The 64 extra elements are room for a whole further thread group. They are filled with
        // the sentinel, so a write past the last vertex becomes visible instead of leaving the
        // buffer.
        const u32 n = d.vertexCount() + 64;
        RSPProcessInputs in;
        in.srcPos = formatted(d.posVector, RenderFormat::R32_FLOAT);
        in.srcVel = formatted(d.velVector, RenderFormat::R32_FLOAT);
        in.srcTc = formatted(d.tcVector, RenderFormat::R32_FLOAT);
        in.srcTcVel = formatted(d.tcVelVector, RenderFormat::R32_FLOAT);
        in.srcCol = formatted(d.normColVector, RenderFormat::R8_UINT);
        // Normals and colours share the same bytes, so the one buffer gets a second, signed view:
        // byte 0x81 is 129 as a colour but -127 as a normal component.
        in.srcNorm = {in.srcCol.buffer, nullptr};
        views.push_back(const_cast<RenderBuffer*>(in.srcCol.buffer)->createBufferFormattedView(RenderFormat::R8_SINT));
        in.srcNorm.view = views.back().get();
        in.srcViewProjIndices = formatted(d.viewProjIndices, RenderFormat::R16_UINT);
        in.srcWorldIndices = formatted(d.worldIndices, RenderFormat::R16_UINT);
        in.srcFogIndices = formatted(d.fogIndices, RenderFormat::R16_UINT);
        in.srcLightIndices = formatted(d.lightIndices, RenderFormat::R16_UINT);
        in.srcLightCounts = formatted(d.lightCounts, RenderFormat::R8_UINT);
        in.srcLookAtIndices = formatted(d.lookAtIndices, RenderFormat::R16_UINT);
        in.modifyPos = formatted(d.modifyPosUints, RenderFormat::R32_UINT);
        in.viewportBuffer = hostBuffer(d.rspViewportVector);
        in.fogBuffer = hostBuffer(d.rspFogVector);
        in.lightBuffer = hostBuffer(d.rspLightVector);
        in.lookAtBuffer = hostBuffer(d.rspLookAtVector);
        in.viewProjTransformsBuffer = hostBuffer(d.viewProjTransforms);
        in.worldTransformsBuffer = hostBuffer(d.worldTransforms);
        in.curWorldTransformsBuffer = in.worldTransformsBuffer;

        const u32 flags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
        auto pos = makeBuffer(16ull * n, RenderHeapType::DEFAULT, flags);
        auto tc = makeBuffer(8ull * n, RenderHeapType::DEFAULT, flags);
        auto col = makeBuffer(16ull * n, RenderHeapType::DEFAULT, flags);
        // Sized for the largest outputs, four floats per vertex; the texture coordinates take just
        // its first half.
        const std::vector<float> sentinel(4ull * n, kSentinel);
        const RenderBuffer* fill = hostBuffer(sentinel);
        // These counts are in bytes, not vertices. prepare gets pointers to them and advances
        // them, so they have to outlive that call.
        u64 usedPos = 16ull * used, usedTc = 8ull * used, usedCol = 16ull * used;
        in.screenPos = {pos.get(), &usedPos};
        in.screenTc = {tc.get(), &usedTc};
        in.screenCol = {col.get(), &usedCol};
        in.frameVertexCount = d.vertexCount();
        // Counts 32-bit words, not records; a complete modify record takes two words.
        in.modifyUintCount = d.modifyPosUints.size();
        in.prevFrameWeight = prevWeight;
        in.curFrameWeight = curWeight;

        RSPProcessor processor(*device);
        processor.prepare(in);
        // Read after prepare, which sets it to the number of vertices still to process, not the
        // frame's total.
        if (dispatched != nullptr) *dispatched = processor.vertexCount;
        // The count moves up to the end of the frame but never back: with 12 used and a frame of
        // 10 it stays at 192 bytes.
        EXPECT_EQ(usedPos, 16ull * std::max(used, d.vertexCount()));
        return runAndRead(processor, pos.get(), tc.get(), col.get(), fill, n);
    }

    // The same through a workload's buffers: the draw arrays go up with the
    // uploader as at a full sync, the transforms into their slots as the frame
    // rendering uploads them (no interpolation: the current world transforms are
    // the world transforms), and the screen outputs are the output buffers.
    Outputs processThroughDrawBuffers(const DrawData& source, float prevWeight, float curWeight, u32 used,
                                      u32* dispatched) {
        DrawData d = source;
        d.updateCounts();
        const u32 n = d.vertexCount() + 64;
        RenderWorker worker(device, "Workload Graphics", RenderCommandListType::DIRECT);
        BufferUploader uploader(device);
        WorkloadBuffers buffers;
        // Runs one round of the uploader's pending work: barriers, copies and barriers again on
        // one command list. The uploader is waited for before the list is executed and the worker
        // after it, so on return the GPU copies are complete and the next round can begin the list
        // again.
        const auto copies = [&] {
            worker.commandList->begin();
            uploader.commandListBeforeBarriers(&worker);
            uploader.commandListCopyResources(&worker);
            uploader.commandListAfterBarriers(&worker);
            EXPECT_TRUE(uploader.wait());
            worker.commandList->end();
            worker.execute();
            worker.wait();
        };
        buffers.drawBuffers.uploadDrawData(worker, uploader, d);
        copies();
        using S = DrawBufferSlot;
        // The upload refers to the matrices by raw pointer, so `d` must stay alive and unchanged
        // until the following copies() has returned.
        const auto transforms = [&](const std::vector<Mat4>& m, S slot) {
            return BufferUpload{
                m.data(), 0, m.size(), sizeof(Mat4), RenderBufferFlag::STORAGE, {}, &buffers.drawBuffers[slot]};
        };
        // A second round, separate from the draw arrays. The world transforms go into two slots
        // because the passes read previous and current ones from different buffers.
        uploader.submit(&worker, {transforms(d.worldTransforms, S::WorldTransforms),
                                  transforms(d.worldTransforms, S::CurWorldTransforms),
                                  transforms(d.viewProjTransforms, S::ViewProjTransforms)});
        copies();
        OutputBuffers& out = buffers.outputBuffers;
        // The capacity includes the 64 spare elements, because runAndRead fills and reads back all
        // n of them.
        out.ensureCapacity(*device, n, 0);
        // Set by hand, in bytes, as if an earlier call had already processed `used` vertices.
        out.screenPosBuffer.used = 16ull * used;
        out.screenTcBuffer.used = 8ull * used;
        out.screenColBuffer.used = 16ull * used;

        RSPProcessor processor(*device);
        // This overload finds its inputs in the draw buffers by itself, so a slot bound wrongly
        // there shows up as a difference from the other parameter's run.
        processor.prepare(RSPProcessContext{&d, &buffers.drawBuffers, &out, prevWeight, curWeight});
        if (dispatched != nullptr) *dispatched = processor.vertexCount;
        // All three outputs must advance together; a count left behind would shift later vertices
        // in one buffer against the others.
        const u64 expected = std::max(used, d.vertexCount());
        EXPECT_EQ(out.screenPosBuffer.used, 16 * expected);
        EXPECT_EQ(out.screenTcBuffer.used, 8 * expected);
        EXPECT_EQ(out.screenColBuffer.used, 16 * expected);
        const std::vector<float> sentinel(4ull * n, kSentinel);
        return runAndRead(processor, out.screenPosBuffer.buffer.get(), out.screenTcBuffer.buffer.get(),
                          out.screenColBuffer.buffer.get(), hostBuffer(sentinel), n);
    }

    // Fills the outputs with the sentinel, records the passes and reads n
    // elements of each output back.
    Outputs runAndRead(RSPProcessor& processor, RenderBuffer* pos, RenderBuffer* tc, RenderBuffer* col,
                       const RenderBuffer* fill, u32 n) {
        // 16 + 8 + 16 = 40 bytes per vertex, packed one output after the other. For n = 74 the
        // positions start at 0, the texture coordinates at 1184 and the colours at 1776.
        auto readback = makeBuffer(40ull * n, RenderHeapType::READBACK);
        run([&](RenderCommandList& cl) {
            const RenderBufferBarrier toCopy[3] = {
                {pos, RenderBufferAccess::WRITE}, {tc, RenderBufferAccess::WRITE}, {col, RenderBufferAccess::WRITE}};
            // The fill has to come before the passes on the same list, otherwise it would
            // overwrite their results.
            cl.barriers(RenderBarrierStage::COPY, toCopy, 3, nullptr, 0);
            cl.copyBufferRegion({pos, 0}, {fill, 0}, 16ull * n);
            cl.copyBufferRegion({tc, 0}, {fill, 0}, 8ull * n);
            cl.copyBufferRegion({col, 0}, {fill, 0}, 16ull * n);
            processor.record(cl, *library);
            const RenderBufferBarrier toRead[3] = {
                {pos, RenderBufferAccess::READ}, {tc, RenderBufferAccess::READ}, {col, RenderBufferAccess::READ}};
            // Makes the shader writes visible to the copies below; without it the readback could
            // still see the sentinel.
            cl.barriers(RenderBarrierStage::COPY, toRead, 3, nullptr, 0);
            cl.copyBufferRegion({readback.get(), 0}, {pos, 0}, 16ull * n);
            cl.copyBufferRegion({readback.get(), 16ull * n}, {tc, 0}, 8ull * n);
            cl.copyBufferRegion({readback.get(), 24ull * n}, {col, 0}, 16ull * n);
            const RenderBufferBarrier toHost{readback.get(), RenderBufferAccess::READ};
            cl.barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
        });
        Outputs out;
        const float* mapped = static_cast<const float*>(readback->map());
        EXPECT_NE(mapped, nullptr);
        if (mapped != nullptr) {
            // The same layout in floats: the byte offsets 16n and 24n become 4n and 6n, and the
            // end is at 10n.
            out.pos.assign(mapped, mapped + 4ull * n);
            out.tc.assign(mapped + 4ull * n, mapped + 6ull * n);
            out.col.assign(mapped + 6ull * n, mapped + 10ull * n);
        }
        // The vectors hold copies by now, as the mapped pointer must not be used after this.
        readback->unmap();
        return out;
    }

    // Far from every value the tests expect, and exactly representable as a float, so an untouched
    // element can be compared with EXPECT_EQ.
    static constexpr float kSentinel = -12345.0f;
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    std::vector<std::unique_ptr<RenderBufferFormattedView>> views;
};

TEST_P(RSPPassTest, BenchmarkFrameScreenPositionsMatchTheInterpreters) {
    test::F3DEX2Frame frame;
    frame.frame();
    const DrawData& d = frame.submitted().drawData;
    const u32 n = d.vertexCount();
    // Guards against a frame that was interpreted to almost nothing, for which the loop below
    // would pass without testing much.
    ASSERT_GT(n, 1000u);
    ASSERT_EQ(d.posScreen.size(), 4ull * n);
    // A current weight of 1 takes the positions as stored, which is what the interpreter's own
    // positions are computed from.
    const Outputs out = process(d, 0.0f, 1.0f);
    ASSERT_EQ(out.pos.size(), 4ull * (n + 64));
    double worst = 0;
    for (u32 v = 0; v < n; v++) {
        for (int c = 0; c < 2; c++) {
            const double error = std::fabs(out.pos[4 * v + c] - d.posScreen[4 * v + c]);
            worst = std::max(worst, error);
            ASSERT_LE(error, 1e-3) << "vertex " << v << " component " << c;
        }
        // The depth tolerance is relative above 1, because float error grows with the value: a
        // depth of 500 may differ by 0.5, a depth below 1 by 0.001.
        ASSERT_NEAR(out.pos[4 * v + 2], d.posScreen[4 * v + 2], 1e-3 * std::max(1.0f, std::fabs(d.posScreen[4 * v + 2])));
        // w is the clip w the interpreter kept.
        ASSERT_NEAR(out.pos[4 * v + 3], d.posTransformed[4 * v + 3], 1e-3) << "vertex " << v;
    }
    // Goes into the test report, so a slow loss of precision can be seen before it reaches the
    // limit.
    RecordProperty("worst_px", std::to_string(worst));
    EXPECT_EQ(out.pos[4 * n], kSentinel) << "no thread writes past the frame's vertices";
}

// A frame built by hand: one identity world transform and view-projection, so the
// expected values below follow from the console's rules alone.
struct HandFrame {
    DrawData d;

    HandFrame() {
        // The first added vertex has to start at element 0, since the tests index this array as 3
        // * v.
        d.posVector.clear();
        d.worldTransforms = {Mat4::identity()};
        d.viewProjTransforms = {Mat4::identity()};
        // Scale and translation are equal, so x = 0 lands at 160, x = 0.5 at 240, and z = 0 at
        // depth 511.
        d.rspViewportVector = {RSPViewport{{160, 120, 511}, {160, 120, 511}}};
    }
    // Appends one vertex and returns its index. Each per-vertex array grows by one entry, so they
    // stay in step. The zeros mean no fog, no lights and no texture generation; a test then
    // changes single entries.
    u32 add(float x, float y, float z, float w = 1.0f) {
        const u32 v = d.vertexCount();
        // w != 1 through the view-projection: a per-vertex matrix with that w scale.
        u16 vp = 0;
        if (w != 1.0f) {
            Mat4 m = Mat4::identity();
            // With row vectors (x, y, z, 1) this element alone sets the clip w and leaves x, y and
            // z as they are.
            m.m[3][3] = w;
            // The index is taken before the push, so the first such vertex gets 1; index 0 stays
            // the identity.
            vp = static_cast<u16>(d.viewProjTransforms.size());
            d.viewProjTransforms.push_back(m);
            // Viewports are kept parallel to the view-projections, one for each, so the new index
            // is valid in both lists.
            d.rspViewportVector.push_back(d.rspViewportVector[0]);
        }
        d.posVector.insert(d.posVector.end(), {x, y, z});
        d.velVector.insert(d.velVector.end(), {0, 0, 0});
        d.tcVector.insert(d.tcVector.end(), {0, 0});
        d.tcVelVector.insert(d.tcVelVector.end(), {0, 0});
        d.normColVector.insert(d.normColVector.end(), {0, 0, 0, 255});
        d.viewProjIndices.push_back(vp);
        d.worldIndices.push_back(0);
        d.fogIndices.push_back(0);
        d.lightIndices.push_back(0);
        d.lightCounts.push_back(0);
        d.lookAtIndices.push_back(0);
        return v;
    }
};

// The stored value is the newest one, and the pass goes back by delta * (1 - weight). At weight
// 0.5, x is 0.5 - 0.25 * 0.5 = 0.375, which is 220 on screen, and t is 0 - 4 * 0.5 = -2.
TEST_P(RSPPassTest, FrameWeightMovesPositionsAndCoordinatesAlongTheirDeltas) {
    HandFrame f;
    const u32 v = f.add(0.5f, 0.25f, 0.0f);
    f.d.velVector[3 * v] = 0.25f;      // x moved by 0.25 since the last frame
    f.d.tcVector[2 * v] = 10.0f;
    f.d.tcVelVector[2 * v + 1] = 4.0f; // t moved by 4
    const struct {
        float weight, x, t;
    } cases[] = {
        {1.0f, 160 + 0.5f * 160, 0.0f},   // as stored
        {0.0f, 160 + 0.25f * 160, -4.0f}, // back by the whole delta
        {0.5f, 160 + 0.375f * 160, -2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        const Outputs out = process(f.d, 0.0f, c.weight);
        EXPECT_NEAR(out.pos[0], c.x, 1e-4);
        EXPECT_NEAR(out.pos[1], 120 - 0.25f * 120, 1e-4) << "y points down";
        EXPECT_NEAR(out.pos[2], 511, 1e-4);
        EXPECT_NEAR(out.tc[0], 10.0f, 1e-5);
        EXPECT_NEAR(out.tc[1], c.t, 1e-5);
        EXPECT_NEAR(out.col[3], 1.0f, 1e-6) << "no fog: the vertex alpha";
    }
}

TEST_P(RSPPassTest, FogAndAZeroClipW) {
    HandFrame f;
    const u32 fogged = f.add(0.0f, 0.0f, 0.5f, 2.0f);
    const u32 zeroW = f.add(0.0f, 0.0f, 0.5f, 0.0f);
    f.d.rspFogVector = {RSPFog{100.0f, 20.0f}};
    // Fog indices are one-based, because 0 means that the vertex has no fog.
    f.d.fogIndices[fogged] = 1; // record 0
    f.d.fogIndices[zeroW] = 1;
    const Outputs out = process(f.d, 0.0f, 1.0f);
    // z / w = 0.25: (0.25 * 100 + 20) / 255.
    EXPECT_NEAR(out.col[4 * fogged + 3], 45.0f / 255.0f, 1e-5);
    // A clip w of zero is replaced by this small value before the division.
    EXPECT_FLOAT_EQ(out.pos[4 * zeroW + 3], 0.000001f);
    // The fog divides by the replaced w too: 0.5 / 1e-6 saturates the fog.
    EXPECT_NEAR(out.col[4 * zeroW + 3], 1.0f, 1e-6);
    // x is 0 here, so dividing by an unreplaced w would be 0 / 0 and give NaN.
    EXPECT_TRUE(std::isfinite(out.pos[4 * zeroW]));
}

TEST_P(RSPPassTest, LightingMatchesTheConsolesRules) {
    HandFrame f;
    const u32 ambientOnly = f.add(0, 0, 0);
    const u32 directional = f.add(0, 0, 0);
    const u32 point = f.add(1.0f, 2.0f, 3.0f);
    // Writes the normal over the first three colour bytes as signed values; the fourth byte, the
    // alpha, keeps its 255.
    auto normal = [&](u32 v, s8 x, s8 y, s8 z) {
        f.d.normColVector[4 * v] = static_cast<u8>(x);
        f.d.normColVector[4 * v + 1] = static_cast<u8>(y);
        f.d.normColVector[4 * v + 2] = static_cast<u8>(z);
    };
    // Lights: 0 ambient (0.7, 0.8, 0.9); 1 directional along +z (0.5, 0.25, 0.125); 2 ambient 0.1;
    // 3 a point light 2 units above the third vertex along z, then ambient 0.
    RSPLight ambient{{0, 0, 0}, {0.7f, 0.8f, 0.9f}, {}, 0, 0, 0};
    // The direction has length 3 on purpose: if it were not normalised, the diffuse part would
    // come out three times too bright.
    RSPLight dirLight{{0, 0, 3.0f}, {0.5f, 0.25f, 0.125f}, {}, 0, 0, 0};
    RSPLight ambient2{{}, {0.1f, 0.1f, 0.1f}, {}, 0, 0, 0};
    RSPLight pointLight{{1.0f, 2.0f, 5.0f}, {1.0f, 1.0f, 1.0f}, {}, 8, 16384, 0};
    RSPLight black{{}, {0, 0, 0}, {}, 0, 0, 0};
    // A vertex uses a run of consecutive lights, given by first index and count, and the last of
    // the run is its ambient light. The directional vertex reads records 1 and 2, the point-lit
    // one 3 and 4.
    f.d.rspLightVector = {ambient, dirLight, ambient2, pointLight, black};
    f.d.lightIndices[ambientOnly] = 0;
    f.d.lightCounts[ambientOnly] = 1;
    normal(directional, 0, 64, 110); // n = (0, 64, 110) / 127
    f.d.lightIndices[directional] = 1;
    f.d.lightCounts[directional] = 2;
    normal(point, 0, 0, 127);
    f.d.lightIndices[point] = 3;
    f.d.lightCounts[point] = 2;
    const Outputs out = process(f.d, 0.0f, 1.0f);

    EXPECT_NEAR(out.col[4 * ambientOnly + 0], 0.7f, 1e-6) << "one light: exactly the ambient colour";
    EXPECT_NEAR(out.col[4 * ambientOnly + 2], 0.9f, 1e-6);

    // 110 / 127 = 0.866, so red is 0.1 + 0.5 * 0.866 = 0.533.
    const double nz = 110.0 / 127.0; // the direction normalises to (0, 0, 1)
    EXPECT_NEAR(out.col[4 * directional + 0], 0.1 + 0.5 * nz, 1e-5);
    EXPECT_NEAR(out.col[4 * directional + 1], 0.1 + 0.25 * nz, 1e-5);
    EXPECT_NEAR(out.col[4 * directional + 2], 0.1 + 0.125 * nz, 1e-5);

    // Offset only along z by 2: distance sqrt(2) * 2; u = (0, 0, 2 / dist); s = clamp(4 u.z).
    const double dist = std::sqrt(2.0) * 2.0;
    // Here u.z is 0.707, and four times that is above 1, so the clamp applies and s is 1.
    const double s = std::min(1.0, 4.0 * (2.0 / dist));
    // 0.5 + 0.5 + 0.5 * 2.828 = 2.414, which makes the expected colour 1 / 2.414 = 0.414.
    const double den = 0.5 + 8.0 / 16.0 + 16384.0 / 32768.0 * dist;
    // The wrap just above 1 leaves this value unchanged; it would matter only for a denominator
    // below 1.
    const double a = std::fmod(1.0 / den, 1.0000009536743164);
    EXPECT_NEAR(out.col[4 * point + 0], s * a, 1e-5);
}

TEST_P(RSPPassTest, TextureGenerationGivesZeroAndFullScaleAtTheEnds) {
    HandFrame f;
    // The two axes are opposite along z, so a single normal reaches both ends of the range, -1 for
    // s and 1 for t.
    f.d.rspLookAtVector = {RSPLookAt{{0, 0, -1}, {0, 0, 1}}};
    const u32 sphere = f.add(0, 0, 0);
    const u32 linear = f.add(0, 0, 0);
    for (u32 v : {sphere, linear}) {
        f.d.normColVector[4 * v + 2] = 127; // n = (0, 0, 1): g = (-1, 1)
        // With generation on, the coordinate array holds the scale of the generated coordinates
        // instead of coordinates.
        f.d.tcVector[2 * v] = 65536.0f;     // scale 1.0 in units of 2^-16
        f.d.tcVector[2 * v + 1] = 32768.0f; // scale 0.5
    }
    f.d.lookAtIndices[sphere] = 1;     // generation, look-at 0
    // Sphere and linear generation differ between the ends of the range but meet at them, so both
    // vertices share the expected values below.
    f.d.lookAtIndices[linear] = 1 | 2; // linear generation
    const Outputs out = process(f.d, 0.0f, 1.0f);
    for (u32 v : {sphere, linear}) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(out.tc[2 * v], 0.0f, 1e-3) << "g = -1 gives 0";
        EXPECT_NEAR(out.tc[2 * v + 1], 512.0f, 1e-2) << "g = 1 gives 1024, times 0.5";
    }
}

TEST_P(RSPPassTest, ModifyRecordsOverrideTheComputedPositionWithinTheBuffer) {
    HandFrame f;
    // The second group has one real vertex; its other 63 threads must write nothing, which the
    // sentinel at vertex 65 checks.
    for (int i = 0; i < 65; i++) f.add(0, 0, 0); // two groups of 64
    // The first word is the vertex index shifted left by one, with the low bit choosing depth or x
    // and y. Depth is 16.16 fixed point: 0x00010000 / 65536 = 1. The x and y are signed halves in
    // quarter pixels: 0xFFFC is -4, giving -1, and 0x0008 gives 2.
    f.d.modifyPosUints = {
        (3u << 1) | 1, 0x00010000u,  // vertex 3: z = 1.0
        (4u << 1) | 0, 0xFFFC0008u,  // vertex 4: x = -1, y = 2
        (0x7FFFFFF0u << 1) | 0, 0u,  // far outside the buffer: ignored
        (5u << 1) | 1,               // an incomplete record: ignored
    };
    u32 dispatched = 0;
    const Outputs out = process(f.d, 0.0f, 1.0f, 0, &dispatched);
    EXPECT_EQ(dispatched, 65u);
    EXPECT_FLOAT_EQ(out.pos[4 * 3 + 2], 1.0f);
    EXPECT_FLOAT_EQ(out.pos[4 * 3 + 0], 160.0f) << "the other components stay";
    EXPECT_FLOAT_EQ(out.pos[4 * 4 + 0], -1.0f);
    EXPECT_FLOAT_EQ(out.pos[4 * 4 + 1], 2.0f);
    // Still the viewport's depth: the seven words hold three whole records, and the half record
    // for vertex 5 must not be applied.
    EXPECT_FLOAT_EQ(out.pos[4 * 5 + 2], 511.0f);
    EXPECT_FLOAT_EQ(out.pos[4 * 64 + 0], 160.0f) << "the 65th vertex is processed";
    EXPECT_EQ(out.pos[4 * 65], kSentinel);
}

TEST_P(RSPPassTest, ProcessedVerticesAreNotProcessedAgain) {
    HandFrame f;
    for (int i = 0; i < 10; i++) f.add(0, 0, 0);
    u32 dispatched = 0;
    // Vertices 0 to 5 count as done, so just 6 to 9 are dispatched. The sentinel left at 5 and the
    // result at 6 show that the start offset is right too.
    const Outputs part = process(f.d, 0.0f, 1.0f, 6, &dispatched);
    EXPECT_EQ(dispatched, 4u);
    EXPECT_EQ(part.pos[4 * 5], kSentinel);
    EXPECT_FLOAT_EQ(part.pos[4 * 6], 160.0f);
    // A used count beyond the frame (counters not reset for a shorter frame) means
    // nothing to do, not four billion vertices.
    const Outputs none = process(f.d, 0.0f, 1.0f, 12, &dispatched);
    // 10 - 12 in unsigned arithmetic would wrap to 4294967294, so the subtraction has to stop at
    // zero.
    EXPECT_EQ(dispatched, 0u);
    EXPECT_EQ(none.pos[0], kSentinel);
}

// Bool() yields false and then true, and the names tell in a failure report which input path
// broke.
INSTANTIATE_TEST_SUITE_P(Inputs, RSPPassTest, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "FromDrawBuffers" : "FromOwnBuffers";
});

} // namespace
} // namespace Prismo
