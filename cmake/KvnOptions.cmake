# Build settings of the project.

option(KVN_BUILD_TESTS "Build the tests" ON)
option(KVN_BUILD_BENCHMARKS "Build the benchmarks under bench/" ON)
# Compiling every public header on its own is part of the default build; the CI run,
# which has a time budget on two cores, leaves it to developers' builds.
option(KVN_HEADER_CHECKS "Compile every public header on its own in the test build" ON)
# The undefined-behaviour checks double the time of compiling a test file. The CI run,
# with its budget, leaves the tests' own code to AddressSanitizer alone; the libraries
# the tests exercise keep both.
option(KVN_TEST_UBSAN "Check the test programs' own code for undefined behaviour too (address builds)" ON)
# Of the undefined-behaviour checks, those on every pointer use (null, alignment,
# object size, pointer overflow) are most of their compile time, and AddressSanitizer
# already stops a null or out-of-object access; the CI run leaves those four out.
option(KVN_UBSAN_LEAN "Leave out the undefined-behaviour checks on every pointer use (address builds)" OFF)
# The project's scripts (tools/test.sh, tools/run.sh, and so CI) treat warnings as
# errors. A plain CMake build does not: another compiler or optimisation level
# warns where ours does not, and a user's build must not fail on that.
option(KVN_WERROR "Treat compiler warnings as errors" OFF)

# Each fuzz driver under tests/fuzz/ also as a libFuzzer program (clang only;
# tools/fuzz.sh configures a tree for it). The replay program is built either way.
option(KVN_LIBFUZZER "Build the fuzz drivers as libFuzzer programs" OFF)

# The translated game code comes from an outside tool run on the player's ROM.
# Point this at the folder that holds its `generated/` and `rsp/` folders; left
# empty, the program builds with an empty section table.
set(KVN_TRANSLATED_DIR "" CACHE PATH "Folder holding the translated game code (generated/ and rsp/)")

# XXH3-64 digests of the supported ROMs, as 16 hexadecimal digits. Only the real
# ROMs can give these; left empty, no ROM matches by digest.
set(KVN_ROM_DIGEST_JP "" CACHE STRING "XXH3-64 of the Japanese release ROM (16 hex digits)")
set(KVN_ROM_DIGEST_EN "" CACHE STRING "XXH3-64 of the English translation ROM (16 hex digits)")
# FNV-1a 64 of the supported release's normalised code and overlays (the ROM
# acceptance of other releases), and of the voice-bank blocks of the two Spanish
# patched ROMs (dubbed, subtitled).
set(KVN_CODE_DIGEST "" CACHE STRING "FNV-1a 64 of the supported release's code (16 hex digits)")
set(KVN_DUB_DIGEST_DUBBED "" CACHE STRING "FNV-1a 64 of the dubbed Spanish ROM's voice blocks (16 hex digits)")
set(KVN_DUB_DIGEST_SUBTITLED "" CACHE STRING "FNV-1a 64 of the subtitled Spanish ROM's voice blocks (16 hex digits)")

foreach(var KVN_ROM_DIGEST_JP KVN_ROM_DIGEST_EN KVN_CODE_DIGEST KVN_DUB_DIGEST_DUBBED KVN_DUB_DIGEST_SUBTITLED)
    if(NOT "${${var}}" STREQUAL "" AND NOT "${${var}}" MATCHES "^(0x)?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]$")
        message(FATAL_ERROR "${var} must be 1 to 16 hexadecimal digits, got '${${var}}'")
    endif()
endforeach()

# lld links several times faster than the default linker, and the test build links
# a hundred programs.
option(KVN_USE_LLD "Link with lld when it is installed" ON)
if(KVN_USE_LLD)
    find_program(KVN_LLD ld.lld)
    if(KVN_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

function(kvn_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    if(KVN_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# kvn_public_headers(<target> [BASE_DIR <dir>] <header>...): the target's public
# headers, under include/ unless BASE_DIR says otherwise. Each one is compiled
# on its own in a file of its own, so none leans on an earlier include; the
# tests' build runs these checks.
function(kvn_public_headers target)
    cmake_parse_arguments(H "" "BASE_DIR" "" ${ARGN})
    if(NOT H_BASE_DIR)
        set(H_BASE_DIR include)
    endif()
    target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${H_BASE_DIR} FILES ${H_UNPARSED_ARGUMENTS})
    set_target_properties(${target} PROPERTIES VERIFY_INTERFACE_HEADER_SETS ON)
    if(KVN_BUILD_TESTS AND KVN_HEADER_CHECKS)
        add_dependencies(kvn_header_checks ${target}_verify_interface_header_sets)
    endif()
endfunction()
