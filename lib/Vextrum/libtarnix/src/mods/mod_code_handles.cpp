// Live and offline code handles, the shared-library loader and the API-version rule.

#include "mod_code_handles.h"

#include <cstdio>
#include <sstream>

#include "hexfold/translator.h"
#include "mod_hooks.h"
#include "omnivale/threads.h"
#include "tarnix/overlays.h"
#include "tarnix/traps.h"

namespace tarnix::mods {

namespace {

// Lower case, without prefix or padding: 4096 becomes "1000".
std::string hex(std::uint64_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

} // namespace

// Gathers the runtime entry points that both kinds of handle hand to translated code. The section
// address table is passed as a pointer, not copied, so it has to stay in place as long as code
// built from these inputs can run.
ModCodeHandleInputs runtime_code_handle_inputs(std::uint32_t base_event_index) {
    ModCodeHandleInputs inputs;
    inputs.base_event_index = base_event_index;
    inputs.trigger_event = &tarnix_trigger_event;
    inputs.get_function = &tarnix::get_function;
    inputs.cop0_status_write = &tarnix::cop0_status_write;
    inputs.cop0_status_read = &tarnix::cop0_status_read;
    inputs.switch_error = &tarnix::switch_error;
    inputs.do_break = &tarnix::do_break;
    inputs.reference_section_addresses = reinterpret_cast<const std::uint32_t*>(overlays::get_section_addresses());
    inputs.reference_section_count = overlays::get_section_address_count();
    return inputs;
}

// The order is a contract with offline libraries: the k-th site here belongs to slot k of their
// `reference_symbol_funcs`. The pointers lead into `context`, so its sections and relocations must
// not change while the list is in use.
std::vector<const Hexfold::Reloc*> reference_call_sites(const Hexfold::SymbolContext& context) {
    std::vector<const Hexfold::Reloc*> sites;
    for (const Hexfold::Section& section : context.sections) {
        for (const Hexfold::Reloc& reloc : section.relocs) {
            // Import and event targets are left out because they are not looked up by section and
            // offset: imports are bound through set_imported_function and events go through the
            // trigger function.
            if (reloc.type == Hexfold::kRelocMips26 && reloc.reference &&
                reloc.target_section != Hexfold::kSectionImport && reloc.target_section != Hexfold::kSectionEvent) {
                sites.push_back(&reloc);
            }
        }
    }
    return sites;
}

// The section is printed in hex without a prefix: section 18 and offset 64 give "section: 12 func
// offset: 0x40".
std::string missing_reference_text(std::uint16_t section, std::uint32_t offset) {
    return "section: " + hex(section) + " func offset: 0x" + hex(offset);
}

// Live handle.

LiveGeneratorCodeHandle::LiveGeneratorCodeHandle(const Hexfold::SymbolContext& context,
                                                   const ModCodeHandleInputs& inputs,
                                                   const std::unordered_map<std::size_t, std::uint64_t>& entry_hooks,
                                                   const std::unordered_map<std::size_t, std::uint64_t>& return_hooks,
                                                   std::vector<std::uint16_t> base_section_indices, bool base_code)
    : base_event_index_(inputs.base_event_index) {
    // Base code uses the runtime's own section table, so it gets no local one and
    // `local_section_addresses_` stays null. For a mod the entries start at 0 until
    // set_local_section_address fills them; the extra entry keeps the table non-empty for a module
    // without sections.
    if (!base_code) {
        num_local_sections_ = context.sections.size();
        local_section_addresses_ = std::make_unique<std::uint32_t[]>(num_local_sections_ + 1);
    }
    Hexfold::LiveGenerationInputs gen;
    gen.base_event_index = inputs.base_event_index;
    gen.cop0_status_write = inputs.cop0_status_write;
    gen.cop0_status_read = inputs.cop0_status_read;
    gen.switch_error = inputs.switch_error;
    gen.do_break = inputs.do_break;
    gen.get_function = inputs.get_function;
    gen.syscall_handler = nullptr;
    gen.pause = &omnivale::idle_loop;
    gen.trigger_event = inputs.trigger_event;
    gen.reference_section_addresses = inputs.reference_section_addresses;
    gen.reference_section_count = inputs.reference_section_count;
    // The table's address is fixed here, before translation, while its contents may still be
    // filled in afterwards.
    gen.local_section_addresses = base_code ? inputs.reference_section_addresses : local_section_addresses_.get();
    gen.local_section_count = base_code ? inputs.reference_section_count : num_local_sections_;
    gen.run_hook = &run_hook;
    gen.entry_hooks = entry_hooks;
    gen.return_hooks = return_hooks;
    gen.base_section_indices = std::move(base_section_indices);

    Hexfold::LiveGenerator generator(context.functions.size(), gen);
    bool translated = true;
    // Functions are translated in the context's order, because get_function_handle later uses the
    // context's index on the result. One failure stops the loop: a partly translated module is of
    // no use.
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        Hexfold::StaticFunctions static_functions;
        if (!Hexfold::translate_function_live(generator, context, i, nullptr, &static_functions, true)) {
            translated = false;
            break;
        }
    }
    // finish() runs even after a failed translation, so `result_` is set whenever the constructor
    // completes. The count is compared too, since a result with fewer functions could not be
    // indexed by the context's numbers.
    result_ = std::make_unique<Hexfold::LiveGenerationResult>(generator.finish());
    valid_ = translated && result_->good && result_->functions.size() == context.functions.size();
}

void LiveGeneratorCodeHandle::set_imported_function(std::size_t import_index, GuestFunction* function) {
    result_->populate_import_calls(import_index, function);
}

// The generator kept its own numbered list of references, so the context is not needed here. The
// lookup stops at the first reference without a function and names it in `text`; those before it
// stay bound.
CodeModLoadError LiveGeneratorCodeHandle::populate_reference_symbols(const Hexfold::SymbolContext&,
                                                                      std::string& text) {
    for (std::size_t i = 0; i < result_->num_reference_symbols(); i++) {
        const auto [section, offset] = result_->get_reference_symbol(i);
        GuestFunction* target = overlays::get_section_function(section, offset);
        if (target == nullptr) {
            text = missing_reference_text(section, offset);
            return CodeModLoadError::InvalidReferenceSymbol;
        }
        result_->set_reference_symbol_target(i, target);
    }
    return CodeModLoadError::Good;
}

// Does nothing for base code, which has no local table, nor for an index past the last section.
void LiveGeneratorCodeHandle::set_local_section_address(std::size_t section_index, std::uint32_t address) {
    if (local_section_addresses_ != nullptr && section_index < num_local_sections_) {
        local_section_addresses_[section_index] = address;
    }
}

GuestFunction* LiveGeneratorCodeHandle::get_function_handle(std::size_t function_index) const {
    return function_index < result_->functions.size() ? result_->functions[function_index] : nullptr;
}

bool LiveGeneratorCodeHandle::finish_linking() { return result_->seal(); }

// Shared libraries.

std::int32_t declared_api_version(platform::DynamicLibrary& library) {
    // The library exports the version as a 32-bit variable, read straight from its address. -1
    // stands for "not declared", so a library that really holds -1 is treated the same way.
    const void* version = library.symbol("tarnix_api_version");
    return version != nullptr ? *static_cast<const std::int32_t*>(version) : -1;
}

// The version has to match exactly; an older one is refused just like a newer one. `text` is set
// only for an unsupported version, to its decimal number, and is left alone otherwise.
CodeModLoadError check_api_version(std::int32_t version, std::string& text) {
    if (version == mod_api_version) {
        return CodeModLoadError::Good;
    }
    if (version == -1) {
        return CodeModLoadError::NoSpecifiedApiVersion;
    }
    text = std::to_string(version);
    return CodeModLoadError::UnsupportedApiVersion;
}

// Both slashes are refused on every platform, so "a/b" and "a\b" fail everywhere alike. A zero
// byte is refused because C functions would end the name there and open a different file from the
// one checked.
bool is_plain_library_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0') {
            return false;
        }
    }
    return true;
}

