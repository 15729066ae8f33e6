/*
 * Records command lists on a Vulkan device, reads the resulting textures or buffers back to the
 * CPU and compares them with expected bytes. The RhiGraphicsTest fixture holds a colour and a
 * depth target, a pipeline and six vertices; beginFrame puts a command list into a known state, a
 * test then records its own commands inside run, and pixels reads the colour target after run has
 * returned. Tests of copies, resolves, stencil and sampling build on RhiVulkanTest directly and
 * make their own resources. Refused operations are checked from two sides: the message captured
 * from stderr and the texels that must have stayed as they were.
 */
#include "vulkan_fixture.h"

#include "shaders/sampled.ps.hlsl.h"
#include "shaders/sampled.vs.hlsl.h"
#include "shaders/triangle.ps.hlsl.h"
#include "shaders/triangle.vs.hlsl.h"
#include "vulkan/vulkan_command_list.h"
#include "vulkan/vulkan_framebuffer.h"
#include "vulkan/vulkan_texture.h"

namespace grael::test {
namespace {

// Tightly packed: position at byte 0, colour at byte 12, 28 bytes in all. The input elements of
// the fixture repeat these offsets by hand, so a change here must be made there too.
struct Vertex {
    float x, y, z;
    float r, g, b, a;
};

constexpr uint32_t kSize = 64;
constexpr RenderFormat kColor = RenderFormat::R8G8B8A8_UNORM;

// A near green triangle over the upper-left half and a far red one over everything.
constexpr Vertex kVertices[] = {
    {-1, -1, 0.25f, 0, 1, 0, 1}, {1, -1, 0.25f, 0, 1, 0, 1}, {-1, 1, 0.25f, 0, 1, 0, 1},
    {-1, -1, 0.5f, 1, 0, 0, 1},  {3, -1, 0.5f, 1, 0, 0, 1},  {-1, 3, 0.5f, 1, 0, 0, 1},
};

// SetUp fills the members in dependency order: layout and shaders before the pipeline, both
// textures before the framebuffer. The descriptions handed to the device carry raw pointers to
// these members, so a member must exist before a description that names it is built.
class RhiGraphicsTest : public RhiVulkanTest {
protected:
    void SetUp() override {
        RhiVulkanTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // lines below would go on without a usable device.
        if (IsSkipped()) return;
        PipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin(false, true);
        layoutBuilder.end();
        layout = layoutBuilder.create(device);
        vs = makeShader(k_triangle_vert, sizeof(k_triangle_vert));
        ps = makeShader(k_triangle_frag, sizeof(k_triangle_frag));
        pipeline = device->createGraphicsPipeline(pipelineDesc());
        color = makeTexture2D(kSize, kSize, kColor, RenderTextureFlag::RENDER_TARGET);
        depth = makeTexture2D(kSize, kSize, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
        const RenderTexture* colors[] = {color.get()};
        RenderFramebufferDesc fb;
        fb.colorAttachments = colors;
        fb.colorAttachmentsCount = 1;
        fb.depthAttachment = depth.get();
        framebuffer = device->createFramebuffer(fb);
        vertices = makeBuffer(sizeof(kVertices), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX);
        std::memcpy(vertices->map(), kVertices, sizeof(kVertices));
        vertices->unmap();
    }
    // Runs after a skipped SetUp too, where the resets find null pointers and do nothing. The
    // members would otherwise live until the fixture is destroyed, which is after the base
    // TearDown has run. The framebuffer goes before the textures it was made from.
    void TearDown() override {
        vertices.reset();
        framebuffer.reset();
        depth.reset();
        color.reset();
        pipeline.reset();
        ps.reset();
        vs.reset();
        layout.reset();
        RhiVulkanTest::TearDown();
    }

    // Returns a fresh copy that a test may alter before creating its own variant, as the bias and
    // bad topology tests do. The copy points to slot and elements in the fixture, so it must not
    // outlive the fixture, and it needs layout, vs and ps to be created already.
    RenderGraphicsPipelineDesc pipelineDesc() {
        RenderGraphicsPipelineDesc d;
        d.pipelineLayout = layout.get();
        d.vertexShader = vs.get();
        d.pixelShader = ps.get();
        d.depthEnabled = true;
        d.depthWriteEnabled = true;
        // With LESS, an equal depth fails. Drawing at 0.5 over 0.5 therefore changes nothing,
        // which the depth bias test relies on.
        d.depthFunction = RenderComparisonFunction::LESS;
        d.renderTargetFormat[0] = kColor;
        d.renderTargetCount = 1;
        d.depthTargetFormat = RenderFormat::D32_FLOAT;
        d.inputSlots = &slot;
        d.inputSlotsCount = 1;
        d.inputElements = elements;
        d.inputElementsCount = 2;
        return d;
    }

    // Prepares the targets, clears them to blue and far depth, and binds the pipeline state.
    void beginFrame(RenderCommandList& cl, const RenderRect& scissor) {
        // A test may call this again after pixels has read the colour target, so the layouts are
        // set here on each call and not just once in SetUp. The clears and draws that follow need
        // the images in these attachment layouts.
        RenderTextureBarrier targets[] = {{color.get(), RenderTextureLayout::COLOR_WRITE},
                                          {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, targets, 2);
        cl.setFramebuffer(framebuffer.get());
        // Blue is in none of the vertices, so a blue pixel later means that no draw reached it.
        cl.clearColor(0, {0, 0, 1, 1});
        // Depth 1.0 is the farthest value, so both triangles at 0.25 and 0.5 pass LESS against it.
        // The second argument leaves stencil out, as this depth format has none.
        cl.clearDepth(true, false, 1.0f, 0);
        cl.setPipeline(pipeline.get());
        cl.setGraphicsPipelineLayout(layout.get());
        const RenderViewport viewport{0, 0, float(kSize), float(kSize), 0, 1};
        cl.setViewports(&viewport, 1);
        cl.setScissors(&scissor, 1);
        // The view covers the six vertices, so a draw picks its triangle by first vertex or by
        // index: 0 to 2 is the near one, 3 to 5 the far one.
        RenderVertexBufferView view{{vertices.get(), 0}, sizeof(kVertices)};
        cl.setVertexBuffers(0, &view, 1, &slot);
    }

    // Call it after run has returned, not from inside the recording callback, since it reads what
    // the recorded commands produced.
    std::vector<uint8_t> pixels() { return readTexture(color.get(), kSize, kSize, kColor); }

    // Packs one texel with red in the highest byte and alpha in the lowest, so bytes 0, 255, 0,
    // 255 give 0x00FF00FF, which is kGreen. The caller keeps x and y below kSize; nothing here
    // checks them.
    static uint32_t at(const std::vector<uint8_t>& p, uint32_t x, uint32_t y) {
        const uint8_t* q = &p[(y * kSize + x) * 4];
        return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
    }

    static constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0x00FF00FF, kBlue = 0x0000FFFF;

    RenderInputSlot slot{0, sizeof(Vertex), RenderInputSlotClassification::PER_VERTEX_DATA};
    // The colour offset 12 is the size of the three position floats before it.
    RenderInputElement elements[2] = {{"POSITION", 0, 0, RenderFormat::R32G32B32_FLOAT, 0, 0},
                                      {"COLOR", 0, 1, RenderFormat::R32G32B32A32_FLOAT, 0, 12}};
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderShader> vs, ps;
    std::unique_ptr<RenderPipeline> pipeline;
    std::unique_ptr<RenderTexture> color, depth;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderBuffer> vertices;
};

// Both triangles cover the pixels near the upper left corner, and the near one ends at the
// diagonal where x + y reaches 64. So (20, 10) tests the depth comparison, while (40, 40), with a
// sum of 80, can only get the far triangle.
TEST_F(RhiGraphicsTest, TwoTrianglesWithDepthTestAndScissor) {
    ASSERT_TRUE(pipeline->isValid());
    EXPECT_EQ(framebuffer->getWidth(), kSize);
    EXPECT_EQ(framebuffer->getHeight(), kSize);
    // Selects the far triangle through the index buffer, so a draw that ignored the indices would
    // use vertices 0 to 2 and leave (40, 40) blue.
    const uint16_t indices[] = {3, 4, 5};
    auto indexBuffer = makeBuffer(sizeof(indices), RenderHeapType::UPLOAD, RenderBufferFlag::INDEX);
    std::memcpy(indexBuffer->map(), indices, sizeof(indices));
    indexBuffer->unmap();
    run([&](RenderCommandList& cl) {
        // The scissor ends at column 48. The far triangle covers the whole target, so the columns
        // from 48 on stay blue only because of the scissor.
        beginFrame(cl, {0, 0, 48, int32_t(kSize)});
        cl.drawInstanced(3, 1, 0, 0); // near green first: the far red one must not cover it
        RenderIndexBufferView iv{{indexBuffer.get(), 0}, sizeof(indices), RenderFormat::R16_UINT};
        cl.setIndexBuffer(&iv);
        cl.drawIndexedInstanced(3, 1, 0, 0, 0);
    });
    const auto p = pixels();
    EXPECT_EQ(at(p, 8, 8), kGreen) << "near triangle";
    EXPECT_EQ(at(p, 40, 40), kRed) << "far triangle where nothing is nearer";
    EXPECT_EQ(at(p, 20, 10), kGreen) << "far triangle occluded";
    EXPECT_EQ(at(p, 56, 8), kBlue) << "outside the scissor";
    EXPECT_EQ(at(p, 56, 56), kBlue) << "outside the scissor";
}

// Accepts either outcome, but ties it to the message: with the refusal on stderr the pixel must
// keep the clear colour, and without it the triangle must be there. A silent failure to draw fails
// the test.
TEST_F(RhiGraphicsTest, EightBitIndicesDrawWhenTheDeviceHasThem) {
    const uint8_t indices[] = {3, 4, 5};
    auto indexBuffer = makeBuffer(sizeof(indices), RenderHeapType::UPLOAD, RenderBufferFlag::INDEX);
    std::memcpy(indexBuffer->map(), indices, sizeof(indices));
    indexBuffer->unmap();
    // Has to start before the recording, because the refusal may be printed while the commands are
    // recorded. Googletest allows one stderr capture at a time, so it is ended below before
    // anything else is checked.
    testing::internal::CaptureStderr();
    run([&](RenderCommandList& cl) {
        beginFrame(cl, {0, 0, int32_t(kSize), int32_t(kSize)});
        RenderIndexBufferView iv{{indexBuffer.get(), 0}, sizeof(indices), RenderFormat::R8_UINT};
        cl.setIndexBuffer(&iv);
        cl.drawIndexedInstanced(3, 1, 0, 0, 0);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    const auto p = pixels();
    if (err.find("no 8-bit indices") != std::string::npos) {
        EXPECT_EQ(at(p, 40, 40), kBlue); // refused, not drawn with a wrong index size
    } else {
        EXPECT_EQ(at(p, 40, 40), kRed);
    }
}

// Clears with rectangles go over the blue of beginFrame, so a blue pixel shows that a rectangle
// did not reach it. Right and bottom edges are exclusive: (7, 7) is red and (8, 8) is not.
TEST_F(RhiGraphicsTest, ClearsClipTheirRectangles) {
    run([&](RenderCommandList& cl) {
        beginFrame(cl, {0, 0, int32_t(kSize), int32_t(kSize)});
        // The first is cut to columns and rows 0 to 7, the second lies wholly outside, and the
        // third has its right edge 20 left of its left edge 30, so it is empty. Pixel (35, 35) is
        // within rows 30 to 39 and would turn red if 20 - 30 were taken as a huge unsigned width.
        const RenderRect rects[] = {{-10, -10, 8, 8}, {100, 100, 200, 200}, {30, 30, 20, 40}};
        cl.clearColor(0, {1, 0, 0, 1}, rects, 3);
        const RenderRect outside{70, 0, 90, 10};
        // A call without rectangles clears the whole target, so a list that is clipped down to
        // nothing must not turn into such a call. The red at (0, 0) would be green then.
        cl.clearColor(0, {0, 1, 0, 1}, &outside, 1); // nothing left to clear
    });
    const auto p = pixels();
    EXPECT_EQ(at(p, 0, 0), kRed);
    EXPECT_EQ(at(p, 7, 7), kRed);
    EXPECT_EQ(at(p, 8, 8), kBlue);
    EXPECT_EQ(at(p, 35, 35), kBlue);
}

// The first list has no framebuffer at all and the second has one but a failed pipeline. The
// messages of pipeline creation and of both lists land in one captured string, so a match proves
// that the refusal was reported at least once, not which call reported it.
TEST_F(RhiGraphicsTest, DrawsAndClearsWithoutTargetOrPipelineAreRefused) {
    RenderGraphicsPipelineDesc bad = pipelineDesc();
    // A number that is no topology, so the translation fails and creation returns an object that
    // exists but reports itself as not valid.
    bad.primitiveTopology = static_cast<RenderPrimitiveTopology>(42);
    testing::internal::CaptureStderr();
    auto failed = device->createGraphicsPipeline(bad);
    run([&](RenderCommandList& cl) {
        cl.clearColor(0, {1, 1, 1, 1}); // no framebuffer
        cl.drawInstanced(3, 1, 0, 0);   // no framebuffer, no pipeline
        cl.setPipeline(pipeline.get());
        cl.drawInstanced(3, 1, 0, 0); // pipeline, still no framebuffer
    });
    run([&](RenderCommandList& cl) {
        beginFrame(cl, {0, 0, int32_t(kSize), int32_t(kSize)});
        // beginFrame has just bound the good pipeline. If binding the failed one were ignored, the
        // old binding would stay and the draw would paint (8, 8) green.
        cl.setPipeline(failed.get()); // a failed pipeline turns draws off
        cl.drawInstanced(3, 1, 0, 0);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(failed->isValid());
    EXPECT_NE(err.find("primitiveTopology: value 42"), std::string::npos) << err;
    EXPECT_NE(err.find("clearColor refused"), std::string::npos) << err;
    EXPECT_NE(err.find("drawInstanced refused"), std::string::npos) << err;
    const auto p = pixels();
    // Blue shows two things: the clear of the second list still worked after the refusals in the
    // first one, and its draw did nothing.
    EXPECT_EQ(at(p, 8, 8), kBlue);
}

TEST_F(RhiVulkanTest, StencilDepthTargetOwnsItsAttachmentView) {
    auto color = makeTexture2D(16, 16, kColor, RenderTextureFlag::RENDER_TARGET);
    auto depth = makeTexture2D(16, 16, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET);
    RenderFramebufferDesc depthOnly;
    // With no colour attachment set, the depth texture is the only source for the framebuffer's
    // size.
    depthOnly.depthAttachment = depth.get();
    auto fb = device->createFramebuffer(depthOnly);
    EXPECT_EQ(fb->getWidth(), 16u); // size from the depth attachment
    EXPECT_NE(static_cast<const VulkanFramebuffer*>(fb.get())->ownedDepthView, VK_NULL_HANDLE);
    run([&](RenderCommandList& cl) {
        RenderTextureBarrier b{depth.get(), RenderTextureLayout::DEPTH_WRITE};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
        cl.setFramebuffer(fb.get());
        // Clears depth and stencil in one call. The value 0.5 is exact in a float, so the
        // comparison below needs no tolerance.
        cl.clearDepth(true, true, 0.5f, 3);
    });
    // Both aspects went through the framebuffer's own view: read each back.
    const auto depths = readTexture(depth.get(), 16, 16, RenderFormat::R32_FLOAT);
    // The requested format picks the aspect of the same texture: a 32-bit float reads depth, an
    // 8-bit integer reads stencil. The results are 4 bytes and 1 byte per texel.
    const auto stencils = readTexture(depth.get(), 16, 16, RenderFormat::R8_UINT);
    const auto* d = reinterpret_cast<const float*>(depths.data());
    for (uint32_t i = 0; i < 16 * 16; i++) {
        ASSERT_EQ(d[i], 0.5f) << i;
        ASSERT_EQ(stencils[i], 3) << i;
    }
}

// The expectations sit between the commands, inside the callback, so they prove that the tracked
// layout, stages and render pass change while commands are recorded and not only when the list is
// executed.
TEST_F(RhiGraphicsTest, BarriersRememberLayoutAndStagesAndEmptyOnesKeepThePassOpen) {
    auto* c = static_cast<VulkanTexture*>(color.get());
    auto* cl = static_cast<VulkanCommandList*>(list.get());
    EXPECT_EQ(c->textureLayout, RenderTextureLayout::UNKNOWN);
    // Not yet named by a barrier: the first one waits for every stage that may have written it.
    EXPECT_EQ(c->barrierStages,
              uint32_t(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY));
    // The callback's own parameter is left unnamed because cl already points to the fixture's list
    // as the Vulkan class, which gives access to activeRenderPass.
    run([&](RenderCommandList&) {
        beginFrame(*cl, {0, 0, int32_t(kSize), int32_t(kSize)});
        EXPECT_EQ(c->textureLayout, RenderTextureLayout::COLOR_WRITE);
        EXPECT_EQ(c->barrierStages, uint32_t(RenderBarrierStage::GRAPHICS));
        // A failing ASSERT in a lambda returns from the lambda only; the checks after run are
        // still carried out.
        ASSERT_NE(cl->activeRenderPass, VK_NULL_HANDLE); // opened by the clears
        // It names another stage but no resource, so there is nothing to wait for, and closing the
        // pass would only split it.
        cl->barriers(RenderBarrierStage::COPY, nullptr, 0, nullptr, 0);
        EXPECT_NE(cl->activeRenderPass, VK_NULL_HANDLE);
        RenderTextureBarrier toRead{color.get(), RenderTextureLayout::SHADER_READ};
        cl->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
        EXPECT_EQ(cl->activeRenderPass, VK_NULL_HANDLE); // a real barrier closes it
        EXPECT_EQ(c->textureLayout, RenderTextureLayout::SHADER_READ);
        // The stages are replaced by those of the latest barrier, not added to: GRAPHICS is gone
        // after a barrier that names COMPUTE.
        EXPECT_EQ(c->barrierStages, uint32_t(RenderBarrierStage::COMPUTE));
    });
    EXPECT_EQ(cl->targetFramebuffer, nullptr); // end forgets the framebuffer
}

// A texture drawn through the output-pass descriptor set, whose sampler is immutable, with
// the vertex position moved by push constants.
TEST_F(RhiVulkanTest, SampledTextureThroughReadyMadeSetAndPushConstants) {
    constexpr uint32_t kW = 16;
    std::vector<uint8_t> texels(kW * kW * 4);
    for (size_t i = 0; i < texels.size(); i++) texels[i] = uint8_t(i * 37 + 5);
    // Alpha is forced to 255 while the target is cleared to alpha 0, so a pixel that was never
    // drawn can't be mistaken for a texel. The first texel becomes 5, 42, 79, 255.
    for (size_t i = 3; i < texels.size(); i += 4) texels[i] = 255;
    auto upload = makeBuffer(texels.size(), RenderHeapType::UPLOAD);
    std::memcpy(upload->map(), texels.data(), texels.size());
    upload->unmap();
    auto source = makeTexture2D(kW, kW, kColor);
    auto target = makeTexture2D(kW, kW, kColor, RenderTextureFlag::RENDER_TARGET);

    RenderSamplerDesc s;
    // Nearest filtering hands over one texel unmixed, which is what allows a byte comparison at
    // the end.
    s.minFilter = s.magFilter = RenderFilter::NEAREST;
    s.mipmapMode = RenderMipmapMode::NEAREST;
    s.addressU = s.addressV = s.addressW = RenderTextureAddressMode::CLAMP;
    auto nearest = device->createSampler(s);
    // Made before the pipeline layout, which is built from this set's description and has to match
    // it when the set is bound.
    TwoSamplerDescriptorSet set(nearest.get(), nearest.get(), device);
    // The set records the layout the texture will have when the shader reads it. The texture gets
    // there later, through the barrier after the copy and before the draw.
    set.descriptorSet->setTexture(set.firstTextureIndex, source.get(), RenderTextureLayout::SHADER_READ);
    PipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    // Eight bytes, the two floats of offset, visible to the vertex stage only.
    layoutBuilder.addPushConstant({0, 0, 0, 8, RenderShaderStageFlag::VERTEX});
    layoutBuilder.add_descriptor_set(set.descriptorSetDesc);
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device);
    auto vs = makeShader(k_sampled_vert, sizeof(k_sampled_vert));
    auto ps = makeShader(k_sampled_frag, sizeof(k_sampled_frag));
    // No input slots or elements are given and no vertex buffer is bound below, so the vertex
    // shader has to work without vertex input.
    RenderGraphicsPipelineDesc d;
    d.pipelineLayout = layout.get();
    d.vertexShader = vs.get();
    d.pixelShader = ps.get();
    d.renderTargetFormat[0] = kColor;
    d.renderTargetCount = 1;
    auto pipeline = device->createGraphicsPipeline(d);
    ASSERT_TRUE(pipeline->isValid());
    const RenderTexture* colors[] = {target.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = colors;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(fbDesc);

    // Shifted right by a quarter of the target: the left quarter keeps the clear colour.
    const float offset[2] = {0.5f, 0.0f};
    run([&](RenderCommandList& cl) {
        RenderTextureBarrier toDest{source.get(), RenderTextureLayout::COPY_DEST};
        cl.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        cl.copyTextureRegion(RenderTextureCopyLocation::Subresource(source.get()),
                             RenderTextureCopyLocation::PlacedFootprint(upload.get(), kColor, kW, kW, 1, kW));
        // The second barrier makes the copy finish before the shader samples the source, and
        // readies the target for its clear. Leaving it out would let the draw read a texture still
        // in its copy layout.
        RenderTextureBarrier ready[] = {{source.get(), RenderTextureLayout::SHADER_READ},
                                        {target.get(), RenderTextureLayout::COLOR_WRITE}};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, ready, 2);
        cl.setFramebuffer(framebuffer.get());
        cl.clearColor(0, {0, 0, 0, 0});
        cl.setPipeline(pipeline.get());
        cl.setGraphicsPipelineLayout(layout.get());
        cl.setGraphicsPushConstants(0, offset);
        cl.setGraphicsDescriptorSet(set.descriptorSet.get(), 0);
        const RenderViewport viewport{0, 0, float(kW), float(kW), 0, 1};
        const RenderRect scissor{0, 0, int32_t(kW), int32_t(kW)};
        cl.setViewports(&viewport, 1);
        cl.setScissors(&scissor, 1);
        cl.drawInstanced(3, 1, 0, 0);
    });
    const auto p = readTexture(target.get(), kW, kW, kColor);
    for (uint32_t y = 0; y < kW; y++) {
        for (uint32_t x = 0; x < kW; x++) {
            const uint8_t* got = &p[(y * kW + x) * 4];
            if (x < kW / 4) {
                ASSERT_EQ(got[3], 0) << x << "," << y;
                continue;
            }
            // Undoes the shift: pixel (4, 0) must hold texel (0, 0), and pixel (15, 0) texel (11,
            // 0). The last four texel columns fall outside the target.
            const uint8_t* want = &texels[(y * kW + (x - kW / 4)) * 4];
            ASSERT_EQ(std::memcmp(got, want, 4), 0) << x << "," << y;
        }
    }
}

TEST_F(RhiVulkanTest, MultisampledClearResolvesToOneSample) {
    // Support is a bit mask in which the bit with value 4 stands for four samples.
    if (!(device->getSampleCountsSupported(kColor) & 4u)) GTEST_SKIP() << "no 4-sample colour targets";
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = desc.height = 8;
    desc.depth = desc.mipLevels = desc.arraySize = 1;
    desc.format = kColor;
    desc.flags = RenderTextureFlag::RENDER_TARGET;
    desc.multisampling = RenderMultisampling(4, device->getCapabilities().sampleLocations);
    desc.multisampling.sampleCount = 4;
    desc.multisampling.sampleLocationsEnabled = false;
    auto ms = device->createTexture(desc);
    auto single = makeTexture2D(8, 8, kColor);
    const RenderTexture* colors[] = {ms.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = colors;
    fbDesc.colorAttachmentsCount = 1;
    auto fb = device->createFramebuffer(fbDesc);
    run([&](RenderCommandList& cl) {
        RenderTextureBarrier toColor{ms.get(), RenderTextureLayout::COLOR_WRITE};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        cl.setFramebuffer(fb.get());
        cl.clearColor(0, {1, 0.5f, 0, 1});
        // A resolve is a transfer in Vulkan, hence the barrier for the COPY stage with both
        // textures in their resolve layouts.
        RenderTextureBarrier toResolve[] = {{ms.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                            {single.get(), RenderTextureLayout::RESOLVE_DEST}};
        cl.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        cl.resolveTexture(single.get(), ms.get());
    });
    const auto p = readTexture(single.get(), 8, 8, kColor);
    EXPECT_EQ(p[0], 255);
    // Half of 255 is 127.5, which may be stored as 127 or 128. The clear gives the samples of a
    // texel the same colour, so averaging them changes nothing.
    EXPECT_NEAR(p[1], 128, 1);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 255);
}

// A resolve between one-sample textures is a copy of the rectangle (what the frame renderer
// records when multisampling is off); only averaging resolves multisampled colour.
TEST_F(RhiVulkanTest, RegionResolvesCopyOneSampleSourcesAndRefuseOtherModes) {
    constexpr uint32_t kW = 8;
    std::vector<uint8_t> texels(kW * kW * 4);
    for (size_t i = 0; i < texels.size(); i++) texels[i] = uint8_t(i * 5 + 1);
    auto source = makeTexture2D(kW, kW, kColor);
    auto target = makeTexture2D(kW, kW, kColor, RenderTextureFlag::RENDER_TARGET);
    uploadTexture(source.get(), kW, kW, kColor, texels.data());
    const RenderRect rect{2, 1, 6, 4}; // 4 x 3 texels from (2, 1) to (1, 5)
    RenderFramebufferDesc fbDesc;
    const RenderTexture* colors[] = {target.get()};
    fbDesc.colorAttachments = colors;
    fbDesc.colorAttachmentsCount = 1;
    auto fb = device->createFramebuffer(fbDesc);
    run([&](RenderCommandList& cl) {
        RenderTextureBarrier toClear{target.get(), RenderTextureLayout::COLOR_WRITE};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toClear, 1);
        cl.setFramebuffer(fb.get());
        cl.clearColor(0, {0, 0, 0, 0});
        RenderTextureBarrier toResolve[] = {{source.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                            {target.get(), RenderTextureLayout::RESOLVE_DEST}};
        cl.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        cl.resolveTextureRegion(target.get(), 1, 5, source.get(), &rect, RenderResolveMode::AVERAGE);
    });
    const auto p = readTexture(target.get(), kW, kW, kColor);
    for (uint32_t y = 0; y < kW; y++) {
        for (uint32_t x = 0; x < kW; x++) {
            const bool inside = x >= 1 && x < 5 && y >= 5 && y < 8;
            // Maps a target texel back to its source: (1, 5) comes from (2, 1), whose first byte
            // is number 40 and holds 40 * 5 + 1 = 201. Outside the region the unsigned subtraction
            // may wrap, which is harmless because sx and sy are then not used as an index.
            const uint32_t sx = x - 1 + 2, sy = y - 5 + 1;
            for (uint32_t c = 0; c < 4; c++) {
                const uint8_t want = inside ? texels[(sy * kW + sx) * 4 + c] : 0;
                ASSERT_EQ(p[(y * kW + x) * 4 + c], want) << x << "," << y << " channel " << c;
            }
        }
    }

    // A plain return instead of a skip: the one-sample part above has already been checked and
    // still counts.
    if (!(device->getSampleCountsSupported(kColor) & 4u)) return;
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = desc.height = kW;
    desc.depth = desc.mipLevels = desc.arraySize = 1;
    desc.format = kColor;
    desc.flags = RenderTextureFlag::RENDER_TARGET;
    desc.multisampling.sampleCount = 4;
    auto ms = device->createTexture(desc);
    // The multisampled texture is never written. That doesn't matter, as the resolve must be
    // refused before its content is used.
    for (RenderResolveMode mode : {RenderResolveMode::MIN, RenderResolveMode::MAX}) {
        testing::internal::CaptureStderr();
        run([&](RenderCommandList& cl) {
            RenderTextureBarrier toResolve[] = {{ms.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                {target.get(), RenderTextureLayout::RESOLVE_DEST}};
            cl.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
            cl.resolveTextureRegion(target.get(), 0, 0, ms.get(), nullptr, mode);
        });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("resolveTextureRegion refused: resolve mode"), std::string::npos) << err;
    }
    // Compares the whole target with the bytes read before the refused calls, so p must not be
    // changed in between.
    EXPECT_EQ(readTexture(target.get(), kW, kW, kColor), p); // nothing was written
}

// Depth and stencil of one texture go through buffers one aspect at a time: the footprint's
// format says which.
TEST_F(RhiVulkanTest, DepthAndStencilCopyThroughBuffersOneAspectEach) {
    constexpr uint32_t kW = 4;
    auto ds = makeTexture2D(kW, kW, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET);
    float depths[kW * kW];
    uint8_t stencils[kW * kW];
    for (uint32_t i = 0; i < kW * kW; i++) {
        // Sixteenths from 0 to 0.9375 are exact in a float and stay within the valid depth range.
        // The stencil values run from 200 down to 155, so no two texels are alike.
        depths[i] = float(i) / 16.0f;
        stencils[i] = uint8_t(200 - i * 3);
    }
    uploadTexture(ds.get(), kW, kW, RenderFormat::R32_FLOAT, depths);
    uploadTexture(ds.get(), kW, kW, RenderFormat::R8_UINT, stencils);
    const auto depthBytes = readTexture(ds.get(), kW, kW, RenderFormat::R32_FLOAT);
    const auto stencilBytes = readTexture(ds.get(), kW, kW, RenderFormat::R8_UINT);
    // The sizes, 64 and 16 bytes, are asserted first because the memcmp calls below would
    // otherwise read past a short result.
    ASSERT_EQ(depthBytes.size(), sizeof(depths));
    ASSERT_EQ(stencilBytes.size(), sizeof(stencils));
    EXPECT_EQ(std::memcmp(depthBytes.data(), depths, sizeof(depths)), 0);
    EXPECT_EQ(std::memcmp(stencilBytes.data(), stencils, sizeof(stencils)), 0);
}

// Block-compressed uploads count rows in whole blocks: a 6 x 6 BC1 texture comes from a
// footprint of row width 6 whose rows and height round up to 8 (two by two blocks).
TEST_F(RhiVulkanTest, BlockCompressedCopiesRoundRowsUpToWholeBlocks) {
    constexpr uint32_t kW = 6, kBytes = 2 * 2 * 8; // 2 x 2 blocks of 8 bytes
    auto texture = makeTexture2D(kW, kW, RenderFormat::BC1_UNORM);
    auto upload = makeBuffer(kBytes, RenderHeapType::UPLOAD);
    auto readback = makeBuffer(kBytes, RenderHeapType::READBACK);
    auto* blocks = static_cast<uint8_t*>(upload->map());
    ASSERT_NE(blocks, nullptr);
    // A copy doesn't decode the blocks, so arbitrary bytes will do as their content.
    for (uint32_t i = 0; i < kBytes; i++) blocks[i] = uint8_t(i * 29 + 7);
    upload->unmap();
    // One description for both directions, so upload and readback agree on the row layout: 6
    // texels round up to 2 blocks, which makes 16 bytes a row and 32 for the two rows.
    const auto footprint = [&](RenderBuffer* b) {
        return RenderTextureCopyLocation::PlacedFootprint(b, RenderFormat::BC1_UNORM, kW, kW, 1, kW);
    };
    run([&](RenderCommandList& cl) {
        RenderTextureBarrier toCopy{texture.get(), RenderTextureLayout::COPY_DEST};
        cl.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        cl.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()), footprint(upload.get()));
        RenderTextureBarrier toRead{texture.get(), RenderTextureLayout::COPY_SOURCE};
        cl.barriers(RenderBarrierStage::COPY, nullptr, 0, &toRead, 1);
        cl.copyTextureRegion(footprint(readback.get()), RenderTextureCopyLocation::Subresource(texture.get()));
        // Makes the copied bytes visible to the CPU before the buffer is mapped below.
        RenderBufferBarrier toHost{readback.get(), RenderBufferAccess::READ};
        cl.barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
    });
    const auto* out = static_cast<const uint8_t*>(readback->map());
    ASSERT_NE(out, nullptr);
    for (uint32_t i = 0; i < kBytes; i++) ASSERT_EQ(out[i], uint8_t(i * 29 + 7)) << i;
    readback->unmap();
}

// The depth bias set on the command list moves a triangle against one drawn at the same
// depth without bias: pulled closer it wins the LESS test, pushed away it loses.
TEST_F(RhiGraphicsTest, DynamicDepthBiasDecidesBetweenEqualDepths) {
    ASSERT_TRUE(device->getCapabilities().dynamicDepthBias);
    RenderGraphicsPipelineDesc d = pipelineDesc();
    d.dynamicDepthBiasEnabled = true;
    auto biased = device->createGraphicsPipeline(d);
    ASSERT_TRUE(biased->isValid());
    constexpr Vertex kPair[] = {
        {-1, -1, 0.5f, 1, 0, 0, 1}, {3, -1, 0.5f, 1, 0, 0, 1}, {-1, 3, 0.5f, 1, 0, 0, 1},
        {-1, -1, 0.5f, 0, 1, 0, 1}, {3, -1, 0.5f, 0, 1, 0, 1}, {-1, 3, 0.5f, 0, 1, 0, 1},
    };
    auto pair = makeBuffer(sizeof(kPair), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX);
    std::memcpy(pair->map(), kPair, sizeof(kPair));
    pair->unmap();
    // For a 32-bit float depth at 0.5 one bias unit is 2^-24, so 1000 units move the triangle by
    // about 0.00006. That is far too little to leave the depth range but enough to decide the
    // comparison.
    for (const float bias : {-1000.0f, 1000.0f}) {
        run([&](RenderCommandList& cl) {
            beginFrame(cl, {0, 0, int32_t(kSize), int32_t(kSize)});
            // Replaces the pipeline bound by beginFrame, which has no dynamic bias; the vertex
            // buffer in slot 0 is replaced in the same way.
            cl.setPipeline(biased.get());
            RenderVertexBufferView view{{pair.get(), 0}, sizeof(kPair)};
            cl.setVertexBuffers(0, &view, 1, &slot);
            // A pipeline with dynamic bias takes its value from the command list, so it has to be
            // set before the first draw as well, even when it is zero.
            cl.setDepthBias(0, 0, 0);
            cl.drawInstanced(3, 1, 0, 0); // red at 0.5
            cl.setDepthBias(bias, 0, 0);
            cl.drawInstanced(3, 1, 3, 0); // green at 0.5 plus the bias
        });
        EXPECT_EQ(at(pixels(), kSize / 2, kSize / 2), bias < 0 ? kGreen : kRed) << bias;
    }
}

// A query reset must not sit inside a render pass: it closes an open one first.
TEST_F(RhiGraphicsTest, QueryResetClosesAnOpenRenderPass) {
    auto queries = device->createQueryPool(2);
    auto* cl = static_cast<VulkanCommandList*>(list.get());
    run([&](RenderCommandList&) {
        beginFrame(*cl, {0, 0, int32_t(kSize), int32_t(kSize)});
        ASSERT_NE(cl->activeRenderPass, VK_NULL_HANDLE);
        cl->resetQueryPool(queries.get(), 0, 2);
        EXPECT_EQ(cl->activeRenderPass, VK_NULL_HANDLE);
        cl->writeTimestamp(queries.get(), 0);
        cl->drawInstanced(6, 1, 0, 0); // reopens the pass
        cl->writeTimestamp(queries.get(), 1);
    });
    // Fetches the values for getResults, so it has to follow run, when the timestamps have been
    // written. Equal timestamps are accepted because a short draw may fall within one tick.
    queries->queryResults();
    EXPECT_GE(queries->getResults()[1], queries->getResults()[0]);
    EXPECT_EQ(at(pixels(), 2, 2), kGreen);
}

} // namespace
} // namespace grael::test
