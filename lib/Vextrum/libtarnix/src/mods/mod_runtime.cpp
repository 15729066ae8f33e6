// The runtime's side of the mod system: the mod mutex, the mod folders and
// the wrappers that hold the mutex for each call into the manager.

#include <cstdio>
#include <system_error>

#include "tarnix/error_report.h"
#include "tarnix/game_registry.h"
#include "mods/mod_manager.h"
#include "platform/module_state.h"

namespace tarnix {

std::filesystem::path get_mods_folder_path() { return get_config_path() / "mods"; }

namespace mods {

namespace {
void (*g_decoder_setup)() = nullptr;
} // namespace

// The process's own is never destroyed: game threads may call into it until the
// process ends, and a forked child (a death test) has no writer thread to join. A
// test's fresh one (platform::FreshState<ModManager>) joins its writer when the
// test ends.
ModManager& mod_manager() { return platform::current_kept<ModManager>(); }

std::mutex& mod_mutex() {
    static std::mutex mutex;
    return mutex;
}

void set_instruction_decoder_setup(void (*setup)()) { g_decoder_setup = setup; }

bool initialize_mod_paths() {
    if (g_decoder_setup != nullptr) {
        g_decoder_setup();
    }
    const std::filesystem::path config = get_config_path();
    bool ok = true;
    for (const char* folder : {"mods", "mod_config"}) {
        std::error_code ec;
        std::filesystem::create_directories(config / folder, ec);
        if (ec) {
            // Without the folder the program still runs, only without mods.
            tarnix::report_error("Failed to create the folder " + (config / folder).string() + ": " + ec.message());
            ok = false;
        }
    }
    std::lock_guard lock(mod_mutex());
    mod_manager().set_mods_config_path(config / "mods.json");
    mod_manager().set_mod_config_directory(config / "mod_config");
    return ok;
}

void scan_mods() {
    std::vector<ModOpenErrorDetails> errors;
    {
        std::lock_guard lock(mod_mutex());
        errors = mod_manager().scan_mods_folder(get_mods_folder_path());
    }
    for (const ModOpenErrorDetails& e : errors) {
        std::printf("Error opening mod %s: %s (%s)\n", e.mod_path.c_str(), mod_open_error_to_string(e.error).c_str(),
                    e.error_param.c_str());
    }
    // Reading the list enables mods: the menus read the enabled sets under
    // the mod mutex alone, so the list is read under it too.
    std::lock_guard lock(mod_mutex());
    mod_manager().load_mods_config();
}

void flush_mods_config() { mod_manager().flush_config(); }

std::string known_issue_reason_text(std::int32_t code) {
    switch (code) {
    case 1: return "This mod has already been integrated into the game";
    case 2: return "This version of the mod is known to cause issues. Please update it";
    case 3: return "This mod is known to cause issues. Please uninstall it";
    default: return "Reason is unknown";
    }
}

#define TARNIX_LOCKED(expr)                                                                                            \
    std::lock_guard lock(mod_mutex());                                                                                 \
    return mod_manager().expr

void register_mod_game_id(const std::string& id) { TARNIX_LOCKED(register_mod_game_id(id)); }
bool register_container_type(const std::string& extension, const std::vector<ModContentTypeId>& types) {
    TARNIX_LOCKED(register_container_type(extension, types));
}
void close_mods() { TARNIX_LOCKED(close_mods()); }
std::string get_mod_display_name(std::size_t i) { TARNIX_LOCKED(get_mod_display_name(i)); }
std::filesystem::path get_mod_path(std::size_t i) { TARNIX_LOCKED(get_mod_path(i)); }
std::pair<std::string, std::string> get_import_info(std::size_t m, std::size_t i) {
    TARNIX_LOCKED(get_import_info(m, i));
}
DependencyStatus is_dependency_met(std::size_t m, const std::string& d) { TARNIX_LOCKED(is_dependency_met(m, d)); }
void enable_mod(const std::string& id, bool enabled) { TARNIX_LOCKED(enable_mod(id, enabled, true)); }
bool is_mod_enabled(const std::string& id) { TARNIX_LOCKED(is_mod_enabled(id)); }
bool is_mod_auto_enabled(const std::string& id) { TARNIX_LOCKED(is_mod_auto_enabled(id)); }
bool check_known_issue(const std::string& id, const Version& v) { TARNIX_LOCKED(check_known_issue(id, v)); }
std::int32_t get_known_issue_reason(const std::string& id) { TARNIX_LOCKED(has_known_issue(id)); }
config::ConfigSchema get_mod_config_schema(const std::string& id) { TARNIX_LOCKED(get_mod_config_schema(id)); }
bool with_mod_config(const std::string& id, const std::function<void(config::Config&)>& use) {
    TARNIX_LOCKED(with_mod_config(id, use));
}
std::vector<std::uint8_t> get_mod_thumbnail(const std::string& id) { TARNIX_LOCKED(get_mod_thumbnail(id)); }
config::ConfigValue get_mod_config_value(std::size_t i, const std::string& o) {
    TARNIX_LOCKED(get_mod_config_value(i, o));
}
std::string get_latest_game_mode() { TARNIX_LOCKED(get_latest_game_mode()); }
std::string get_mod_id_from_path(const std::filesystem::path& p) { TARNIX_LOCKED(get_mod_id_from_path(p)); }
std::filesystem::path get_mod_path_by_id(const std::string& id) { TARNIX_LOCKED(get_mod_path_by_id(id)); }
std::size_t get_mod_index(const std::string& id) { TARNIX_LOCKED(get_mod_index(id)); }
std::optional<ModDetails> get_mod_details(const std::string& id) { TARNIX_LOCKED(get_mod_details(id)); }
std::vector<ModDetails> get_mod_details_for_game(const std::string& g) { TARNIX_LOCKED(get_mod_details_for_game(g)); }
std::size_t count_game_mode_mods(const std::string& g, bool all) { TARNIX_LOCKED(count_game_mode_mods(g, all)); }
Version get_mod_version(std::size_t i) { TARNIX_LOCKED(get_mod_version(i)); }
std::string get_mod_id(std::size_t i) { TARNIX_LOCKED(get_mod_id(i)); }
void set_mod_index(const std::string& g, const std::string& id, std::size_t i) {
    TARNIX_LOCKED(set_mod_index(g, id, i));
}

#undef TARNIX_LOCKED

} // namespace mods
} // namespace tarnix
