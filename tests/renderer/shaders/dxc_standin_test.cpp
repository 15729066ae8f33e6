// The DXC compiler on DXC's own interfaces, against the stand-in of the platform's DXC:
// the arguments it receives, compile and link errors, and instances it cannot make.
#include "shaders/dxc_platform_api.h"

#include "d3d12/standin.h"
#include "raster/raster_shader.h"
#include "prismo/shader_blobs.h"

#include <grael/d3d12_interface.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace Prismo {
namespace {

using grael::RenderShaderFormat;
using grael::standin::Platform;

std::string text(const std::unique_ptr<DxcBlob>& blob) {
    return blob ? std::string(static_cast<const char*>(blob->data()), blob->size()) : std::string();
}

TEST(DxcOnStandin, CompilesWithTheArgumentsOfEachFormat) {
    Platform platform;
    DxcShaderCompiler compiler(makeDxcApi(&Platform::DxcCreateInstance));
    // Stops here when an instance is missing, because compile then yields no output and every row
    // below would fail for that one reason.
    ASSERT_TRUE(compiler.hasCompiler() && compiler.hasUtils());
    // The format picks the base flags and, for SPIRV, the target adds its own: vs inverts y, lib
    // names the target environment and the ray tracing extension, ps adds nothing. Only DXIL
    // strips reflection.
    const struct {
        RenderShaderFormat format;
        const wchar_t* target;
        std::vector<std::wstring> arguments;
    } table[] = {
        {RenderShaderFormat::DXIL, L"lib_6_3", {L"-Qstrip_debug", L"-Qstrip_reflect"}},
        {RenderShaderFormat::SPIRV, L"vs_6_3", {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}},
        {RenderShaderFormat::SPIRV, L"lib_6_3",
         {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fspv-target-env=vulkan1.1spirv1.4",
          L"-fspv-extension=SPV_KHR_ray_tracing"}},
        {RenderShaderFormat::SPIRV, L"ps_6_3", {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}},
    };
    for (const auto& row : table) {
        // One Platform serves all rows, so the record is emptied to make call 0 belong to this
        // row.
        platform.dxcCalls.clear();
        std::unique_ptr<DxcBlob> output;
        compiler.compile("float4 PSMain() : SV_Target { return 1; }", L"PSMain", row.target, row.format, output);
        ASSERT_EQ(platform.dxcCalls.size(), 1u);
        const auto& call = platform.dxcCalls[0];
        // Whole vectors are compared, so an extra flag or a changed order fails too.
        EXPECT_EQ(call.arguments, row.arguments);
        EXPECT_EQ(call.entryPoint, L"PSMain");
        EXPECT_EQ(call.targetProfile, row.target);
        EXPECT_EQ(call.source, "float4 PSMain() : SV_Target { return 1; }"); // the text itself, not a copy's end
        EXPECT_NE(text(output).find("SV_Target"), std::string::npos);
    }
    // A format DXC does not make compiles nothing.
    platform.dxcCalls.clear();
    std::unique_ptr<DxcBlob> none;
    compiler.compile("x", L"PSMain", L"ps_6_3", RenderShaderFormat::UNKNOWN, none);
    EXPECT_TRUE(platform.dxcCalls.empty());
    EXPECT_EQ(none, nullptr);
}

TEST(DxcOnStandin, CompileAndLinkErrorsRaiseDxcsMessage) {
    Platform platform;
    DxcShaderCompiler compiler(makeDxcApi(&Platform::DxcCreateInstance));
    std::unique_ptr<DxcBlob> output;
    try {
        compiler.compile("#error unknown identifier 'RasterVS'\n", L"VSMain", L"lib_6_3", RenderShaderFormat::DXIL,
                         output);
        // Reached only if compile returns normally, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        // The directive's text comes back behind two prefixes: "#error unknown identifier" is
        // reported as "error: unknown identifier" after "Shader compilation error: ", without the
        // source's newline.
        EXPECT_STREQ(error.what(), "Shader compilation error: error: unknown identifier 'RasterVS'");
    }
    EXPECT_EQ(output, nullptr);

    // Two compiled libraries link; a name that was never registered fails inside Link.
    std::unique_ptr<DxcBlob> entry, library;
    compiler.compile("entry", L"VSMain", L"lib_6_3", RenderShaderFormat::DXIL, entry);
    compiler.compile("library", L"RasterVS", L"lib_6_3", RenderShaderFormat::DXIL, library);
    // Parallel to names: element i is registered under names[i]. These are borrowed pointers, so
    // entry and library must stay alive through link.
    const DxcBlob* libraries[] = {entry.get(), library.get()};
    const std::wstring names[] = {L"RasterVSEntry", L"RasterVSLibrary"};
    std::unique_ptr<DxcBlob> linked;
    compiler.link(L"VSMain", L"vs_6_3", libraries, names, 2, linked);
    EXPECT_NE(text(linked).find("entry"), std::string::npos);
    EXPECT_NE(text(linked).find("library"), std::string::npos);
    // For a link call the record's arguments hold the library names. The two compiles come earlier
    // in the same record, hence back().
    EXPECT_EQ(platform.dxcCalls.back().arguments, (std::vector<std::wstring>{L"RasterVSEntry", L"RasterVSLibrary"}));

    // Uses the linker directly, where registering and linking are separate calls, so a name can be
    // linked that was never registered.
    auto api = makeDxcApi(&Platform::DxcCreateInstance);
    std::unique_ptr<DxcLinker> linker;
    ASSERT_GE(api->createLinker(linker), 0);
    ASSERT_GE(linker->registerLibrary(L"RasterVSEntry", *entry), 0);
    auto result = linker->link(L"VSMain", L"vs_6_3", {L"RasterVSEntry", L"Unregistered"});
    // A failed link still returns a result object; the error only surfaces when checkDxcResult
    // examines it.
    ASSERT_NE(result, nullptr);
    try {
        checkDxcResult(*result);
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Shader compilation error: error: no library was registered as Unregistered");
    }
}

TEST(DxcOnStandin, InstancesThatCannotBeMadeAreReported) {
    const struct {
        bool compiler, utils;
        const char* message;
        // With the compiler failing, hasUtils is false as well and only one message appears,
        // although utils was not set to fail. With utils failing, the compiler is kept.
        bool hasCompiler, hasUtils;
    } table[] = {
        {true, false, "DxcCreateInstance(DxcCompiler) failed with error code 0x80004002.\n", false, false},
        {false, true, "DxcCreateInstance(DxcUtils) failed with error code 0x80004002.\n", true, false},
    };
    for (const auto& row : table) {
        Platform platform;
        // The flags must be set before the compiler is constructed, since its constructor is what
        // requests both instances.
        platform.dxc.compilerFails = row.compiler;
        platform.dxc.utilsFails = row.utils;
        testing::internal::CaptureStderr();
        DxcShaderCompiler compiler(makeDxcApi(&Platform::DxcCreateInstance));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
        EXPECT_EQ(compiler.hasCompiler(), row.hasCompiler);
        EXPECT_EQ(compiler.hasUtils(), row.hasUtils);
        std::unique_ptr<DxcBlob> output;
        compiler.compile("x", L"PSMain", L"ps_6_3", RenderShaderFormat::DXIL, output);
        EXPECT_EQ(output, nullptr); // nothing compiled, nothing thrown
    }
    Platform platform;
    platform.dxc.linkerFails = true;
    DxcShaderCompiler compiler(makeDxcApi(&Platform::DxcCreateInstance));
    // Capturing starts after construction, so the message must come from link, which is where the
    // linker is requested.
    testing::internal::CaptureStderr();
    std::unique_ptr<DxcBlob> linked;
    compiler.link(L"PSMain", L"ps_6_3", nullptr, nullptr, 0, linked);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DxcCreateInstance(DxcLinker) failed with error code 0x80004002.\n");
    EXPECT_EQ(linked, nullptr);
    // Without the platform's DXC no instance is made and nothing is printed.
    testing::internal::CaptureStderr();
    DxcShaderCompiler none(makeDxcApi(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(none.hasCompiler());
}

std::span<const uint8_t> rasterLibraries(std::string_view name) {
    // Static because the returned span owns nothing and must outlive the call.
    static const std::string vertex = "raster vertex library", pixel = "raster pixel library";
    const std::string& text = name == "rasterVSLibrary" ? vertex : pixel;
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A DXIL device's raster shader: the description's texts compiled as libraries and linked
// with the prebuilt raster library of each stage, then a pipeline of the two shaders.
TEST(DxcOnStandin, RasterShadersOfADxilDeviceAreCompiledAndLinked) {
    // Declared first and so destroyed last, after the device and shaders made from it.
    Platform platform;
    const grael::D3D12EntryPoints entryPoints = platform.entryPoints();
    auto iface = grael::CreateD3D12Interface({}, &entryPoints);
    auto device = iface->createDevice("");
    ASSERT_NE(device, nullptr);
    auto layout = device->createPipelineLayout({});
    DxcShaderCompiler dxc(makeDxcApi(&Platform::DxcCreateInstance));
    // Supplies the prebuilt libraries for the first shader only. The reset to null after it sets
    // up the second case and keeps this function out of later tests.
    setDxilSource(&rasterLibraries);
    const ShaderDescription description{1, 2, 3, 4, 0};
    RasterShader shader(device.get(), description, layout.get(), RenderShaderFormat::DXIL, grael::RenderMultisampling(),
                        nullptr, RasterModules::embedded(), true, &dxc);
    setDxilSource(nullptr);
    EXPECT_TRUE(shader.isValid());
    // Both compiles come first, then both links: 0 and 1 are the vertex and pixel texts, 2 and 3
    // their links.
    ASSERT_EQ(platform.dxcCalls.size(), 4u);
    const auto [vertexText, pixelText] = RasterShader::generateShaderText(description);
    EXPECT_EQ(platform.dxcCalls[0].what, "compile");
    EXPECT_EQ(platform.dxcCalls[0].entryPoint, L"VSMain");
    EXPECT_EQ(platform.dxcCalls[0].targetProfile, L"lib_6_3");
    EXPECT_EQ(platform.dxcCalls[0].source, vertexText);
    EXPECT_EQ(platform.dxcCalls[1].entryPoint, L"PSMain");
    EXPECT_EQ(platform.dxcCalls[1].source, pixelText);
    EXPECT_EQ(platform.dxcCalls[2].what, "link");
    EXPECT_EQ(platform.dxcCalls[2].targetProfile, L"vs_6_3");
    EXPECT_EQ(platform.dxcCalls[2].arguments, (std::vector<std::wstring>{L"RasterVSEntry", L"RasterVSLibrary"}));
    EXPECT_EQ(platform.dxcCalls[3].targetProfile, L"ps_6_3");
    EXPECT_EQ(platform.dxcCalls[3].arguments, (std::vector<std::wstring>{L"RasterPSEntry", L"RasterPSLibrary"}));
    // Without the prebuilt libraries nothing is compiled and the shader stays without a pipeline.
    platform.dxcCalls.clear();
    RasterShader none(device.get(), description, layout.get(), RenderShaderFormat::DXIL, grael::RenderMultisampling(),
                      nullptr, RasterModules::embedded(), true, &dxc);
    EXPECT_FALSE(none.isValid());
    EXPECT_TRUE(platform.dxcCalls.empty());
    // Turns each report collected so far into a failure. The shaders and device are still alive
    // here, so their destruction is not covered.
    for (const std::string& r : platform.takeReports()) ADD_FAILURE() << "Direct3D 12 stand-in: " << r;
}

} // namespace
} // namespace Prismo
