#pragma once

// The config modal: one tabbed modal with a tab per registered settings tab
// (in registration order) and the Quit, Reset and X buttons in its header.
// Also installs the UI's part of the settings tabs into the tab registry: the
// options page of each settings tab and the apply-or-discard prompt.
//
// Threads: the UI thread. Each call opens the modal's context itself (closing
// the caller's open context for the time of the call).

#include <tarnixui/handles.h>

#include <string>

namespace Rml {
class Element;
}

namespace tarnixui {
class Element;
class TabbedModal;
}

namespace tarnixui::config {

// Before finalize(): the options page and prompt for every settings tab.
void install_config_modal_ui();

// Throws std::runtime_error before finalize() and when called twice.
void init_modal();
// Each throws std::runtime_error without a modal.
ContextId get_modal_context_id();
TabbedModal* get_modal();
void open();
// An id that names no tab, or the selected tab, changes nothing.
void set_tab(const std::string& id);
// While a tab's page builder runs: the page area whose engine element is
// `parent`, for pages built as framework elements; null otherwise.
Element* get_page_parent(const Rml::Element* parent);

} // namespace tarnixui::config
