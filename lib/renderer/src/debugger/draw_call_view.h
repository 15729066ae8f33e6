#pragma once
// Everything the renderer recorded for one draw call, under its "Call #"
// header of the framebuffer pair tree: a preset key, geometry, model matrices,
// TMEM loads, texture tiles with their replacement controls, the render state,
// the colours, and dumps of its TMEM and of its specialised shaders.
#include <string>

#include "debugger/debugger_views.h"

namespace Prismo {

// Name of a draw-attribute change bit ("Unknown" for unnamed bits).
const char* drawAttributeName(u32 bit);

// A specialised shader of the description as one HLSL file that stands alone:
// the generated text of the shader followed by the raster library it calls.
std::string specializedShaderFile(const ShaderDescription& description, bool pixelShader);

// A label and a name on one line.
void labelledName(const char* label, const std::string& name);
// A heading over the four rows of m.
void matrixLines(const char* heading, const Mat4& m);

void drawDrawCallView(DebuggerViewContext& context, const FramebufferPair& pair, const Projection& projection,
                      u32 pairIndex, u32 projectionIndex, u32 callIndex);

} // namespace Prismo
