#pragma once

// What the game's launcher content remembers, in one object, UI thread only: the
// heading and the launcher it belongs to (a launcher made again gets a heading of
// its own), and the games whose start entries the menu holds. The process's own is
// made on first use; a test puts a fresh one in its place for its length
// (platform::FreshState<LauncherContentState>), as a UI started again holds none of
// the elements the last one did.

#include <string>
#include <vector>

#include <platform/module_state.h>

namespace tarnixui {
class Element;
class LauncherMenu;
} // namespace tarnixui

namespace kvn::detail {

struct LauncherContentState {
    tarnixui::Element* title_element = nullptr;
    tarnixui::LauncherMenu* title_owner = nullptr;
    // In entry order.
    std::vector<std::string> offered_games;
};

inline LauncherContentState& launcher_content() { return platform::current<LauncherContentState>(); }

} // namespace kvn::detail