// Offline handle.

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& path,
                                                   const Hexfold::SymbolContext& context,
                                                   const ModCodeHandleInputs& inputs)
    : library_(path.string()) {
    // The library stays mapped: linked code, the function table and other
    // mods' imports may still point into it, and nothing tracks them all.
    library_.keep_loaded();
    // `valid_` is still false at this point, so each early return in this part of the constructor
    // leaves an invalid handle.
    if (!library_.is_open()) {
        return;
    }
    api_version_ = declared_api_version(library_);
    functions_.assign(context.functions.size(), nullptr);
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        const std::string& name = context.functions[i].name;
        // A function without a name is looked up by its index: the fourth one is expected as
        // "mod_func_3".
        const std::string symbol = name.empty() ? "mod_func_" + std::to_string(i) : name;
        functions_[i] = reinterpret_cast<GuestFunction*>(library_.symbol(symbol.c_str()));
        // A single missing function rejects the library, because the table has to line up with the
        // context's function indices.
        if (functions_[i] == nullptr) {
            return;
        }
    }
    // These counts set the sizes demanded below and later serve as bounds in the methods that
    // write into the library's arrays.
    num_imports_ = context.imports.size();
    num_reference_sites_ = reference_call_sites(context).size();
    num_sections_ = context.sections.size();

    // The library declares these; one smaller than the mod's tables would be
    // written past its end, so each size is checked.
    valid_ = true;
    // `valid_` was set to true just before, and each call to variable() can only clear it. The
    // lookups all run before the result is tested, so one run reports every variable that is too
    // small. With 3 imports and 8-byte pointers this array needs 24 bytes.
    imported_funcs_ = static_cast<GuestFunction**>(variable("imported_funcs", num_imports_ * sizeof(void*)));
    // There is one slot per call site, not per function: two calls to the same base function take
    // two slots.
    reference_symbol_funcs_ =
        static_cast<GuestFunction**>(variable("reference_symbol_funcs", num_reference_sites_ * sizeof(void*)));
    base_event_index_ = static_cast<std::uint32_t*>(variable("base_event_index", sizeof(std::uint32_t)));
    trigger_event_ = static_cast<void**>(variable("tarnix_trigger_event", sizeof(void*)));
    get_function_ = static_cast<void**>(variable("get_function", sizeof(void*)));
    cop0_status_write_ = static_cast<void**>(variable("cop0_status_write", sizeof(void*)));
    cop0_status_read_ = static_cast<void**>(variable("cop0_status_read", sizeof(void*)));
    switch_error_ = static_cast<void**>(variable("switch_error", sizeof(void*)));
    do_break_ = static_cast<void**>(variable("do_break", sizeof(void*)));
    reference_section_addresses_ =
        static_cast<const std::uint32_t**>(variable("reference_section_addresses", sizeof(void*)));
    // Unlike `reference_section_addresses`, which is a pointer to the runtime's table, this is an
    // array inside the library itself, filled by set_local_section_address.
    section_addresses_ = static_cast<std::uint32_t*>(variable("section_addresses", num_sections_ * sizeof(std::uint32_t)));
    // Has to come before the writes below, since a failed lookup left its pointer null.
    if (!valid_) {
        return;
    }
    *base_event_index_ = inputs.base_event_index;
    *trigger_event_ = reinterpret_cast<void*>(inputs.trigger_event);
    *get_function_ = reinterpret_cast<void*>(inputs.get_function);
    *cop0_status_write_ = reinterpret_cast<void*>(inputs.cop0_status_write);
    *cop0_status_read_ = reinterpret_cast<void*>(inputs.cop0_status_read);
    *switch_error_ = reinterpret_cast<void*>(inputs.switch_error);
    *do_break_ = reinterpret_cast<void*>(inputs.do_break);
    *reference_section_addresses_ = inputs.reference_section_addresses;
}

