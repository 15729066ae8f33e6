// The text of a specialised raster shader, byte for byte, and a compile of the text
// with glslang for a spread of raster states.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "raster/raster_shader.h"
#include "raster/raster_shader_text.h"

namespace Prismo {
namespace {

// Both stages' expected texts start with this prefix, so any change to the generated prologue
// shows up in the vertex and the pixel comparison alike. The struct lists ccL and ccH before omL
// and omH, while the parameter statements assign the om words first. The fields are set by name,
// so the two orders need not agree.
const std::string kPreamble = "uint select_uint(bool cond, uint val1, uint val2) {\n"
                              "    return select(cond, val1, val2);\n"
                              "}\n"
                              "int select_int(bool cond, int val1, int val2) {\n"
                              "    return select(cond, val1, val2);\n"
                              "}\n"
                              " typedef uint RenderFlags;\n"
                              "    struct RenderParams {\n"
                              "        uint ccL;\n"
                              "        uint ccH;\n"
                              "        uint omL;\n"
                              "        uint omH;\n"
                              "        RenderFlags flags;\n"
                              "    };\n"
                              "\n";

// The expected strings fix the number format as well as the order: the four mode words carry a U
// suffix, flags does not, and values are unsigned decimal. A flags word of 0x80000000 must
// therefore print as 2147483648, not as a negative number.
TEST(RasterShaderText, ParameterStatementsPrintEveryWordInFullAndInItsOrder) {
    struct Case {
        ShaderDescription d;
        const char* text;
    };
    // The initialisers run ccL, ccH, omL, omH, flags. Five different values expose a mix-up: {1,
    // 2, 3, 4, 5} must give omL = 3, omH = 4, ccL = 1, ccH = 2 and flags = 5.
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;"},
        {{1, 2, 3, 4, 5}, "RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 5;"},
        {{4294967295u, 0, 4294967295u, 7, 0x80000000u},
         "RenderParams rp;rp.omL = 4294967295U;rp.omH = 7U;rp.ccL = 4294967295U;rp.ccH = 0U;rp.flags = 2147483648;"},
        {{0, 0, 0, 0, 4294967295u}, "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 4294967295;"},
    };
    for (const Case& c : cases) EXPECT_EQ(renderParamsText(c.d), c.text);
}

// With flags 0 the flat colour is part of the stage interface. The vertex shader writes it as a
// COLOR1 output and the pixel shader reads it back as a nointerpolation COLOR1 input, so the two
// texts have to change together.
TEST(RasterShaderText, FlatShadingPassesTheFlatColourBetweenTheStages) {
    const auto [vs, ps] = RasterShader::generateShaderText({0, 0, 0, 0, 0});
    // The doubled semicolon after flags is expected. The parameter statements already end in one,
    // and the wrapper adds another before its return.
    const std::string params = "RenderParams getRenderParams() {RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;"
                               "rp.ccH = 0U;rp.flags = 0;; return rp; }";
    // Checking the length guards the constant itself. If the generator and kPreamble were edited
    // alike, the comparisons below would still pass, but a change of length would fail here.
    EXPECT_EQ(kPreamble.size(), 338u);
    EXPECT_EQ(vs, kPreamble + params +
                      "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out "
                      "float4, out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in "
                      "float2 iUV : TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out "
                      "float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0, out float4 oFlatColor : COLOR1) {   "
                      "RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}");
    EXPECT_EQ(ps, kPreamble + params +
                      "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out float4);"
                      "[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : "
                      "TEXCOORD, in float4 vertexSmoothColor : COLOR0, nointerpolation in float4 vertexFlatColor : "
                      "COLOR1, out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {   float4 "
                      "resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, "
                      "vertexUV, vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   "
                      "pixelColor = resultColor;   pixelAlpha = resultAlpha;}");
}

// Flags 8 has only bit 3 set, which selects the smooth variant. COLOR1 disappears from both
// signatures, yet RasterVS and RasterPS keep their parameter lists. The vertex stage therefore
// declares a local oFlatColor to receive the out argument, and the pixel stage fills
// vertexFlatColor from the interpolated smooth colour.
TEST(RasterShaderText, SmoothShadingKeepsTheFlatColourLocal) {
    const auto [vs, ps] = RasterShader::generateShaderText({10, 20, 30, 40, 8});
    // Four distinct mode words make a swapped pair visible in the full text, which the all-zero
    // description of the flat test cannot do.
    const std::string params = "RenderParams getRenderParams() {RenderParams rp;rp.omL = 30U;rp.omH = 40U;rp.ccL = "
                               "10U;rp.ccH = 20U;rp.flags = 8;; return rp; }";
    EXPECT_EQ(vs, kPreamble + params +
                      "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out "
                      "float4, out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in "
                      "float2 iUV : TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out "
                      "float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0) { float4 oFlatColor;   "
                      "RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}");
    EXPECT_EQ(ps, kPreamble + params +
                      "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out float4);"
                      "[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : "
                      "TEXCOORD, in float4 vertexSmoothColor : COLOR0, out float4 pixelColor : SV_TARGET0, out float4 "
                      "pixelAlpha : SV_TARGET1) {float4 vertexFlatColor = vertexSmoothColor;   float4 resultColor;   "
                      "float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
                      "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = "
                      "resultColor;   pixelAlpha = resultAlpha;}");
}

// Neither the key nor the text is reduced to the bits the shaders use. Here omL prints as 8U in
// one pixel text and 0U in the other, so the two descriptions count as separate shaders.
TEST(RasterShaderText, DescriptionsThatDifferOnlyInUnreadBitsStayTwoKeys) {
    const ShaderDescription a{0, 0, 0, 0, 0}, b{0, 0, 1u << 3, 0, 0}; // omL bit 3 is read by no shader
    EXPECT_NE(hashShaderDescription(a), hashShaderDescription(b));
    EXPECT_NE(RasterShader::generateShaderText(a).second, RasterShader::generateShaderText(b).second);
}

// glslang has no select(); the shim stands in for it. The text's struct is the
// library's, so the library is told not to declare its own.
std::string compilable(const std::string& text) {
    // The order of the pieces matters. The select macro must come before the text, because the
    // preamble's helper functions call select. The define must come before the includes, and the
    // includes follow the text because they rely on its RenderParams.
    return "#define select(c, a, b) ((c) ? (a) : (b))\n" + text +
           "\n#define PRISMO_RENDER_PARAMS_DECLARED 1\n#include \"raster/raster_pixel.hlsli\"\n"
           "#include \"raster/raster_vertex.hlsli\"\n";
}

// Writes the source to a temporary file and runs glslang on it as HLSL, producing SPIR-V for the
// given stage and entry point. The name is the stem of the .hlsl, .spv and .log files, so two
// calls sharing a name overwrite each other's output.
bool compiles(const std::string& source, const char* stage, const char* entry, const std::string& name) {
    const std::string dir = ::testing::TempDir();
    const std::string in = dir + name + ".hlsl", out = dir + name + ".spv";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the compiler opens it.
    std::ofstream(in) << source;
    const std::string command = std::string(PRISMO_GLSLANG) + " -D -V -S " + stage + " -e " + entry +
                                " -DKVN_SPIRV=1 -I" + PRISMO_SHADER_DIR + " -o " + out + " " + in + " > " + dir +
                                name + ".log 2>&1";
    // Any non-zero status counts as a failed compile, including a compiler that could not be
    // started. The log file holds the compiler's messages, since both output streams are
    // redirected there.
    return std::system(command.c_str()) == 0;
}

TEST(RasterShaderText, TwentyDescriptionsCompileWithTheLibrary) {
    // The seed is fixed and the standard defines the mt19937 sequence, so each run tests the same
    // twenty descriptions and a failing index can be reproduced.
    std::mt19937 random(15);
    auto word = [&] { return u32(random()); };
    for (int i = 0; i < 20; i++) {
        // Braced initialisation evaluates its elements from left to right, so the five draws reach
        // the fields in a fixed order.
        ShaderDescription d{word(), word(), word(), word(), word()};
        // Even indices force bit 3 on, which guarantees at least ten smooth descriptions. Odd
        // indices keep whatever bit 3 was drawn.
        if (i % 2 == 0) d.flags |= 8u;
        const auto [vs, ps] = RasterShader::generateShaderText(d);
        // The stage prefix and the index keep every compile's files apart, so the log of a failure
        // survives the later rounds.
        EXPECT_TRUE(compiles(compilable(vs), "vert", "VSMain", "raster_text_vs_" + std::to_string(i))) << i;
        EXPECT_TRUE(compiles(compilable(ps), "frag", "PSMain", "raster_text_ps_" + std::to_string(i))) << i;
    }
}

} // namespace
} // namespace Prismo
