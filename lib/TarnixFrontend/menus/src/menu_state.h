#pragma once

// Everything the menus remember between calls, in one object: the config modal,
// the launcher, the settings tabs the menus add, the controls and mods pages, the
// mod menu and its modal, and the assign-players modal. The functions reach it
// through detail::menu_state(): the process's own, made on first use and kept
// until the process ends, or the one a test puts in its place for its length
// (platform::FreshState<MenuState>), so that a test starts with no modal built,
// no tab created and nothing installed.
//
// The menus live in UI contexts, which the UI destroys when it stops: the
// pointers to them here mean nothing after that, so a test that starts the UI
// again starts a fresh MenuState with it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <platform/module_state.h>

#include <omnivale/renderer.h>

#include <tarnixui/config/registry.h>
#include <tarnixui/handles.h>
#include <tarnixui/menus/launcher.h>
#include <tarnixui/menus/mod_menu.h>

#include <tarnix/config.h>

namespace tarnixui {

class AssignPlayersModal;
class Element;
class Modal;
class TabbedModal;
struct ControlsPageRequests;

namespace detail {

// The settings modal: UI thread.
struct ConfigModalState {
    TabbedModal* config_modal = nullptr;
    // The page area a tab's page is being built in. The registry's page builders
    // take the engine element; the options page needs the framework's element
    // around it, which the modal hands to the tab.
    Element* building_page_parent = nullptr;
};

// The graphics tab. What other threads report or read: the gfx thread's reports
// and the event pump's fullscreen requests wait here for the UI thread; the
// pending window mode and the last GraphicsConfig handed to the renderer are
// published for the event pump.
struct GraphicsCrossThread {
    std::atomic<bool> msaa_reported{false};
    std::atomic<bool> sample_positions_supported{false};
    std::atomic<bool> refresh_rate_reported{false};
    std::atomic<unsigned> refresh_rate{0};
    std::atomic<bool> fullscreen_requested{false};
    std::atomic<std::uint32_t> requested_window_mode{0};
    std::atomic<std::uint32_t> pending_window_mode{0};

    std::mutex applied_mutex; // guards `applied`
    omnivale::renderer::GraphicsConfig applied;
};
struct GraphicsTabState {
    std::atomic<bool> graphics_tab_created{false};
    GraphicsCrossThread cross;
    // Set while the UI thread puts a requested window mode into the tab: the
    // event pump has already published that mode (and may have moved on since).
    bool applying_fullscreen_request = false;
};

struct SoundTabState {
    std::atomic<bool> sound_tab_created{false};
    // Read by the audio thread for every buffer; the UI thread changes the tab.
    std::atomic<double> published_main_volume{100};
};

// The launcher: written by init_launcher and the callbacks before the UI starts,
// read on the UI thread afterwards; the notices are added by any thread.
struct LauncherNotice {
    std::string header, text;
};
struct LauncherState {
    ContextId launcher_context = null_context;
    LauncherMenu* launcher_menu = nullptr;
    LauncherCallback init_callback;
    LauncherCallback update_callback;
    std::mutex notice_mutex;
    std::deque<LauncherNotice> notices; // guarded by notice_mutex
};

// The controls and mods pages: the builders, set at start-up, and the open
// controls page, which input mapping asks to refresh from the main thread.
struct ControlsTabState {
    std::mutex active_page_mutex;
    ControlsPageRequests* active_page = nullptr; // guarded by active_page_mutex
    config::PageBuilder controls_page_builder;
    config::PageBuilder mods_page_builder;
};

struct ModMenuState {
    std::mutex game_mod_id_mutex;
    std::string game_mod_id_value; // guarded by game_mod_id_mutex
    std::atomic<void (*)()> game_started_callback{nullptr};
    // Set and read only with the config modal's context open: the UI thread holds
    // it while it builds, updates and destroys the menu, and other threads open it
    // before they look.
    ModMenu* current_mod_menu = nullptr;
    std::mutex folder_opener_mutex;
    FolderOpener folder_opener; // guarded by folder_opener_mutex
};

// The mod configuration modal: UI thread.
struct ModConfigModalState {
    Modal* mod_config_modal = nullptr;
    // The copy the modal's page shows; kept until the page built on it is gone.
    std::unique_ptr<tarnix::config::Config> shown_config;
};

// The assign-players modal: opened from the main thread's event pump, built on
// the UI thread; its context is made at UI start-up.
struct AssignPlayersState {
    std::atomic<AssignPlayersModal*> modal{nullptr};
    ContextId modal_context = null_context;
};

struct MenuState {
    ConfigModalState config_modal;
    GraphicsTabState graphics_tab;
    SoundTabState sound_tab;
    LauncherState launcher;
    ControlsTabState controls_tab;
    ModMenuState mod_menu;
    ModConfigModalState mod_config_modal;
    AssignPlayersState assign_players;
};

inline MenuState& menu_state() { return platform::current<MenuState>(); }

} // namespace detail
} // namespace tarnixui
