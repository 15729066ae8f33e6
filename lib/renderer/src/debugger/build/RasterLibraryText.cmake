# Embeds the raster library's HLSL (the headers the specialised shaders call
# into) as text, so that the debugger can save a shader file that stands alone.
# The sources are read at configure time, and a change to one configures again.
function(prismo_raster_library_text out_var)
    set(shader_dir "${PROJECT_SOURCE_DIR}/lib/renderer/shaders")
    set(vertex_sources formats.hlsli raster/raster_resources.hlsli raster/raster_vertex.hlsli)
    set(pixel_sources formats.hlsli common.hlsli raster/raster_resources.hlsli raster/raster_combiner.hlsli
                      raster/raster_texture.hlsli raster/raster_pixel.hlsli)
    foreach(stage vertex pixel)
        set(text "")
        foreach(source IN LISTS ${stage}_sources)
            file(READ "${shader_dir}/${source}" content)
            # The headers are inlined in order, so their includes go.
            string(REGEX REPLACE "#include [^\n]*" "" content "${content}")
            string(APPEND text "// ${source}\n${content}\n")
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${shader_dir}/${source}")
        endforeach()
        set(PRISMO_RASTER_${stage}_TEXT "${text}")
    endforeach()
    set(cpp "${CMAKE_CURRENT_BINARY_DIR}/raster_library_text.cpp")
    file(CONFIGURE OUTPUT "${cpp}" CONTENT [=[// Generated from lib/renderer/shaders by RasterLibraryText.cmake.
namespace Prismo {
const char* rasterLibraryText(bool pixelShader) {
    static const char vertex[] = R"prismo_hlsl(@PRISMO_RASTER_vertex_TEXT@)prismo_hlsl";
    static const char pixel[] = R"prismo_hlsl(@PRISMO_RASTER_pixel_TEXT@)prismo_hlsl";
    return pixelShader ? pixel : vertex;
}
} // namespace Prismo
]=] @ONLY)
    set(${out_var} "${cpp}" PARENT_SCOPE)
endfunction()
