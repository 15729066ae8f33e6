# The prebuilt shaders: every program of shaders.manifest is compiled from HLSL
# with glslang, patched and validated in process by prismo_shader_embed, and
# embedded as an array; one generated table lists them all by name.
#
# prismo_shader_sources(<out-var>): the generated C++ sources (modules and table).

set(PRISMO_SHADER_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(PRISMO_SHADER_MANIFEST "${PRISMO_SHADER_DIR}/shaders.manifest")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PRISMO_SHADER_MANIFEST}")

function(prismo_shader_sources out)
    set(gen "${CMAKE_CURRENT_BINARY_DIR}/shaders")
    file(MAKE_DIRECTORY "${gen}")
    file(STRINGS "${PRISMO_SHADER_MANIFEST}" lines)
    set(sources)
    set(externs "")
    set(entries "")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
        list(LENGTH fields count)
        if(count LESS 4)
            message(FATAL_ERROR "shaders.manifest: too few fields in '${line}'")
        endif()
        list(GET fields 0 name)
        list(GET fields 1 stage)
        list(GET fields 2 entry)
        list(GET fields 3 source)
        set(rest)
        if(count GREATER 4)
            list(SUBLIST fields 4 -1 rest)
        endif()
        set(defines -DKVN_SPIRV=1)
        set(embed_options)
        foreach(item IN LISTS rest)
            if(item STREQUAL "--dual-source")
                list(APPEND embed_options --dual-source)
            else()
                list(APPEND defines "-D${item}")
            endif()
        endforeach()
        if(stage STREQUAL "vert")
            set(stage_enum Vertex)
        elseif(stage STREQUAL "frag")
            set(stage_enum Pixel)
        elseif(stage STREQUAL "comp")
            set(stage_enum Compute)
        else()
            message(FATAL_ERROR "shaders.manifest: unknown stage '${stage}' for ${name}")
        endif()
        set(spv "${gen}/${name}.spv")
        set(cpp "${gen}/${name}.cpp")
        # glslang's depfile names the .spv, which ninja matches with the first output.
        add_custom_command(OUTPUT "${spv}" "${cpp}"
            COMMAND ${KVN_GLSLANG_VALIDATOR} -D -V -S ${stage} -e ${entry} ${defines} -I${PRISMO_SHADER_DIR}
                    --depfile "${spv}.d" -o "${spv}" "${PRISMO_SHADER_DIR}/${source}"
            COMMAND prismo_shader_embed ${name} "${spv}" "${cpp}" ${embed_options}
            DEPENDS "${PRISMO_SHADER_DIR}/${source}" prismo_shader_embed "${PRISMO_SHADER_MANIFEST}"
            DEPFILE "${spv}.d"
            COMMENT "Shader ${name}"
            VERBATIM)
        list(APPEND sources "${cpp}")
        string(APPEND externs "extern const uint32_t k_${name}[];\nextern const uint32_t k_${name}_size;\n")
        string(APPEND entries "        {\"${name}\", ShaderStage::${stage_enum}, \"${entry}\", k_${name}, k_${name}_size, nullptr, 0},\n")
    endforeach()
    set(table "${gen}/shader_blob_table.cpp")
    file(CONFIGURE OUTPUT "${table}" CONTENT "// Generated from shaders.manifest.
#include \"prismo/shader_blobs.h\"

#include <cstdint>

namespace Prismo {
namespace shader_blobs {
${externs}} // namespace shader_blobs

std::span<const ShaderBlob> shaderBlobs() {
    using namespace shader_blobs;
    // No DXIL compiler here: the DXIL entries stay null.
    static const ShaderBlob blobs[] = {
${entries}    };
    return blobs;
}

const ShaderBlob* findShaderBlob(std::string_view name) {
    for (const ShaderBlob& blob : shaderBlobs())
        if (name == blob.name) return &blob;
    return nullptr;
}

} // namespace Prismo
" @ONLY)
    list(APPEND sources "${table}")
    set(${out} ${sources} PARENT_SCOPE)
endfunction()
