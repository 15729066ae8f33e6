# Every outside dependency, found once, under one target name each:
#   kvn::xxhash kvn::json kvn::concurrentqueue kvn::sdl2 kvn::vulkan_headers kvn::directx_headers kvn::volk
#   kvn::freetype kvn::harfbuzz kvn::rsvg kvn::cairo kvn::png kvn::xbyak kvn::zip
#   kvn::spirv_headers kvn::spirv_tools kvn::stb kvn::zlib kvn::zstd kvn::curl kvn::imgui
#   kvn::curl_headers kvn::gtk3_headers
# Libraries link these names and nothing else; tools/deps/ lists the Debian packages.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# kvn_pkg(<name> <pkg-config module>): kvn::<name> from a pkg-config module.
function(kvn_pkg name module)
    pkg_check_modules(KVN_PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
    add_library(kvn::${name} ALIAS PkgConfig::KVN_PKG_${name})
endfunction()

# kvn_pkg_headers(<name>): kvn::<name>_headers, the headers and compile flags of
# kvn::<name> without its libraries, for code that loads the library itself
# when it is first needed (platform::DynamicLibrary) rather than at start-up.
function(kvn_pkg_headers name)
    add_library(kvn_${name}_headers INTERFACE)
    target_include_directories(kvn_${name}_headers SYSTEM
        INTERFACE $<TARGET_PROPERTY:PkgConfig::KVN_PKG_${name},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(kvn_${name}_headers
        INTERFACE $<TARGET_PROPERTY:PkgConfig::KVN_PKG_${name},INTERFACE_COMPILE_OPTIONS>)
    add_library(kvn::${name}_headers ALIAS kvn_${name}_headers)
endfunction()

kvn_pkg(xxhash libxxhash)
kvn_pkg(sdl2 sdl2)
kvn_pkg(freetype freetype2)
kvn_pkg(harfbuzz harfbuzz)
kvn_pkg(rsvg librsvg-2.0)
kvn_pkg(cairo cairo)
kvn_pkg(png libpng)
kvn_pkg(zip libzip)
kvn_pkg(stb stb)
kvn_pkg(zlib zlib)
kvn_pkg(zstd libzstd)
kvn_pkg(curl libcurl)
kvn_pkg_headers(curl)

find_package(nlohmann_json 3 REQUIRED)
add_library(kvn::json ALIAS nlohmann_json::nlohmann_json)

# Header-only; the package installs it under /usr/include/concurrentqueue.
find_path(KVN_CONCURRENTQUEUE_DIR concurrentqueue/blockingconcurrentqueue.h REQUIRED)
add_library(kvn_concurrentqueue INTERFACE)
target_include_directories(kvn_concurrentqueue SYSTEM INTERFACE "${KVN_CONCURRENTQUEUE_DIR}")
add_library(kvn::concurrentqueue ALIAS kvn_concurrentqueue)

# Header-only x86-64 assembler of the live translator. Its errors are recorded,
# never thrown: the translator must not throw.
find_path(KVN_XBYAK_DIR xbyak/xbyak.h REQUIRED)
add_library(kvn_xbyak INTERFACE)
target_include_directories(kvn_xbyak SYSTEM INTERFACE "${KVN_XBYAK_DIR}")
target_compile_definitions(kvn_xbyak INTERFACE XBYAK_NO_EXCEPTION)
add_library(kvn::xbyak ALIAS kvn_xbyak)

find_package(Vulkan REQUIRED)
add_library(kvn::vulkan_headers ALIAS Vulkan::Headers)

# Direct3D 12 declarations with the stubs of the Windows types they name; nothing is
# linked: the back end looks its entry points up at run time.
pkg_check_modules(KVN_PKG_directx REQUIRED IMPORTED_TARGET GLOBAL DirectX-Headers>=1.614)
add_library(kvn_directx_headers INTERFACE)
target_include_directories(kvn_directx_headers SYSTEM INTERFACE ${KVN_PKG_directx_INCLUDE_DIRS})
add_library(kvn::directx_headers ALIAS kvn_directx_headers)

# volk is shipped as a source file to compile into the program; it loads the
# Vulkan loader at run time, so nothing links the loader itself.
find_file(KVN_VOLK_SOURCE volk.c PATHS /usr/include REQUIRED)
add_library(kvn_volk STATIC "${KVN_VOLK_SOURCE}")
target_compile_definitions(kvn_volk PUBLIC VK_NO_PROTOTYPES)
target_link_libraries(kvn_volk PUBLIC Vulkan::Headers PRIVATE ${CMAKE_DL_LIBS})
target_compile_options(kvn_volk PRIVATE -w)
add_library(kvn::volk ALIAS kvn_volk)

# Dear ImGui for the renderer's developer overlay. The package builds the core
# as a static library and ships the SDL2 and Vulkan back ends as sources, which
# are compiled here. The Vulkan back end loads its entry points through a
# callback, since volk owns the prototypes.
pkg_check_modules(KVN_PKG_imgui_core REQUIRED IMPORTED_TARGET GLOBAL imgui)
set(KVN_IMGUI_BACKEND_DIR /usr/share/doc/libimgui-dev/examples/backends)
find_file(KVN_IMGUI_IMPL_SDL imgui_impl_sdl.cpp PATHS "${KVN_IMGUI_BACKEND_DIR}" REQUIRED NO_DEFAULT_PATH)
find_file(KVN_IMGUI_IMPL_VULKAN imgui_impl_vulkan.cpp PATHS "${KVN_IMGUI_BACKEND_DIR}" REQUIRED NO_DEFAULT_PATH)
add_library(kvn_imgui STATIC "${KVN_IMGUI_IMPL_SDL}" "${KVN_IMGUI_IMPL_VULKAN}")
target_include_directories(kvn_imgui SYSTEM PUBLIC ${KVN_PKG_imgui_core_INCLUDE_DIRS}
                           "${KVN_PKG_imgui_core_INCLUDEDIR}/backends")
target_compile_definitions(kvn_imgui PUBLIC IMGUI_IMPL_VULKAN_NO_PROTOTYPES)
target_link_libraries(kvn_imgui PUBLIC PkgConfig::KVN_PKG_imgui_core kvn::sdl2 Vulkan::Headers)
target_compile_options(kvn_imgui PRIVATE -w)
add_library(kvn::imgui ALIAS kvn_imgui)

# SPIR-V: the opcode numbering for reading and patching modules, and the tools'
# validator that checks every embedded shader at build time.
find_package(SPIRV-Headers REQUIRED)
add_library(kvn::spirv_headers ALIAS SPIRV-Headers::SPIRV-Headers)
kvn_pkg(spirv_tools SPIRV-Tools)

# Build-time tools.
find_program(KVN_GLSLANG_VALIDATOR glslangValidator REQUIRED)
# The SPIR-V specialiser's test fixtures are written in SPIR-V assembly (spirv-tools).
find_program(KVN_SPIRV_AS spirv-as REQUIRED)
# The live translator's decoder is checked against this disassembler at test
# time; its tests skip when it is missing (binutils-mips-linux-gnu).
find_program(KVN_MIPS_OBJDUMP mips-linux-gnu-objdump)
# Tests build code mods from C for the console's CPU (gcc-mips-linux-gnu);
# see KvnMipsMods.cmake.
find_program(KVN_MIPS_GCC mips-linux-gnu-gcc)
find_program(KVN_MIPS_LD mips-linux-gnu-ld)
# The translator's differential tests take their expected results from QEMU
# user mode (qemu-user).
find_program(KVN_QEMU_MIPS qemu-mips)
find_program(KVN_QEMU_MIPSN32 qemu-mipsn32)

if(KVN_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(KVN_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()

# The UI's file picker runs GTK 3 on a thread of its own, loaded when first used.
kvn_pkg(gtk3 gtk+-3.0)
kvn_pkg_headers(gtk3)
# The UI's prompt font is generated at build time with the system's fontTools
# (python3-fonttools); the system interpreter first, since others may lack it.
find_program(KVN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT KVN_PYTHON3)
    find_program(KVN_PYTHON3 python3 REQUIRED)
endif()
execute_process(COMMAND "${KVN_PYTHON3}" -c "import fontTools" RESULT_VARIABLE KVN_FONTTOOLS_MISSING
                OUTPUT_QUIET ERROR_QUIET)
if(KVN_FONTTOOLS_MISSING)
    message(FATAL_ERROR "${KVN_PYTHON3} cannot import fontTools (python3-fonttools)")
endif()
# The UI's fonts: Inter as the primary family (fonts-inter), DejaVu Sans as the
# fallback face and the prompt labels' outlines (fonts-dejavu-core).
find_file(KVN_FONT_INTER_REGULAR Inter-Regular.otf PATHS /usr/share/fonts/opentype/inter REQUIRED)
find_file(KVN_FONT_INTER_BOLD Inter-Bold.otf PATHS /usr/share/fonts/opentype/inter REQUIRED)
find_file(KVN_FONT_DEJAVU_SANS DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu REQUIRED)
find_file(KVN_FONT_DEJAVU_SANS_BOLD DejaVuSans-Bold.ttf PATHS /usr/share/fonts/truetype/dejavu REQUIRED)
