/*
 * Registers the controls and mods tabs and keeps track of the controls page that is currently
 * alive. The page builders are looked up when a tab is built, so they can be set after the tab is
 * created. Other code asks for a new render by raising the active page's counter, which the page
 * compares on its next update.
 */
#include <tarnixui/menus/controls_tab.h>

#include <tarnixinput/controls_file.h>

#include <tarnix/game_registry.h>

#include <mutex>

#include "menu_state.h"

namespace tarnixui {

namespace {

detail::ControlsTabState& controls_state() { return detail::menu_state().controls_tab; }

} // namespace

void set_active_controls_page(ControlsPageRequests* page) {
    std::lock_guard lock(controls_state().active_page_mutex);
    controls_state().active_page = page;
}

void clear_active_controls_page(ControlsPageRequests* page) {
    std::lock_guard lock(controls_state().active_page_mutex);
    // A newer page may already have taken the place of the one going away.
    if (controls_state().active_page == page) controls_state().active_page = nullptr;
}

// Raises the counter under the lock, so a page being destroyed waits in
// clear_active_controls_page() until the increment is done. Returns false when there is no page to
// render.
bool queue_controls_page_render() {
    std::lock_guard lock(controls_state().active_page_mutex);
    if (controls_state().active_page == nullptr) return false;
    controls_state().active_page->render_count.fetch_add(1);
    return true;
}

// The answer can be out of date as soon as the lock is released.
bool has_active_controls_page() {
    std::lock_guard lock(controls_state().active_page_mutex);
    return controls_state().active_page != nullptr;
}

} // namespace tarnixui

namespace tarnixui::config {

void set_controls_page_builder(PageBuilder builder) { controls_state().controls_page_builder = std::move(builder); }
void set_mods_page_builder(PageBuilder builder) { controls_state().mods_page_builder = std::move(builder); }

// A missing builder leaves the page empty. Saving happens after the tab has closed, whatever the
// close context, and covers the bindings as well as the configs whose options are shown here.
void create_controls_tab(const std::string& name) {
    register_tab(
        name, "controls",
        [](const ContextId& context, Rml::Element* parent) {
            if (controls_state().controls_page_builder) controls_state().controls_page_builder(context, parent);
        },
        nullptr,
        [](TabCloseContext) {
            tarnixinput::save_controls(tarnix::get_config_path() / "controls.json");
            // Once per pair, as a tab with several options here is listed several times.
            for (const auto& [tab_id, option_id] : get_controls_tab_options()) get_config(tab_id).save();
        });
}

void create_mods_tab(const std::string& name) {
    register_tab(
        name, "mods",
        [](const ContextId& context, Rml::Element* parent) {
            if (controls_state().mods_page_builder) controls_state().mods_page_builder(context, parent);
        },
        nullptr, nullptr);
}

} // namespace tarnixui::config
