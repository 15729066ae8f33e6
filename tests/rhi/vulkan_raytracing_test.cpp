/*
 * Builds a small ray tracing scene through the render interface, traces one ray per pixel into an
 * image and checks the colours read back. Data flows from vertices to a bottom-level structure,
 * through one instance to a top-level structure, then through a descriptor set and a shader
 * binding table into the trace. The device reports sizes first, buffers are made from them, and
 * the builds must finish before the trace reads their results. A second test checks that a
 * pipeline which fails to build is reported as invalid and that tracing with it is refused.
 */
#include "vulkan_fixture.h"

#include "shaders/trace.rchit.h"
#include "shaders/trace.rgen.h"
#include "shaders/trace.rmiss.h"

namespace grael::test::vulkan_raytracing_tests {
namespace {

// Image, trace and readback all share this size, and the pixels checked below depend on it: 29 is
// 2 mirrored, 31 - 2.
constexpr uint32_t kSize = 32;

// Two triangles at z = 0 in the upper-left and lower-right corners; rays go along +z
// from every pixel. Hits are red (triangle 0) or green (triangle 1), misses blue.
TEST_F(RhiVulkanTest, TraceTwoTrianglesIntoAStorageImage) {
    if (!device->getCapabilities().raytracing) GTEST_SKIP() << "the device has no ray tracing";
    const float vertices[] = {-1, -1, 0, 0, -1, 0, -1, 0, 0,  // triangle 0
                              1,  1,  0, 0, 1,  0, 1,  0, 0}; // triangle 1
    auto vertexBuffer =
        makeBuffer(sizeof(vertices), RenderHeapType::UPLOAD, RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    std::memcpy(vertexBuffer->map(), vertices, sizeof(vertices));
    vertexBuffer->unmap();

    // There are no indices, so each run of three vertices is a triangle: 6 / 3 gives the primitive
    // count of 2 expected below. The stride of 12 is three tightly packed 4-byte floats.
    RenderBottomLevelASMesh mesh;
    mesh.vertexBuffer = {vertexBuffer.get(), 0};
    mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    mesh.vertexCount = 6;
    mesh.vertexStride = 12;
    mesh.isOpaque = true;
    RenderBottomLevelASBuildInfo blasInfo;
    device->setBottomLevelASBuildInfo(blasInfo, &mesh, 1, false, true);
    EXPECT_EQ(blasInfo.primitiveCount, 2u);
    // Vulkan requires an acceleration structure to start at a multiple of 256 within its buffer,
    // so sizes rounded this way can be packed end to end.
    EXPECT_EQ(blasInfo.accelerationStructureSize % 256, 0u);
    EXPECT_EQ(blasInfo.scratchSize % 256, 0u);
    auto blasBuffer = makeBuffer(blasInfo.accelerationStructureSize, RenderHeapType::DEFAULT,
                                 RenderBufferFlag::ACCELERATION_STRUCTURE);
    auto blas = device->createAccelerationStructure(
        {RenderAccelerationStructureType::BOTTOM_LEVEL, {blasBuffer.get(), 0}, blasInfo.accelerationStructureSize});

    RenderTopLevelASInstance instance;
    // The instance names the bottom-level structure by its buffer, so it can be described before
    // that structure is built.
    instance.bottomLevelAS = {blasBuffer.get(), 0};
    // A ray skips an instance when its cull mask and this mask share no bits; 0xFF leaves every
    // bit available.
    instance.instanceMask = 0xFF;
    instance.transform[0][0] = instance.transform[1][1] = instance.transform[2][2] = 1.0f;
    RenderTopLevelASBuildInfo tlasInfo;
    device->setTopLevelASBuildInfo(tlasInfo, &instance, 1, false, true);
    // One Vulkan instance record is 64 bytes: a 48-byte 3x4 transform, two 4-byte packed words and
    // an 8-byte reference. This stops the test before the fixed-size copy below could read past a
    // shorter array.
    ASSERT_EQ(tlasInfo.instancesBufferData.size(), 64u);
    auto instances = makeBuffer(64, RenderHeapType::UPLOAD, RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    std::memcpy(instances->map(), tlasInfo.instancesBufferData.data(), 64);
    instances->unmap();
    auto tlasBuffer = makeBuffer(tlasInfo.accelerationStructureSize, RenderHeapType::DEFAULT,
                                 RenderBufferFlag::ACCELERATION_STRUCTURE);
    auto tlas = device->createAccelerationStructure(
        {RenderAccelerationStructureType::TOP_LEVEL, {tlasBuffer.get(), 0}, tlasInfo.accelerationStructureSize});
    // Both builds use this one scratch buffer in turn, so it takes the larger of the two sizes and
    // needs a barrier between them.
    auto scratchBuffer = makeBuffer(std::max(blasInfo.scratchSize, tlasInfo.scratchSize), RenderHeapType::DEFAULT,
                                    RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH);

    DescriptorSetBuilder setBuilder;
    setBuilder.begin();
    // The returned indices are kept because the descriptors are written later by index, once the
    // image and the top-level structure exist.
    const uint32_t sceneIndex = setBuilder.addRange({RenderDescriptorRangeType::ACCELERATION_STRUCTURE, 1, 0, nullptr});
    const uint32_t imageIndex = setBuilder.addRange({RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 1, nullptr});
    setBuilder.end();
    setBuilder.create(device);
    auto layout = makeLayout(setBuilder.descriptorSetDesc);

    auto rgen = makeShader(k_trace_rgen, sizeof(k_trace_rgen));
    auto rmiss = makeShader(k_trace_rmiss, sizeof(k_trace_rmiss));
    auto rchit = makeShader(k_trace_rchit, sizeof(k_trace_rchit));
    using T = RenderRaytracingPipelineLibrarySymbolType;
    // All three shaders enter at "main", so each is exported under a name of its own; the hit
    // group and the program lookups use those names.
    const RenderRaytracingPipelineLibrarySymbol rgenSymbol{"main", T::RAYGEN, "raygen", nullptr, 0};
    const RenderRaytracingPipelineLibrarySymbol missSymbol{"main", T::MISS, "miss", nullptr, 0};
    const RenderRaytracingPipelineLibrarySymbol hitSymbol{"main", T::CLOSEST_HIT, "closesthit", nullptr, 0};
    const RenderRaytracingPipelineLibrary libraries[] = {
        {rgen.get(), &rgenSymbol, 1}, {rmiss.get(), &missSymbol, 1}, {rchit.get(), &hitSymbol, 1}};
    const RenderRaytracingPipelineHitGroup hitGroup{"hitgroup", "closesthit", nullptr, nullptr};
    RenderRaytracingPipelineDesc rtDesc;
    rtDesc.libraries = libraries;
    rtDesc.librariesCount = 3;
    rtDesc.hitGroups = &hitGroup;
    rtDesc.hitGroupsCount = 1;
    rtDesc.pipelineLayout = layout.get();
    rtDesc.maxPayloadSize = 16;
    // Triangle hits pass two barycentric floats as attributes, which takes 8 bytes.
    rtDesc.maxAttributeSize = 8;
    rtDesc.maxRecursionDepth = 1;
    auto pipeline = device->createRaytracingPipeline(rtDesc, nullptr);
    ASSERT_TRUE(pipeline->isValid());
    // The hit program is looked up by its group name, not by "closesthit". Expecting index 2 for
    // it means the closest-hit symbol takes no index of its own; if it did, the group would come
    // out as 3.
    const RenderPipelineProgram programs[] = {pipeline->getProgram("raygen"), pipeline->getProgram("miss"),
                                              pipeline->getProgram("hitgroup")};
    EXPECT_EQ(programs[0].programIndex, 0u);
    EXPECT_EQ(programs[1].programIndex, 1u);
    EXPECT_EQ(programs[2].programIndex, 2u);

    RenderShaderBindingGroups groups;
    groups.rayGen = {&programs[0], 1};
    groups.miss = {&programs[1], 1};
    groups.hitGroup = {&programs[2], 1};
    RenderShaderBindingTableInfo table;
    // This fills both the table bytes, which are uploaded next, and table.groups, which traceRays
    // needs to find each group within them.
    device->setShaderBindingTableInfo(table, groups, pipeline.get(), nullptr, 0);
    ASSERT_FALSE(table.tableBufferData.empty());
    auto sbt = makeBuffer(table.tableBufferData.size(), RenderHeapType::UPLOAD, RenderBufferFlag::SHADER_BINDING_TABLE);
    std::memcpy(sbt->map(), table.tableBufferData.data(), table.tableBufferData.size());
    sbt->unmap();

    auto image = makeTexture2D(kSize, kSize, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE);
    // The descriptor promises the GENERAL layout, which the image only reaches through the barrier
    // in the first command list, ahead of the trace.
    setBuilder.descriptorSet->setTexture(imageIndex, image.get(), RenderTextureLayout::GENERAL);

    run([&](RenderCommandList& cl) {
        cl.buildBottomLevelAS(blas.get(), {scratchBuffer.get(), 0}, blasInfo);
        // The top-level build reads the finished bottom-level structure and reuses the scratch
        // memory. Without this barrier it could read an incomplete structure, or the two builds
        // could overwrite each other's scratch data.
        RenderBufferBarrier built[] = {{blasBuffer.get(), RenderBufferAccess::READ},
                                       {scratchBuffer.get(), RenderBufferAccess::WRITE}};
        cl.barriers(RenderBarrierStage::COMPUTE, built, 2, nullptr, 0);
        cl.buildTopLevelAS(tlas.get(), {scratchBuffer.get(), 0}, {instances.get(), 0}, tlasInfo);
        RenderBufferBarrier top{tlasBuffer.get(), RenderBufferAccess::READ};
        RenderTextureBarrier general{image.get(), RenderTextureLayout::GENERAL};
        cl.barriers(RenderBarrierStage::COMPUTE, &top, 1, &general, 1);
    });
    setBuilder.descriptorSet->setAccelerationStructure(sceneIndex, tlas.get());
    run([&](RenderCommandList& cl) {
        cl.setPipeline(pipeline.get());
        cl.setRaytracingPipelineLayout(layout.get());
        cl.setRaytracingDescriptorSet(setBuilder.descriptorSet.get(), 0);
        cl.traceRays(kSize, kSize, 1, {sbt.get(), 0}, table.groups);
    });
    const auto p = readTexture(image.get(), kSize, kSize, RenderFormat::R8G8B8A8_UNORM);
    // Packs a pixel as 0xRRGGBBAA whatever the host byte order. For (29, 29) the byte offset is
    // (29 * 32 + 29) * 4 = 3828.
    auto at = [&](uint32_t x, uint32_t y) {
        const uint8_t* q = &p[(y * kSize + x) * 4];
        return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
    };
    EXPECT_EQ(at(2, 2), 0xFF0000FFu) << "triangle 0";
    EXPECT_EQ(at(29, 29), 0x00FF00FFu) << "triangle 1";
    // The centre lies between the two triangles' slanted edges, and (29, 2) is in a corner neither
    // covers, so a hit there would point to wrong geometry or a wrong transform.
    EXPECT_EQ(at(16, 16), 0x0000FFFFu) << "miss";
    EXPECT_EQ(at(29, 2), 0x0000FFFFu) << "miss";
}

// Creation is given a symbol type of 9 and must still return an object, one whose isValid() is
// false. Binding it and tracing must then leave a refusal on stderr rather than run.
TEST_F(RhiVulkanTest, FailedRaytracingPipelineIsInvalidAndNotTraced) {
    if (!device->getCapabilities().raytracing) GTEST_SKIP() << "the device has no ray tracing";
    const RenderRaytracingPipelineLibrarySymbol bad{"main", static_cast<RenderRaytracingPipelineLibrarySymbolType>(9),
                                                    nullptr, nullptr, 0};
    auto rgen = makeShader(k_trace_rgen, sizeof(k_trace_rgen));
    const RenderRaytracingPipelineLibrary library{rgen.get(), &bad, 1};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    // Capture covers both creation and the trace, so the text may hold other messages too; the
    // check therefore searches for the refusal instead of comparing the whole output.
    testing::internal::CaptureStderr();
    auto pipeline = device->createRaytracingPipeline(desc, nullptr);
    run([&](RenderCommandList& cl) {
        cl.setPipeline(pipeline.get());
        // The table and groups are empty, so the refusal has to come before either is used.
        cl.traceRays(1, 1, 1, {}, {});
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pipeline->isValid());
    EXPECT_NE(err.find("traceRays refused"), std::string::npos) << err;
}

} // namespace
} // namespace grael::test::vulkan_raytracing_tests
