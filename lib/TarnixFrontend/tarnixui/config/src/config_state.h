#pragma once

// Everything the settings tabs remember, in one object: the registry of tabs and
// their configs, and the general tab with the values it publishes to input
// mapping. The functions reach it through state(): the process's own, made on
// first use and kept until the process ends, or the one a test puts in its place
// for its length (platform::FreshState<ConfigState>).

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <platform/module_state.h>

#include <tarnixui/config/registry.h>

namespace tarnixui::config::detail {

// Filled on the main thread at start-up.
struct Registry {
    // A deque never moves its elements when it grows.
    std::deque<std::pair<std::string, tarnix::config::Config>> configs;
    std::vector<ConfigTab> tabs;
    std::vector<std::pair<std::string, std::string>> controls_tab_options;
    std::unordered_map<std::string, OptionButton> option_buttons;
    OptionsPageBuilder options_page_builder;
    UnappliedChangesPrompt unapplied_changes_prompt;
    bool configs_loaded = false;
};

// The input threads read these; the UI thread changes the tab. Each option the
// tab may lack has a flag, raised once at creation.
struct PublishedInputValues {
    std::atomic<bool> has_rumble_strength{false};
    std::atomic<bool> has_mouse_sensitivity{false};
    std::atomic<double> rumble_strength{0};
    std::atomic<double> mouse_sensitivity{0};
    std::atomic<double> joystick_deadzone{0};
    std::atomic<std::uint32_t> background_input_mode{0};
    std::atomic<bool> debug_mode{false};
};

struct ConfigState {
    std::atomic<bool> general_tab_created{false};
    // Before the registry: the published values outlive the configs that write them.
    PublishedInputValues published;
    Registry registry;
};

inline ConfigState& state() { return platform::current<ConfigState>(); }

} // namespace tarnixui::config::detail
