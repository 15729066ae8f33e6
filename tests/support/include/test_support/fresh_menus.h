#pragma once

// What a new process gives a menu test, for the length of one test: fresh state of
// every module the menus reach (the runtime's game state and chosen game, the game
// registry, the mod manager with its writer thread, the settings tabs, the menus,
// the UI runtime's prompt, restart callback and services)
// and an application folder with the built-in settings tabs in it. The tests
// that use it link the modules' internal targets (tarnix_internal,
// tarnixui_internal, tarnixui_config_internal, tarnixui_menus_internal).

#include <platform/module_state.h>

#include "config_state.h"
#include "core/ui_runtime_state.h"
#include "game_registry_state.h"
#include "menu_state.h"
#include "mods/mod_manager.h"
#include "runtime_state_owner.h"
#include "test_support/settings_tabs_fixture.h"
#include "test_support/temp_folder.h"

namespace menus_test {

struct FreshMenus {
    // First, so it goes last: the mod manager's writer may still write into it
    // while it stops.
    TempFolder folder;
    platform::FreshState<tarnix::detail::RuntimeState> runtime;
    platform::FreshState<tarnix::detail::GameRegistryState> games;
    platform::FreshState<tarnix::mods::ModManager> mods;
    platform::FreshState<tarnixui::config::detail::ConfigState> settings;
    platform::FreshState<tarnixui::detail::UiRuntimeState> ui;
    platform::FreshState<tarnixui::detail::MenuState> menus;
    SettingsTabs tabs{folder.path()};
};

} // namespace menus_test
