#pragma once

// Code handles: what owns a code mod's host code and answers, for each of the
// mod's functions, which host function runs it. Live handles translate the
// mod's MIPS code when it loads; offline handles take the functions from a
// shared library of translated code shipped with the mod. Native libraries of
// a mod (its manifest's "native_libraries") go through the same loader.
//
// Mod libraries are plain file names inside the mods folder, opened with
// RTLD_NOW | RTLD_LOCAL (platform::DynamicLibrary). A library that needs others of its own carries
// DT_RUNPATH=$ORIGIN (link it with -Wl,-rpath,'$ORIGIN'), so they are found
// next to it rather than through the search path. A library stays loaded for
// the rest of the run: bindings into it may exist anywhere in linked code.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dynamic_library.h"
#include "tarnix/mod_errors.h"
#include "tarnix/register_context.h"

namespace Hexfold {
struct SymbolContext;
} // namespace Hexfold

namespace tarnix::mods {

inline constexpr std::int32_t mod_api_version = 1;

// What both kinds of handle hand to the code they run.
struct ModCodeHandleInputs {
    std::uint32_t base_event_index = 0;
    void (*trigger_event)(std::uint8_t* rdram, RegisterContext* ctx, std::uint32_t index) = nullptr;
    GuestFunction* (*get_function)(std::int32_t address) = nullptr;
    void (*cop0_status_write)(RegisterContext* ctx, std::uint32_t value) = nullptr;
    gpr (*cop0_status_read)(RegisterContext* ctx) = nullptr;
    void (*switch_error)(const char* function, std::uint32_t vram, std::uint32_t table_vram) = nullptr;
    void (*do_break)(std::uint32_t vram) = nullptr;
    const std::uint32_t* reference_section_addresses = nullptr;
    std::size_t reference_section_count = 0;
};

// The inputs with the runtime's own functions and section-address table.
ModCodeHandleInputs runtime_code_handle_inputs(std::uint32_t base_event_index);

class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    virtual bool is_valid() const = 0;
    virtual std::int32_t get_api_version() const = 0;
    virtual void set_imported_function(std::size_t import_index, GuestFunction* function) = 0;
    // Binds every call from the mod into a base-game function; 10 with the
    // missing site in `text` when one has no function.
    virtual CodeModLoadError populate_reference_symbols(const Hexfold::SymbolContext& context, std::string& text) = 0;
    virtual std::uint32_t get_base_event_index() const = 0;
    virtual void set_local_section_address(std::size_t section_index, std::uint32_t address) = 0;
    virtual GuestFunction* get_function_handle(std::size_t function_index) const = 0;
    // Called once every binding is made: bindings are refused afterwards.
    virtual bool finish_linking() { return true; }
};

// The `tarnix_api_version` a library declares; -1 when it declares none.
std::int32_t declared_api_version(platform::DynamicLibrary& library);

// 0 for version 1; 22 for -1 (no version); else 23 with the version in `text`.
CodeModLoadError check_api_version(std::int32_t version, std::string& text);

// Whether a library name from a manifest is a plain file name: not empty,
// not "." or "..", no separator, not absolute.
bool is_plain_library_name(const std::string& name);

} // namespace tarnix::mods
