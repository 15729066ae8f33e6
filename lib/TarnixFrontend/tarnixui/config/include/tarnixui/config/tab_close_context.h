#pragma once

// Why a settings tab is asked before it is left. Shared by the tab registry
// and the tabbed modal that runs the tabs' callbacks.

#include <cstdint>

namespace tarnixui {

enum class TabCloseContext : std::uint32_t {
    SwitchTab = 0,  // another tab is selected, or the modal opens again
    CloseModal = 1, // the modal is about to close
    // The modal's own spelling of the same two reasons.
    TabSwitch = SwitchTab,
    ModalClose = CloseModal,
};

} // namespace tarnixui
