// The library's raster modules against many raster states: the scene-like states of
// the raster tests and 5,000 random ones from a fixed seed specialise into modules
// that validate, and 200 of them make pipelines on the device with no validation
// message (the fixture fails the test on any).
#include <gtest/gtest.h>

#include <spirv-tools/libspirv.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "raster/raster_shader.h"
#include "raster/raster_shader_uber.h"
#include "raster/raster_specializer.h"
#include "shaders/shader_library.h"
#include "shaders/multisampling.h"
#include "scenes/raster_scene_cells.h"
#include "shader_library_fixture.h"

namespace Prismo {
namespace {

using namespace grael;
using namespace test;

constexpr int kRandomStates = 5000;

// Validating a module and creating a pipeline cost far more than specialising, under
// the sanitizers most of all: by default every state is specialised, every scene
// module and a share of the distinct random ones validated, and a few pipelines made.
// PRISMO_RASTER_CORPUS_FULL=1 validates every distinct module and makes 200 pipelines.
bool fullCorpus() {
    const char* full = std::getenv("PRISMO_RASTER_CORPUS_FULL");
    return full != nullptr && full[0] == '1';
}

bool validates(const std::vector<u32>& words, std::string& messages) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_2);
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
        messages += m;
        messages += "\n";
    });
    return tools.Validate(words);
}

// The library's raster modules, specialised for the scene's descriptions and 5,000
// random ones from a fixed seed (smooth and flat, one and four samples), validate;
// 200 of them make pipelines on the device with no validation message.
class RasterCorpusTest : public Prismo::test::ShaderLibraryTest {};

TEST_F(RasterCorpusTest, RandomAndSceneStatesSpecialiseIntoValidModulesAndPipelines) {
    const auto start = std::chrono::steady_clock::now();
    const RasterModules modules = RasterModules::embedded();
    const FoldingSpecializer folding;
    std::vector<u32> out;
    std::string error;
    for (std::span<const u32> module : {modules.vertexSmooth, modules.vertexFlat, modules.pixelSmooth,
                                        modules.pixelSmoothMS, modules.pixelFlat, modules.pixelFlatMS}) {
        ASSERT_FALSE(module.empty());
        EXPECT_TRUE(folding.specialize(module, {}, true, out, error)) << error;
    }

    std::vector<ShaderDescription> descriptions;
    for (const Cell& c : sceneCells()) descriptions.push_back(c.d);
    const size_t sceneCount = descriptions.size();
    std::mt19937 random(20261215);
    for (int n = 0; n < kRandomStates; n++) {
        ShaderDescription d;
        d.ccL = u32(random());
        d.ccH = u32(random());
        d.omL = u32(random());
        d.omH = u32(random());
        d.flags = u32(random());
        descriptions.push_back(d);
    }
    const bool full = fullCorpus();
    const size_t kValidatedLimit = 2 * sceneCount + 160;
    size_t checked = 0;
    const size_t pipelinesPerCount = full ? 100 : 8;
    std::unordered_set<std::string> validated;
    for (size_t n = 0; n < descriptions.size(); n++) {
        const ShaderDescription& d = descriptions[n];
        // Scene states at both sample counts; random ones alternate.
        for (u32 samples : {1u, 4u}) {
            if (n >= sceneCount && (n & 1) != (samples == 4 ? 1u : 0u)) continue;
            const RasterSpecConstant constants[5] = {{kSpecOtherModeL, d.omL},
                                                     {kSpecOtherModeH, d.omH},
                                                     {kSpecColorCombinerL, d.ccL},
                                                     {kSpecColorCombinerH, d.ccH},
                                                     {kSpecFlags, d.flags}};
            const auto [vertex, pixel] = modules.choose(d, samples);
            for (std::span<const u32> module : {vertex, pixel}) {
                error.clear();
                ASSERT_TRUE(folding.specialize(module, constants, true, out, error))
                    << n << " " << samples << ": " << error;
                // Many states fold to the same module: each distinct one is validated once.
                if (!full && n >= sceneCount && checked >= kValidatedLimit) continue;
                if (!validated.insert(std::string(reinterpret_cast<const char*>(out.data()), out.size() * 4)).second)
                    continue;
                checked++;
                std::string messages;
                ASSERT_TRUE(validates(out, messages)) << "description " << n << " at " << samples << " samples\n"
                                                      << messages;
            }
        }
    }

    const auto specialised = std::chrono::steady_clock::now();
    // Pipelines, through the raster shader build, for some of the random descriptions.
    // The raster layout does not depend on the sample count.
    RasterShaderUber u(device, RenderShaderFormat::SPIRV, RenderMultisampling(), *library, 4);
    u.waitForPipelineCreation();
    for (u32 samples : {1u, 4u}) {
        // The device's record: one without sample locations would be one sample.
        const RenderMultisampling ms = multisamplingFor(*device, samples, RenderFormat::R8G8B8A8_UNORM);
        ASSERT_EQ(ms.sampleCount, samples);
        for (size_t n = sceneCount; n < sceneCount + pipelinesPerCount; n++) {
            const ShaderDescription& d = descriptions[n + (samples == 4 ? pipelinesPerCount : 0)];
            RasterShader shader(device, d, u.pipelineLayout.get(), RenderShaderFormat::SPIRV, ms, &folding, modules);
            EXPECT_TRUE(shader.isValid()) << n << " at " << samples << " samples";
        }
    }
    const auto end = std::chrono::steady_clock::now();
    std::printf("%zu distinct modules validated; ", checked);
    std::printf("specialised and validated in %.1f s, %zu pipelines in %.1f s\n",
                std::chrono::duration<double>(specialised - start).count(), 2 * pipelinesPerCount,
                std::chrono::duration<double>(end - specialised).count());
}

} // namespace
} // namespace Prismo
