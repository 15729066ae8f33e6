#pragma once
// The raster state as HLSL statements, the core of a specialised shader's text
// (RasterShader::generateShaderText). Pure, safe on any thread.
#include <string>

#include "prismo/records/draw_call.h"

namespace Prismo {

// The statements that build a RenderParams named rp from the description, with no
// spaces or line feeds between them; the other-mode words come first.
std::string renderParamsText(const ShaderDescription& description);

} // namespace Prismo
