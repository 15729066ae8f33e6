#pragma once

// The settings tabs of the config modal as the program declares them at
// start-up: each tab's config (owned here for the whole run), the tab records
// the modal is built from, the options moved onto the Controls tab, and the
// buttons drawn under option ids.
//
// Threads: everything is declared and finalize() runs on the main thread
// before the UI starts; afterwards the registries are only read, so they have
// no lock. Configs never move once created, so a reference stays valid.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <tarnix/config.h>
#include <tarnixui/config/tab_close_context.h>

namespace Rml {
class Element;
}

namespace tarnixui {

struct ContextId;

namespace config {

using PageBuilder = std::function<void(const ContextId& context, Rml::Element* parent)>;
using TabCloseCallback = std::function<bool(TabCloseContext)>;
using TabClosedCallback = std::function<void(TabCloseContext)>;

struct ConfigTab {
    std::string name;
    std::string id;
    PageBuilder create_page;
    TabCloseCallback on_close;   // empty: always agrees
    TabClosedCallback on_closed; // empty: nothing runs
};

struct OptionButton {
    std::string label;
    std::function<void()> callback;
};

tarnix::config::Config& create_config_tab(const std::string& name, const std::string& id, bool requires_confirmation);
void register_tab(const std::string& name, const std::string& id, PageBuilder create_page, TabCloseCallback on_close,
                  TabClosedCallback on_closed);
// The first config with that id; throws std::runtime_error when there is none.
tarnix::config::Config& get_config(const std::string& id);
// The tab records in registration order.
const std::vector<ConfigTab>& get_config_tabs();

// Loads every settings file, then controls.json in the application folder.
// Throws std::runtime_error when called a second time.
void finalize();
bool are_configs_loaded();

void add_option_to_controls_tab(const std::string& tab_id, const std::string& option_id);
const std::vector<std::pair<std::string, std::string>>& get_controls_tab_options();

void add_option_button(const std::string& option_id, const std::string& label, std::function<void()> callback);
const OptionButton* find_option_button(const std::string& option_id);

// The UI's part of a settings tab, installed by the UI framework: the options
// page of a config, and the apply/discard prompt a tab with unapplied changes
// opens instead of being left.
using OptionsPageBuilder =
    std::function<void(const ContextId& context, Rml::Element* parent, tarnix::config::Config& config)>;
using UnappliedChangesPrompt =
    std::function<void(const std::string& tab_id, const std::string& header, TabCloseContext context)>;
void set_options_page_builder(OptionsPageBuilder builder);
void set_unapplied_changes_prompt(UnappliedChangesPrompt prompt);
// The config side of the prompt's two actions: the pending values become the
// saved ones and the file is written, or they go back to the saved ones.
void apply_tab_changes(const std::string& tab_id);
void discard_tab_changes(const std::string& tab_id);

} // namespace config
} // namespace tarnixui
