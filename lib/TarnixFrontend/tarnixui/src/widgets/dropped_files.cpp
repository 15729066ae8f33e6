/*
 * Installs mods from files dropped on the window, using hooks registered elsewhere for the actual
 * work. A drop is prepared first; errors cancel it, overwrites ask the user, and anything else is
 * finished at once. Each hook is optional and skipped when empty.
 */
#include <tarnixui/dropped_files.h>
#include <tarnixui/prompts.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/runtime_state.h>

#include <memory>
#include <mutex>

namespace tarnixui {

namespace {

std::mutex g_installer_mutex;
ModInstaller g_installer;

// Returns a copy so that hooks run without the lock held; a hook could then register a new
// installer without deadlocking.
ModInstaller current() {
    std::lock_guard lock(g_installer_mutex);
    return g_installer;
}

// Puts newlines between lines only, so one line stays unchanged and an empty list gives an empty
// string.
std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// Finishing or cancelling may fail part-way (a file that would not move):
// the user hears of it rather than seeing a success.
void report_messages(const std::vector<std::string>& messages) {
    if (!messages.empty())
        open_info_prompt("Error Installing Mods", join(messages), "OK", nullptr, ButtonStyle::Tertiary);
}

// Closes the open context around the refresh and reopens it afterwards, if there was one.
void refresh_mod_list(const ModInstaller& m) {
    ContextId previous = try_close_current_context();
    if (m.request_mod_list_refresh) m.request_mod_list_refresh(true);
    if (!previous.is_null()) previous.open();
}

void cancel_installation(const ModInstaller& m, const ModInstallation& installation) {
    std::vector<std::string> messages;
    if (m.cancel) m.cancel(installation, messages);
    report_messages(messages);
}

// The list is refreshed even if some files failed, and messages come last so that their prompt
// opens after the context is restored.
void finish_installation(const ModInstaller& m, const ModInstallation& installation) {
    std::vector<std::string> messages;
    if (m.finish) m.finish(installation, messages);
    refresh_mod_list(m);
    report_messages(messages);
}

} // namespace

void register_mod_installer(ModInstaller m) {
    std::lock_guard lock(g_installer_mutex);
    g_installer = std::move(m);
}

// A renamed mod shows both names, "Old (1.0.0) -> New (1.1.0)"; otherwise the name appears once,
// "Mod (1.0.0 -> 1.1.0)".
std::string overwrite_line(const std::string& old_name, const tarnix::Version& old_version,
                           const std::string& new_name, const tarnix::Version& new_version) {
    if (old_name != new_name)
        return old_name + " (" + old_version.to_string() + ") -> " + new_name + " (" + new_version.to_string() + ")";
    return old_name + " (" + old_version.to_string() + " -> " + new_version.to_string() + ")";
}

// Does nothing once the game has started.
void drop_files(const std::list<std::filesystem::path>& paths) {
    if (tarnix::is_game_started()) return;
    ModInstaller m = current();
    if (m.select_config_tab) m.select_config_tab("mods");
    hide_all_contexts();
    if (m.open_config) m.open_config();
    open_notification("Installing Mods", "Please Wait");
    ModInstallation installation;
    if (m.prepare) m.prepare(paths, installation);
    close_prompt();

    // One error cancels the whole drop, including mods that were staged successfully. Preparation
    // errors are listed before those from cancelling.
    if (!installation.errors.empty()) {
        std::vector<std::string> messages;
        if (m.cancel) m.cancel(installation, messages);
        std::vector<std::string> all = installation.errors;
        all.insert(all.end(), messages.begin(), messages.end());
        open_info_prompt("Error Installing Mods", join(all), "OK", nullptr, ButtonStyle::Tertiary);
        return;
    }

    std::vector<std::string> lines;
    for (const StagedMod& mod : installation.staged_mods) {
        if (!mod.overwrite) continue;
        // These placeholders remain when the installed mod's ID or details cannot be found, so the
        // overwrite is still listed.
        std::string old_name = "?";
        tarnix::Version old_version{0, 0, 0, ""};
        std::string file = mod.install_path.filename().string();
        std::string old_id = m.get_mod_id_from_path ? m.get_mod_id_from_path(file) : std::string();
        if (!old_id.empty() && m.get_mod_details) {
            if (std::optional<InstalledModDetails> details = m.get_mod_details(old_id)) {
                old_name = details->display_name;
                old_version = details->version;
            }
        }
        lines.push_back(overwrite_line(old_name, old_version, mod.display_name, mod.version));
    }

    if (!lines.empty()) {
        // The prompt's callbacks outlive this function, so they share a heap copy instead of
        // referring to the local installation.
        auto shared = std::make_shared<ModInstallation>(installation);
        open_choice_prompt(
            "Overwrite Mods?", join(lines), "Overwrite", "Cancel",
            [m, shared] {
                // Runs before finishing, and only on this path, where installed mods are replaced.
                if (m.close_mods) m.close_mods();
                finish_installation(m, *shared);
            },
            [m, shared] { cancel_installation(m, *shared); }, ButtonStyle::Success, ButtonStyle::Danger, 1);
        return;
    }
    finish_installation(m, installation);
}

} // namespace tarnixui