// Looks up one of the library's variables and clears `valid_` when it is absent or too small. With
// a `min_size` of 0 the variable still has to exist: a mod without imports needs `imported_funcs`
// all the same.
void* DynamicLibraryCodeHandle::variable(const char* name, std::size_t min_size) {
    void* address = library_.symbol(name);
    if (address == nullptr) {
        valid_ = false;
        return nullptr;
    }
    const std::size_t size = platform::DynamicLibrary::symbol_size(address);
    if (size < min_size) {
        std::printf("Offline mod variable %s holds %zu bytes, %zu needed\n", name, size, min_size);
        valid_ = false;
        return nullptr;
    }
    return address;
}

// Writes into the library's own array, whose size was checked against this bound in the
// constructor. The handle must be valid.
void DynamicLibraryCodeHandle::set_imported_function(std::size_t import_index, GuestFunction* function) {
    if (import_index < num_imports_) {
        imported_funcs_[import_index] = function;
    }
}

CodeModLoadError DynamicLibraryCodeHandle::populate_reference_symbols(const Hexfold::SymbolContext& context,
                                                                      std::string& text) {
    // `k` advances with every site, in the order the constructor counted them, so `context` has to
    // be the one this handle was built from.
    std::size_t k = 0;
    for (const Hexfold::Reloc* site : reference_call_sites(context)) {
        GuestFunction* target = overlays::get_section_function(site->target_section, site->target_section_offset);
        if (target == nullptr) {
            text = missing_reference_text(site->target_section, site->target_section_offset);
            return CodeModLoadError::InvalidReferenceSymbol;
        }
        // Keeps a context with more sites than the constructor saw from writing past the library's
        // array.
        if (k < num_reference_sites_) {
            reference_symbol_funcs_[k] = target;
        }
        k++;
    }
    return CodeModLoadError::Good;
}

// Reads the value back from the library's variable, so it may be called only on a valid handle; on
// others the pointer can be null.
std::uint32_t DynamicLibraryCodeHandle::get_base_event_index() const { return *base_event_index_; }

void DynamicLibraryCodeHandle::set_local_section_address(std::size_t section_index, std::uint32_t address) {
    if (section_index < num_sections_) {
        section_addresses_[section_index] = address;
    }
}

// Null for an index past the table, so callers can pass an unchecked one.
GuestFunction* DynamicLibraryCodeHandle::get_function_handle(std::size_t function_index) const {
    return function_index < functions_.size() ? functions_[function_index] : nullptr;
}

} // namespace tarnix::mods
