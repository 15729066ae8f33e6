#pragma once

// What the UI runtime remembers across UI sessions, in one object: the prompt
// (its context, elements and pending actions), the restart callback and the
// services the program registered. The functions reach it through
// detail::ui_runtime_state(): the process's own, made on first use and kept until
// the process ends, or the one a test puts in its place for its length
// (platform::FreshState<UiRuntimeState>), so that a test starts with no prompt,
// no restart callback and no services. What one session owns (the shown
// contexts, the engine's context) is the UiState made by start_ui and destroyed by
// stop_ui (ui_state.h).

#include <cstdint>
#include <functional>
#include <mutex>

#include <platform/module_state.h>

#include <tarnixui/handles.h>
#include <tarnixui/prompts.h>
#include <tarnixui/services.h>

namespace tarnixui::detail {

// The prompt: built on the UI thread as the UI starts, opened and answered from
// any thread under its mutex (taken after the UI mutex).
struct PromptState {
    std::mutex mutex;
    ContextId context = null_context;
    PromptElements elements;
    std::function<void()> confirm_action, middle_action, cancel_action;
    // Counts open operations, so that a button whose action opened a new prompt
    // leaves it shown.
    std::uint64_t opened_count = 0;
};

struct UiRuntimeState {
    PromptState prompt;
    std::mutex restart_mutex;
    std::function<void()> restart_callback; // guarded by restart_mutex
    // Set at start-up.
    std::mutex services_mutex;
    UiServices registered; // guarded by services_mutex
};

inline UiRuntimeState& ui_runtime_state() { return platform::current<UiRuntimeState>(); }

} // namespace tarnixui::detail
