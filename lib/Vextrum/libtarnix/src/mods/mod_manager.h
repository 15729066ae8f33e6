#pragma once

// The mod manager: the mods found in the mods folder with their manifests,
// settings and thumbnails, which of them the player enabled (and which are on
// only because an enabled mod needs them), the load order, and the state of
// the mods loaded into the running game. Callers outside the runtime go
// through the wrappers of tarnix/mods.h.
//
// Locks, outermost first: the mod mutex (held by every caller from outside),
// the manager's state mutex (opened mods, the enabled sets, the order, the
// latest game mode), its storage mutex (the stored values of every mod's
// settings). The settings writer thread takes the inner two, never the mod
// mutex.

#include "tarnix/mods.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "hexfold/hook_trampoline.h"
#include "hexfold/symbol_context.h"
#include "tarnix/config.h"
#include "tarnix/game_definition.h"
#include "tarnix/mod_code.h"
#include "tarnix/mod_errors.h"
#include "tarnix/mod_files.h"
#include "tarnix/mod_manifest.h"
#include "tarnix/version.h"

namespace tarnix::mods {

// Whether a is below b, comparing (major, minor, patch) as signed numbers; the
// suffix is not compared.
inline bool version_lower(const Version& a, const Version& b) {
    if (a.major != b.major) {
        return a.major < b.major;
    }
    if (a.minor != b.minor) {
        return a.minor < b.minor;
    }
    return a.patch < b.patch;
}

class HostPatches;
struct BaseHook;

struct ModContainerType {
    std::vector<ModContentTypeId> supported_content_types; // empty: every type
};

struct OpenedMod {
    OpenedMod(ModInfo&& info, config::Config&& settings) : manifest(std::move(info)), config(std::move(settings)) {}

    ModInfo manifest;
    config::Config config;
    std::vector<ModContentTypeId> mod_content_types;
    std::vector<std::uint8_t> thumbnail;
    std::vector<std::size_t> mod_game_indices;
    bool runtime_toggleable = true;

    // Code, filled when the mod's code loads.
    std::unique_ptr<ModCodeHandle> code_handle;
    std::unique_ptr<Hexfold::SymbolContext> symbol_context = std::make_unique<Hexfold::SymbolContext>();
    std::vector<std::uint32_t> section_load_addresses;
    std::unordered_map<std::string, std::size_t> exported_functions; // name -> mod function index
    std::unordered_map<std::string, GuestFunction*> native_library_exports;
    std::unordered_map<std::string, std::size_t> event_indices; // name -> local event index
    std::vector<platform::DynamicLibrary> native_libraries;

    bool get_export_function(const std::string& name, GuestFunction*& function) const;
    bool get_global_event_index(const std::string& name, std::size_t& index) const;
};

// A place a hook attaches to; equal places share one hook slot.
struct HookDefinition {
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    bool at_return = false;
    auto operator<=>(const HookDefinition&) const = default;
};

struct KnownIssue {
    std::int32_t reason = 0;
    Version version;
};

// Requests to the settings writer thread.
struct ModConfigQueueSaveMod {
    std::string mod_id;
};
struct ModConfigQueueSave {};
struct ModConfigQueueEnd {};
struct ModConfigSetLatestGamemode {};
// Write everything pending now and report back (the quit path).
struct ModConfigQueueFlush {
    std::shared_ptr<std::promise<void>> done;
};
using ModConfigQueueEntry = std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd,
                                         ModConfigSetLatestGamemode, ModConfigQueueFlush>;

// The base image a load reads code from, and the ROM it patches; the runtime's
// by default, replaceable for tests.
struct RomAccess {
    std::function<std::span<const std::uint8_t>()> get_rom;
    std::function<void(std::vector<std::uint8_t>)> set_rom;
};

class ModManager {
public:
    // `quiet_period`: how long the writer waits for more changes before it
    // writes; tests shorten it.
    explicit ModManager(std::chrono::milliseconds quiet_period = std::chrono::milliseconds(1000));
    ~ModManager();
    ModManager(const ModManager&) = delete;
    ModManager& operator=(const ModManager&) = delete;

    // Registries.
    ModContentTypeId register_content_type(const ModContentType& type);
    bool register_container_type(const std::string& extension, const std::vector<ModContentTypeId>& types);
    void register_mod_game_id(const std::string& mod_game_id);
    bool has_mod_game_id(const std::string& mod_game_id) const { return mod_game_ids_.contains(mod_game_id); }
    void set_mods_config_path(const std::filesystem::path& path) { mods_config_path_ = path; }
    void set_mod_config_directory(const std::filesystem::path& path) { mod_config_directory_ = path; }
    const std::filesystem::path& mods_config_path() const { return mods_config_path_; }
    const std::filesystem::path& mod_config_directory() const { return mod_config_directory_; }
    ModContentTypeId code_content_type() const { return code_content_type_; }
    ModContentTypeId patch_content_type() const { return patch_content_type_; }

