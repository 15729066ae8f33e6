/*
 * Generates the HLSL entry points of one raster state, with the description's five words written
 * in as literals. generateShaderText builds a common head from the preamble and a getRenderParams
 * function, then appends a VSMain or PSMain that passes those parameters to RasterVS or RasterPS.
 * These two are only declared here, so the text needs a library that defines them before it can
 * run.
 */
#include "raster/raster_shader_text.h"

#include "raster/raster_shader.h"

namespace Prismo {

namespace {

// The same flag bit by which RasterModules::choose picks the smooth modules, so both shader
// formats agree on the shading of a description.
constexpr u32 kSmoothShading = 1u << 3;

// Both texts start with these lines; select() stands in for the ternary operator,
// which the DXIL compiler does not take on vectors in this language version.
constexpr const char* kPreamble = "uint select_uint(bool cond, uint val1, uint val2) {\n"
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

// Wraps the assignments in a function so that either entry point can fetch the parameters with one
// call.
std::string parameterFunction(const ShaderDescription& d) {
    return "RenderParams getRenderParams() {" + renderParamsText(d) + "; return rp; }";
}

} // namespace

// Yields statements for a function body, without a return; it declares rp itself, so it can appear
// only once in a scope. The fields are assigned by name, so their order need not follow the
// struct. An omL of 5 becomes "rp.omL = 5U;".
std::string renderParamsText(const ShaderDescription& d) {
    std::string s = "RenderParams rp;";
    s += "rp.omL = " + std::to_string(d.omL) + "U;";
    s += "rp.omH = " + std::to_string(d.omH) + "U;";
    s += "rp.ccL = " + std::to_string(d.ccL) + "U;";
    s += "rp.ccH = " + std::to_string(d.ccH) + "U;";
    s += "rp.flags = " + std::to_string(d.flags) + ";";
    return s;
}

// The text of a specialised shader bakes the description into calls of the prebuilt
// RasterVS and RasterPS, which the DXIL route links in; the inspector saves it.
std::pair<std::string, std::string> RasterShader::generateShaderText(const ShaderDescription& d) {
    const bool smooth = (d.flags & kSmoothShading) != 0;
    const std::string common = std::string(kPreamble) + parameterFunction(d);

    std::string vs = common;
    vs += "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, "
          "out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,"
          "   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out "
          "float4 oSmoothColor : COLOR0";
    // RasterVS always has a flat colour output. Smooth shading catches it in an unused local,
    // while flat shading exports it as COLOR1; either way this piece opens the body that the next
    // one closes.
    vs += smooth ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
    vs += "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";

    std::string ps = common;
    ps += "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out float4);"
          "[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, "
          "in float4 vertexSmoothColor : COLOR0";
    // Must mirror the vertex stage: COLOR1 exists in both texts or in neither. It is not
    // interpolated, so the whole triangle gets one colour.
    if (!smooth) ps += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    ps += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    // RasterPS takes both colours, so the smooth variant passes the interpolated one twice.
    if (smooth) ps += "float4 vertexFlatColor = vertexSmoothColor;";
    // A false result from RasterPS discards the pixel. Otherwise the second target carries the
    // alpha that the pipeline's SRC1 blend factors read.
    ps += "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
          "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = "
          "resultColor;   pixelAlpha = resultAlpha;}";
    return {vs, ps};
}

} // namespace Prismo
