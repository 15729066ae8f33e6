# prismo_spirv_opcode_names(<out-var> <spirv.hpp>): generates the table that names
# every opcode of the SPIR-V headers, for the specialiser's messages.
function(prismo_spirv_opcode_names out header)
    file(STRINGS "${header}" lines REGEX "^    Op[A-Za-z0-9_]+ = [0-9]+,")
    set(cases "")
    set(seen "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^    (Op[A-Za-z0-9_]+) = ([0-9]+),.*" "\\1;\\2" parts "${line}")
        list(GET parts 0 name)
        list(GET parts 1 number)
        # Aliases share a number; the first name is the registry's own.
        if(NOT "${number}" IN_LIST seen)
            list(APPEND seen "${number}")
            string(APPEND cases "    case ${number}: return \"${name}\";\n")
        endif()
    endforeach()
    set(file "${CMAKE_CURRENT_BINARY_DIR}/spirv/spirv_opcode_names.cpp")
    file(CONFIGURE OUTPUT "${file}" CONTENT "// Generated from ${header}.
#include \"spirv/spirv_layout.h\"

namespace Prismo::spirv_layout {

const char* opcodeName(uint32_t opcode) {
    switch (opcode) {
${cases}    default: return \"Unknown\";
    }
}

} // namespace Prismo::spirv_layout
" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
    set(${out} "${file}" PARENT_SCOPE)
endfunction()