    // Discovery (mod_discovery.cpp).
    std::vector<ModOpenErrorDetails> scan_mods_folder(const std::filesystem::path& folder);
    ModOpenError open_mod_from_path(const std::filesystem::path& path, std::string& error_param,
                                    const std::vector<ModContentTypeId>& types);
    ModOpenError open_mod_from_manifest(ModInfo& manifest, std::string& error_param,
                                        const std::vector<ModContentTypeId>& types);
    void add_opened_mod(ModInfo&& manifest, config::Config&& config, std::vector<std::size_t>&& game_indices,
                        std::vector<ModContentTypeId>&& content_types, std::vector<std::uint8_t>&& thumbnail);

    // The mods list (mods_list.cpp).
    void load_mods_config();
    void post_config_request(ModConfigQueueEntry entry);
    // Writes every change still waiting for its quiet period, and returns
    // once written or after `timeout`. For the quit path.
    bool flush_config(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Loading into a game (mod_loading.cpp).
    std::vector<ModLoadFailure> load_mods(const GameDefinition& game, const std::string& game_mode,
                                          std::uint8_t* rdram, std::uint32_t load_address, std::uint32_t& ram_used);
    void check_dependencies(OpenedMod& mod, std::vector<std::pair<ModLoadError, std::string>>& failures);
    void unload_mods();
    void set_rom_access(RomAccess access) { rom_access_ = std::move(access); }
    ModLoadError check_mod(OpenedMod& mod, std::string& text);

    // Code mods (mod_code_loading.cpp, mod_linking.cpp). `text` receives the
    // detail of a failure.
    CodeModLoadError load_mod_code(std::uint8_t* rdram, const std::unordered_map<std::uint32_t, std::uint16_t>& rom_map,
                                   OpenedMod& mod, std::uint32_t load_address, bool hooks_available,
                                   std::uint32_t& size, std::string& text);
    CodeModLoadError create_mod_code_handle(OpenedMod& mod, std::uint32_t base_event_index, std::string& text);
    CodeModLoadError load_native_library(OpenedMod& mod, const NativeLibrary& library, std::string& text);
    CodeModLoadError link_mod_code(OpenedMod& mod, std::size_t mod_index,
                                   const std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>>& patched,
                                   std::string& text);
    // Translates the hooked base functions again and patches their entries (base_hooks.cpp).
    std::vector<ModLoadFailure> hook_base_functions(
        const std::vector<BaseHook>& hooks, const std::unordered_map<std::uint32_t, std::uint16_t>& rom_map,
        const std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>>& patched,
        std::span<const std::uint8_t> base_image);
    const std::map<HookDefinition, std::size_t>& hook_definitions() const { return hook_definitions_; }
    const std::vector<bool>& processed_hooks() const { return processed_hooks_; }
    std::size_t num_hook_trampolines() const { return hook_trampolines_.size(); }
    // The opened mod with the id, or null.
    OpenedMod* opened_mod(const std::string& mod_id) { return find_mod(mod_id); }
    std::size_t opened_mod_index(const std::string& mod_id) const {
        auto it = opened_mods_by_id_.find(mod_id);
        return it == opened_mods_by_id_.end() ? no_index : it->second;
    }

    // State and queries.
    void enable_mod(const std::string& mod_id, bool enabled, bool queue_save);
    void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index);
    void close_mods();
    DependencyStatus is_dependency_met(std::size_t mod_index, const std::string& dependency_id) const;
    bool check_known_issue(const std::string& mod_id, const Version& version) const;
    std::int32_t has_known_issue(const std::string& mod_id) const;
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_auto_enabled(const std::string& mod_id) const;
    std::string get_mod_display_name(std::size_t mod_index) const;
    std::string get_mod_id(std::size_t mod_index) const;
    Version get_mod_version(std::size_t mod_index) const;
    std::filesystem::path get_mod_path(std::size_t mod_index) const;
    std::pair<std::string, std::string> get_import_info(std::size_t mod_index, std::size_t import_index) const;
    std::string get_mod_id_from_path(const std::filesystem::path& path) const;
    std::filesystem::path get_mod_path_by_id(const std::string& mod_id) const;
    std::size_t get_mod_index(const std::string& mod_id) const;
    std::size_t get_mod_order_index(std::size_t mod_index) const;
    std::optional<ModDetails> get_mod_details(const std::string& mod_id) const;
    std::vector<ModDetails> get_mod_details_for_game(const std::string& mod_game_id) const;
    // Mods with a custom game mode: all of them with `count_all`, else only
    // the enabled and auto-enabled ones.
    std::size_t count_game_mode_mods(const std::string& mod_game_id, bool count_all) const;
    const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
    // Runs `use` on the mod's settings with the storage mutex held, so that
    // the writer thread never reads them half-changed; false when no such mod.
    bool with_mod_config(const std::string& mod_id, const std::function<void(config::Config&)>& use);
    const std::vector<std::uint8_t>& get_mod_thumbnail(const std::string& mod_id) const;
    config::ConfigValue get_mod_config_value(std::size_t mod_index, const std::string& option_id) const;
    std::string get_latest_game_mode() const;
    void set_latest_game_mode(const std::string& game_mode);

