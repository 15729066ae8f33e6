/*
 * Keeps the settings tabs, their configs and the UI's hooks, and connects each config to the
 * callbacks run when its tab is shown, about to be left, or left. create_config_tab makes the
 * config and registers a tab record for it; finalize then loads the saved values of the configs
 * created so far. Leaving a tab with unapplied changes is refused and passed to the prompt, whose
 * two actions come back as apply_tab_changes and discard_tab_changes. All of it shares one
 * Registry, which has no lock.
 */
#include <tarnixui/config/registry.h>

#include <stdexcept>
#include <unordered_map>

#include <tarnix/game_registry.h>
#include <tarnixinput/controls_file.h>

#include "config_state.h"

namespace tarnixui::config {

namespace {

using detail::Registry;

Registry& registry() { return detail::state().registry; }

// Searches in creation order, so if two configs share an id the first one is found. Returns
// nullptr when none matches.
tarnix::config::Config* find_config(const std::string& id) {
    for (auto& [config_id, config] : registry().configs) {
        if (config_id == id) return &config;
    }
    return nullptr;
}

} // namespace

tarnix::config::Config& create_config_tab(const std::string& name, const std::string& id, bool requires_confirmation) {
    Registry& r = registry();
    // Piecewise construction builds the Config inside the pair from its three arguments, with no
    // temporary to copy or move.
    r.configs.emplace_back(std::piecewise_construct, std::forward_as_tuple(id),
                           std::forward_as_tuple(name, id, requires_confirmation));
    tarnix::config::Config& config = r.configs.back().second;

    // The callbacks hold the id and look the config up each time they run.
    auto create_page = [id](const ContextId& context, Rml::Element* parent) {
        tarnix::config::Config* found = find_config(id);
        if (found == nullptr) {
            throw std::runtime_error("No config with ID '" + id + "' has been added to the config modal.");
        }
        // With no builder installed the page is left empty, which is not an error.
        if (registry().options_page_builder) registry().options_page_builder(context, parent, *found);
    };
    auto on_close = [id, name](TabCloseContext context) {
        tarnix::config::Config& found = get_config(id);
        // True lets the tab be left. A tab that asks for no confirmation agrees even with pending
        // changes, because on_closed then saves them; "general" and "sound" are created this way.
        if (!found.requires_confirmation || !found.has_pending_changes()) return true;
        if (registry().unapplied_changes_prompt) {
            registry().unapplied_changes_prompt(id, name + " options have unapplied changes.", context);
        }
        // The refusal holds even when no prompt is installed.
        return false;
    };
    auto on_closed = [id](TabCloseContext) {
        tarnix::config::Config& found = get_config(id);
        // A tab that requires confirmation has nothing to save here: on_close let it go only with
        // no changes pending.
        if (!found.requires_confirmation) found.save();
    };
    register_tab(name, id, create_page, on_close, on_closed);
    return config;
}

void register_tab(const std::string& name, const std::string& id, PageBuilder create_page, TabCloseCallback on_close,
                  TabClosedCallback on_closed) {
    registry().tabs.push_back({name, id, std::move(create_page), std::move(on_close), std::move(on_closed)});
}

tarnix::config::Config& get_config(const std::string& id) {
    tarnix::config::Config* found = find_config(id);
    if (found == nullptr) throw std::runtime_error("Could not find config with ID '" + id + "'.");
    return *found;
}

// Registering another tab may reallocate the vector, so don't keep references to single records
// while tabs are still being added.
const std::vector<ConfigTab>& get_config_tabs() { return registry().tabs; }

void finalize() {
    Registry& r = registry();
    if (r.configs_loaded) throw std::runtime_error("Configurations have already been loaded.");
    for (auto& [id, config] : r.configs) config.load();
    tarnixinput::load_controls(tarnix::get_config_path() / "controls.json");
    // Set last: if a load throws, the flag stays false and finalize can be called again.
    r.configs_loaded = true;
}

bool are_configs_loaded() { return registry().configs_loaded; }

void add_option_to_controls_tab(const std::string& tab_id, const std::string& option_id) {
    // Stores just the two ids, without checking that the tab or the option exists.
    registry().controls_tab_options.emplace_back(tab_id, option_id);
}

const std::vector<std::pair<std::string, std::string>>& get_controls_tab_options() {
    return registry().controls_tab_options;
}

void add_option_button(const std::string& option_id, const std::string& label, std::function<void()> callback) {
    // A second button under the same option id replaces the first.
    registry().option_buttons[option_id] = OptionButton{label, std::move(callback)};
}

const OptionButton* find_option_button(const std::string& option_id) {
    auto& buttons = registry().option_buttons;
    auto it = buttons.find(option_id);
    // The pointer stays valid while other buttons are added, since an unordered_map doesn't move
    // its elements when it grows.
    return it == buttons.end() ? nullptr : &it->second;
}

void set_options_page_builder(OptionsPageBuilder builder) { registry().options_page_builder = std::move(builder); }
void set_unapplied_changes_prompt(UnappliedChangesPrompt prompt) {
    registry().unapplied_changes_prompt = std::move(prompt);
}

void apply_tab_changes(const std::string& tab_id) { get_config(tab_id).save(); }
void discard_tab_changes(const std::string& tab_id) { get_config(tab_id).revert_pending_values(); }

} // namespace tarnixui::config
