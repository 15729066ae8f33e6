#pragma once

// The Controls and Mods tabs of the config modal: tabs without a Config of
// their own, whose pages are the controls page and the mod menu. Leaving the
// Controls tab (for another tab, closing the modal, or opening the modal again
// on it) writes controls.json and saves every tab that owns an option shown on
// the Controls page.
//
// The controls page that exists at a time is reachable from other threads
// (player assignment asks it to rebuild from the main thread) only through
// the functions below, which hold a small lock while they touch it.

#include <tarnixui/config/registry.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace tarnixui {

// What other threads may reach of a controls page: its render request count.
// The page compares it with the count it last rendered at, on the UI thread.
struct ControlsPageRequests {
    std::atomic<std::int32_t> render_count{0};
};

// UI thread: the page's constructor registers it and its destructor clears
// it (clearing a page that is no longer the registered one does nothing).
void set_active_controls_page(ControlsPageRequests* page);
void clear_active_controls_page(ControlsPageRequests* page);
// Any thread: asks the page that exists now to rebuild at its next update;
// false when there is none.
bool queue_controls_page_render();
bool has_active_controls_page();

} // namespace tarnixui

namespace tarnixui::config {

void create_controls_tab(const std::string& name);
void create_mods_tab(const std::string& name);

// The pages of the two tabs, installed by the controls page and the mod menu.
// Without one the tab's page area stays empty.
void set_controls_page_builder(PageBuilder builder);
void set_mods_page_builder(PageBuilder builder);

} // namespace tarnixui::config