    std::size_t num_opened_mods() const { return opened_mods_.size(); }
    const std::vector<std::size_t>& mod_order() const { return mod_order_; }
    std::size_t loaded_game_index() const { return loaded_game_index_; }
    const std::vector<std::size_t>& code_mods() const { return code_mods_; }
    std::size_t num_events() const { return num_events_; }
    bool mods_loaded() const { return loaded_game_index_ != no_index; }

    // The entry patches of the current load over host functions; undone by
    // unload_mods.
    HostPatches& host_patches() { return *patched_functions_; }

    // Called by content types' callbacks.
    void on_code_mod_enabled(OpenedMod& mod);

private:
    void run_config_writer();
    void flush_pending(std::unordered_set<std::string>& pending_mods, bool& write_list);
    void rebuild_mod_order_lookup();
    void dependency_walk(const std::string& start, std::unordered_set<std::string>& into, bool callbacks);
    void call_enabled(const std::string& mod_id);
    void call_disabled(OpenedMod& mod);
    OpenedMod* find_mod(const std::string& mod_id);
    const OpenedMod* find_mod(const std::string& mod_id) const;
    ModDetails details_of(const OpenedMod& mod) const;

    std::vector<ModContentType> content_types_;
    std::unordered_map<std::string, ModContainerType> container_types_;
    std::unordered_map<std::string, std::size_t> mod_game_ids_;
    std::vector<OpenedMod> opened_mods_;
    std::unordered_map<std::string, std::size_t> opened_mods_by_id_;
    std::unordered_map<std::string, std::size_t> opened_mods_by_path_;
    std::vector<std::size_t> mod_order_;
    std::vector<std::size_t> mod_order_lookup_;
    mutable std::mutex mod_state_mutex_;
    std::unordered_set<std::string> mod_ids_;
    std::unordered_set<std::string> enabled_mods_;
    std::unordered_set<std::string> auto_enabled_mods_;
    std::unordered_map<std::string, KnownIssue> known_issues_;
    std::unique_ptr<HostPatches> patched_functions_;
    std::unordered_map<std::string, std::size_t> loaded_mods_;
    std::filesystem::path mods_config_path_;
    std::filesystem::path mod_config_directory_;
    mutable std::mutex mod_config_storage_mutex_;
    std::vector<std::size_t> code_mods_;
    std::map<HookDefinition, std::size_t> hook_definitions_;
    std::vector<bool> processed_hooks_;
    std::vector<Hexfold::HookTrampoline> hook_trampolines_;
    // The re-translated hooked base functions and hooked functions of the
    // program's patch code, and the patches that lead into them: restored
    // before the code is replaced and on unload.
    std::unique_ptr<ModCodeHandle> base_hook_code_;
    std::unique_ptr<HostPatches> base_hook_patches_;
    std::unique_ptr<ModCodeHandle> patch_hook_code_;
    std::unique_ptr<HostPatches> patch_hook_patches_;
    config::ConfigSchema empty_config_schema_;
    std::vector<std::uint8_t> empty_thumbnail_;
    std::size_t num_events_ = 0;
    ModContentTypeId code_content_type_ = 0;
    ModContentTypeId patch_content_type_ = 0;
    std::size_t loaded_game_index_ = no_index;
    std::string latest_game_mode_;
    RomAccess rom_access_;

    // The writer's queue: unbounded, posting never waits for the writer.
    std::chrono::milliseconds quiet_period_;
    std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::deque<ModConfigQueueEntry> queue_;
    std::thread mod_config_thread_; // last: started once everything above exists
};

// The process-wide manager and the one mutex every call into it holds.
ModManager& mod_manager();
std::mutex& mod_mutex();

// Places the mod heap from `end_address` (the first guest address after the
// loaded mods' code, rounded up to 16) to the end of the first 512 MiB.
void init_mod_heap(std::uint8_t* rdram, std::uint32_t end_address);
// RAM offset of the heap's start (0 before the first placement).
std::uint32_t get_mod_heap_offset();
void register_heap_exports();
void register_mod_api_exports();
void register_hook_return_exports();

// The live translator's decoder set-up that runs before the mods are opened;
// nothing until one is installed.
void set_instruction_decoder_setup(void (*setup)());

} // namespace tarnix::mods
