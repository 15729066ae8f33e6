// Specialised modules make graphics pipelines on the device with no validation
// message (the fixture fails the test on any).
#include "spirv/spirv_specializer.h"
#include "spirv/test_modules.h"
#include "vulkan_fixture.h"

#include <random>

namespace Prismo {
namespace {

using namespace grael;

class SpecializedPipelineTest : public grael::test::RhiVulkanTest {};

// Each module is parsed once and then specialised 200 times, so the parsed form has to survive
// repeated use. Every round makes both shaders and a pipeline from one random state.
TEST_F(SpecializedPipelineTest, RandomStatesCreateValidPipelines) {
    const std::vector<uint32_t> vertexWords = test::loadTestModule("spec_vs");
    const std::vector<uint32_t> pixelWords = test::loadTestModule("spec_ps");
    SpirvModule vertexModule;
    SpirvModule pixelModule;
    // parse takes its size in bytes, hence the four for each word.
    ASSERT_TRUE(vertexModule.parse(vertexWords.data(), vertexWords.size() * 4));
    ASSERT_TRUE(pixelModule.parse(pixelWords.data(), pixelWords.size() * 4));

    // The layout declares no descriptor sets and serves all the pipelines, so it is created once,
    // outside the loop.
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.allowInputLayout = true;
    const std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(layoutDesc);
    ASSERT_NE(layout, nullptr);

    // Each attribute has a slot to itself, and the stride is the size of its format: 16 bytes for
    // four floats, 8 for two.
    const RenderInputSlot slots[] = {{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
                                     {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
                                     {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA}};
    const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
                                           {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 1, 0},
                                           {"COLOR", 0, 2, RenderFormat::R32G32B32A32_FLOAT, 2, 0}};
    // The fixed seed gives the same states on each run, so the traced round number is enough to
    // reproduce a failure. Each round draws five words in a fixed order; another draw, or a
    // different order, would change the states that follow.
    std::mt19937 random(200);
    std::vector<uint8_t> vertexBytes;
    std::vector<uint8_t> pixelBytes;
    for (int n = 0; n < 200; n++) {
        SCOPED_TRACE(n);
        const uint32_t omL = uint32_t(random());
        const uint32_t omH = uint32_t(random());
        const uint32_t ccL = uint32_t(random());
        const uint32_t ccH = uint32_t(random());
        const uint32_t flags = uint32_t(random());
        // Both stages are specialised from the same state. The vertex module takes constants 0, 1
        // and 4; ids 2 and 3, the ccL and ccH words, go to the pixel module alone.
        const std::vector<SpecConstant> vertexConstants = {{0, {omL}}, {1, {omH}}, {4, {flags}}};
        const std::vector<SpecConstant> pixelConstants = {{0, {omL}}, {1, {omH}}, {2, {ccL}}, {3, {ccH}}, {4, {flags}}};
        // The counts 3 and 5 must match the lengths of the two constant lists. The byte vectors
        // are reused from round to round.
        ASSERT_TRUE(specializeSpirv(vertexModule, vertexConstants.data(), 3, vertexBytes, true));
        ASSERT_TRUE(specializeSpirv(pixelModule, pixelConstants.data(), 5, pixelBytes, true));
        const std::unique_ptr<RenderShader> vertexShader =
            device->createShader(vertexBytes.data(), vertexBytes.size(), "VSMain", RenderShaderFormat::SPIRV);
        const std::unique_ptr<RenderShader> pixelShader =
            device->createShader(pixelBytes.data(), pixelBytes.size(), "PSMain", RenderShaderFormat::SPIRV);
        ASSERT_NE(vertexShader, nullptr);
        ASSERT_NE(pixelShader, nullptr);
        // The description holds plain pointers, so the layout, both shaders and the two input
        // arrays must stay alive until the pipeline has been created.
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = pixelShader.get();
        // Depth state follows the same omL word as the shaders. With 0x30 the test is LESS and
        // depth is written, with 0x10 it is LESS without writes, and with 0x20 it is ALWAYS with
        // writes.
        desc.depthFunction = (omL & 0x10) != 0 ? RenderComparisonFunction::LESS : RenderComparisonFunction::ALWAYS;
        desc.depthEnabled = true;
        desc.depthWriteEnabled = (omL & 0x20) != 0;
        desc.depthClipEnabled = true;
        desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        desc.renderTargetCount = 1;
        desc.depthTargetFormat = RenderFormat::D32_FLOAT;
        desc.inputSlots = slots;
        desc.inputSlotsCount = 3;
        desc.inputElements = elements;
        desc.inputElementsCount = 3;
        const std::unique_ptr<RenderPipeline> pipeline = device->createGraphicsPipeline(desc);
        // A pipeline object can exist and still be invalid, so both are checked; a null one ends
        // the test before it is used.
        ASSERT_NE(pipeline, nullptr);
        EXPECT_TRUE(pipeline->isValid());
    }
}

} // namespace
} // namespace Prismo
