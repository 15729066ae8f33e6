# kvn_mips_mod(<name> DESCRIPTOR <json> SOURCES <file.c|file.S>...)
# Compiles the sources for the console's CPU, links them into one relocatable
# object and writes the mod's mod_binary.bin and mod_syms.bin into
# ${CMAKE_CURRENT_BINARY_DIR}/<name>/. Defines target <name> for the files and
# sets <name>_DIR in the caller's scope. Needs KVN_MIPS_GCC and KVN_MIPS_LD.
#
# No libgcc: Debian's cross libgcc holds MIPS32R2 instructions the console's
# CPU lacks. Small data (-G0), position-dependent code and no abicalls give the
# relocation types the symbol-file writer knows.
set(KVN_MIPS_CFLAGS -march=vr4300 -mabi=32 -mfp32 -mno-abicalls -fno-pic -G0 -O2 -ffreestanding -fno-builtin
    -fno-common -fno-stack-protector -fno-ipa-icf -mno-check-zero-division -falign-functions=16)

function(kvn_mips_mod name)
    cmake_parse_arguments(M "" "DESCRIPTOR" "SOURCES" ${ARGN})
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
    set(objects)
    foreach(source ${M_SOURCES})
        get_filename_component(stem ${source} NAME_WE)
        get_filename_component(path ${source} ABSOLUTE)
        set(object ${dir}/${stem}.o)
        add_custom_command(OUTPUT ${object}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${KVN_MIPS_GCC} ${KVN_MIPS_CFLAGS} -c ${path} -o ${object}
            DEPENDS ${path}
            COMMENT "Compiling ${source} for the console"
            VERBATIM)
        list(APPEND objects ${object})
    endforeach()
    get_filename_component(descriptor ${M_DESCRIPTOR} ABSOLUTE)
    add_custom_command(OUTPUT ${dir}/mod_binary.bin ${dir}/mod_syms.bin
        COMMAND ${KVN_MIPS_LD} -r -o ${dir}/${name}.o ${objects}
        COMMAND hexfold_write_mod_symbols ${dir}/${name}.o ${descriptor} ${dir}
        DEPENDS ${objects} ${descriptor} hexfold_write_mod_symbols
        COMMENT "Writing the symbol file of ${name}"
        VERBATIM)
    add_custom_target(${name} DEPENDS ${dir}/mod_binary.bin ${dir}/mod_syms.bin)
    set(${name}_DIR ${dir} PARENT_SCOPE)
endfunction()
