#pragma once

// The two kinds of code handle.

#include <memory>
#include <unordered_map>
#include <vector>

#include "hexfold/live_generator.h"
#include "hexfold/symbol_context.h"
#include "tarnix/mod_code.h"

namespace tarnix::mods {

// Translates the module's functions when built. For hooked base code
// (`base_code`) the sections are addressed through the reference table and
// `base_section_indices` gives each section's number in the runtime's tables.
class LiveGeneratorCodeHandle final : public ModCodeHandle {
public:
    LiveGeneratorCodeHandle(const Hexfold::SymbolContext& context, const ModCodeHandleInputs& inputs,
                             const std::unordered_map<std::size_t, std::uint64_t>& entry_hooks,
                             const std::unordered_map<std::size_t, std::uint64_t>& return_hooks,
                             std::vector<std::uint16_t> base_section_indices, bool base_code);

    bool is_valid() const override { return valid_; }
    std::int32_t get_api_version() const override { return mod_api_version; }
    void set_imported_function(std::size_t import_index, GuestFunction* function) override;
    CodeModLoadError populate_reference_symbols(const Hexfold::SymbolContext& context, std::string& text) override;
    std::uint32_t get_base_event_index() const override { return base_event_index_; }
    void set_local_section_address(std::size_t section_index, std::uint32_t address) override;
    GuestFunction* get_function_handle(std::size_t function_index) const override;
    bool finish_linking() override;

private:
    std::uint32_t base_event_index_ = 0;
    // The generated code reads it through a pointer: it must not move.
    std::unique_ptr<std::uint32_t[]> local_section_addresses_;
    std::size_t num_local_sections_ = 0;
    std::unique_ptr<Hexfold::LiveGenerationResult> result_;
    bool valid_ = false;
};

// The functions and variables of an offline library of translated code.
class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    DynamicLibraryCodeHandle(const std::filesystem::path& path, const Hexfold::SymbolContext& context,
                             const ModCodeHandleInputs& inputs);

    bool is_valid() const override { return library_.is_open() && valid_; }
    std::int32_t get_api_version() const override { return api_version_; }
    void set_imported_function(std::size_t import_index, GuestFunction* function) override;
    CodeModLoadError populate_reference_symbols(const Hexfold::SymbolContext& context, std::string& text) override;
    std::uint32_t get_base_event_index() const override;
    void set_local_section_address(std::size_t section_index, std::uint32_t address) override;
    GuestFunction* get_function_handle(std::size_t function_index) const override;

private:
    void* variable(const char* name, std::size_t min_size);

    platform::DynamicLibrary library_;
    std::int32_t api_version_ = -1;
    bool valid_ = false;
    std::vector<GuestFunction*> functions_;
    std::size_t num_imports_ = 0;
    std::size_t num_reference_sites_ = 0;
    std::size_t num_sections_ = 0;
    GuestFunction** imported_funcs_ = nullptr;
    GuestFunction** reference_symbol_funcs_ = nullptr;
    std::uint32_t* base_event_index_ = nullptr;
    void** trigger_event_ = nullptr;
    void** get_function_ = nullptr;
    void** cop0_status_write_ = nullptr;
    void** cop0_status_read_ = nullptr;
    void** switch_error_ = nullptr;
    void** do_break_ = nullptr;
    const std::uint32_t** reference_section_addresses_ = nullptr;
    std::uint32_t* section_addresses_ = nullptr;
};

// The reference call sites of a module, in the order both handles bind
// them: section by section, each section's jump-target relocations that
// point outside the module.
std::vector<const Hexfold::Reloc*> reference_call_sites(const Hexfold::SymbolContext& context);

// "section: <hex> func offset: 0x<hex>", the text of a missing reference.
std::string missing_reference_text(std::uint16_t section, std::uint32_t offset);

} // namespace tarnix::mods
