#include "debugger/draw_call_view.h"

#include "raster/raster_shader.h"

namespace Prismo {

// raster_library_text.cpp, generated from the raster shaders' headers.
const char* rasterLibraryText(bool pixelShader);

std::string specializedShaderFile(const ShaderDescription& description, bool pixelShader) {
    const auto [vertexText, pixelText] = RasterShader::generateShaderText(description);
    std::string file = "// Specialised raster shader: combine " + std::to_string(description.ccL) + " " +
                       std::to_string(description.ccH) + ", other mode " + std::to_string(description.omL) + " " +
                       std::to_string(description.omH) + ", flags " + std::to_string(description.flags) + ".\n";
    // The shader's text declares RenderParams itself. Compilers without the
    // select intrinsic of newer HLSL versions get it as the ternary operator,
    // which is the same thing on the scalars the text passes.
    file += "#define PRISMO_RENDER_PARAMS_DECLARED 1\n"
            "#ifndef __HLSL_VERSION\n"
            "#define select(c, a, b) ((c) ? (a) : (b))\n"
            "#endif\n";
    file += pixelShader ? pixelText : vertexText;
    file += "\n\n";
    file += rasterLibraryText(pixelShader);
    return file;
}

} // namespace Prismo
