/*
 * Runs the single message box that the whole UI shares. init_prompt_context builds its elements
 * once and must run before any prompt is opened; the open functions then change the texts, visible
 * buttons and stored actions of that same box. A pressed button goes through run_button, which
 * takes its action out of the shared state, runs it and hides the box unless the action opened
 * another prompt. Where both locks are needed, the UI mutex is taken before the prompt mutex, and
 * stored actions are called after the prompt mutex is released.
 */
#include <tarnixui/prompts.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/start.h>

#include <mutex>

#include "core/ui_runtime_state.h"

namespace tarnixui {

namespace {

detail::PromptState& prompt_state() { return detail::ui_runtime_state().prompt; }
detail::UiRuntimeState& restart_state() { return detail::ui_runtime_state(); }

// 0 is the first button and 2 the middle one; any other value gives the last. The quit and restart
// prompts pass 1, so focus starts on Cancel.
Button* button_for(PromptFocus focus) {
    switch (focus) {
    case 0: return prompt_state().elements.first;
    case 2: return prompt_state().elements.middle;
    default: return prompt_state().elements.last;
    }
}

// The frame every open operation shares: `fill` runs with the prompt context
// open and returns the element to focus.
void open_prompt(const std::function<Element*()>& fill) {
    // Holds the cancel action of the prompt being replaced. It has to be taken before fill runs,
    // since fill stores the new prompt's action in the same place.
    std::function<void()> replaced;
    {
        // The UI mutex first, as in the draw hook that runs the buttons'
        // handlers: opening the prompt context takes it.
        std::lock_guard ui_lock(ui_mutex());
        std::lock_guard lock(prompt_state().mutex);
        // Lets run_button notice that an action opened a prompt: it compares the count before and
        // after.
        ++prompt_state().opened_count;
        replaced = std::move(prompt_state().cancel_action);
        prompt_state().cancel_action = nullptr;
        // The caller may be in the middle of building its own context. That one is closed for the
        // time of the change and opened again afterwards.
        ContextId previous = try_close_current_context();
        prompt_state().context.open();
        Element* focus = fill();
        prompt_state().context.close();
        if (!previous.is_null()) previous.open();
        prompt_state().context.set_autofocus_element(focus);
    }
    // A context still shown means an unanswered prompt was replaced, so its cancel action runs
    // now, with both locks released by this function, and may itself use prompts. If the context
    // was hidden, a leftover action belongs to a prompt that is already over and is dropped.
    if (is_context_shown(prompt_state().context)) {
        if (replaced) replaced();
    } else {
        show_context(prompt_state().context);
    }
}

// Called from the fill functions, so the prompt context is open and the prompt mutex held.
void set_texts(const std::string& header, const std::string& content) {
    prompt_state().elements.header->set_text(header);
    prompt_state().elements.content->set_text(content);
}

// A pressed button answers the prompt: its own action runs and the others are
// dropped, so that a prompt opened by the action does not cancel this one.
void run_button(std::function<void()>& slot) {
    std::function<void()> action;
    std::uint64_t before;
    {
        std::lock_guard lock(prompt_state().mutex);
        // slot refers to one of the three stored actions, so it is moved out before the next line
        // clears them all.
        action = std::move(slot);
        prompt_state().confirm_action = prompt_state().middle_action = prompt_state().cancel_action = nullptr;
        before = prompt_state().opened_count;
    }
    if (action) action();
    bool reopened;
    {
        std::lock_guard lock(prompt_state().mutex);
        reopened = prompt_state().opened_count != before;
    }
    // Example: with opened_count at 4, an action that opens a prompt leaves it at 5, and the box
    // stays shown for the new prompt. If it is still 4, the box is hidden. A button with an empty
    // action therefore just closes the prompt.
    if (!reopened) hide_context(prompt_state().context);
}

} // namespace

// Does nothing if no callback is set. The callback is copied and called without the lock, so it
// may call set_restart_callback itself without waiting on its own lock.
void restart_now() {
    std::function<void()> callback;
    {
        std::lock_guard lock(restart_state().restart_mutex);
        callback = restart_state().restart_callback;
    }
    if (callback) callback();
}

ContextId get_prompt_context_id() { return prompt_state().context; }

// Returns a copy of the element pointers. The elements stay shared, and the next prompt opened
// changes their texts and visibility.
PromptElements get_prompt_elements() {
    std::lock_guard lock(prompt_state().mutex);
    return prompt_state().elements;
}

// Builds the box with empty texts and does not show it. The overlay holds the backdrop first and
// the centred box after it.
void init_prompt_context() {
    std::lock_guard ui_lock(ui_mutex());
    std::lock_guard lock(prompt_state().mutex);
    prompt_state().context = create_context();
    ContextId previous = try_close_current_context();
    prompt_state().context.open();
    ContextId ctx = prompt_state().context;
    Element* overlay = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", false);
    overlay->set_display(5);
    overlay->set_flex_direction(1);
    overlay->set_background_theme_color(theme::Transparent);
    // The backdrop dims what lies behind (BGOverlay is a light tint: it lightened it), and
    // the box is opaque, so that nothing behind shows through the prompt's text.
    Element* backdrop = ctx.create_element<Element>(overlay, 0u, "div", false);
    backdrop->set_background_theme_color(theme::BGShadow);
    backdrop->set_position(0);
    backdrop->set_inset(0);
    Element* centring = ctx.create_element<Element>(overlay, 0u, "div", false);
    centring->set_display(5);
    centring->set_position(0);
    centring->set_inset(0);
    centring->set_align_items(2);
    centring->set_justify_content(2);
    Element* box = ctx.create_element<Element>(centring, 0u, "div", false);
    box->set_display(5);
    box->set_position(1);
    box->set_flex(1, 1);
    box->set_flex_basis(100, Unit::Percent);
    box->set_flex_direction(1);
    box->set_width(100, Unit::Percent);
    box->set_max_width(700);
    // The width is capped at 700 and the height follows the content, so longer text makes the box
    // taller.
    box->set_height_auto();
    box->set_margin_auto();
    box->set_border_width(theme_border_width);
    box->set_border_radius(theme_border_radius_large);
    box->set_border_theme_color(theme::WhiteA20);
    box->set_background_theme_color(theme::ModalOverlay, 255);
    prompt_state().elements.header = ctx.create_element<Label>(box, "", LabelStyle::Title);
    prompt_state().elements.header->set_margin(24);
    prompt_state().elements.content = ctx.create_element<Label>(box, "", LabelStyle::Normal);
    prompt_state().elements.content->set_margin(24);
    prompt_state().elements.content->set_margin_top(0);
    Element* row = ctx.create_element<Element>(box, 0u, "div", false);
    row->set_display(5);
    row->set_flex_direction(0);
    row->set_as_navigation_container(NavigationType::Horizontal);
    row->set_justify_content(3);
    row->set_align_items(2);
    row->set_padding(24);
    row->set_border_top_width(theme_border_width);
    row->set_border_top_theme_color(theme::BorderSoft);
    prompt_state().elements.button_row = row;
    prompt_state().elements.first = ctx.create_element<Button>(row, "", ButtonStyle::Success, 72);
    prompt_state().elements.first->set_min_width(185);
    // The three buttons keep these handlers for good. Opening a prompt changes only the stored
    // actions that the handlers look up, so callbacks do not pile up on a button.
    prompt_state().elements.first->add_pressed_callback(on_prompt_confirm);
    prompt_state().elements.middle = ctx.create_element<Button>(row, "", ButtonStyle::Tertiary, 72);
    prompt_state().elements.middle->set_min_width(185);
    prompt_state().elements.middle->add_pressed_callback(on_prompt_middle);
    // Hidden from the start, since only open_choice_prompt_3 uses it.
    prompt_state().elements.middle->set_display(0);
    prompt_state().elements.last = ctx.create_element<Button>(row, "", ButtonStyle::Danger, 72);
    prompt_state().elements.last->set_min_width(185);
    prompt_state().elements.last->add_pressed_callback(on_prompt_cancel);
    prompt_state().context.close();
    if (!previous.is_null()) previous.open();
}

// Shows a prompt with two buttons. The cancel action runs when the last button is pressed, when
// close_prompt is called, or when another prompt replaces this one unanswered. Either action may
// be empty.
void open_choice_prompt(const std::string& header, const std::string& content, const std::string& confirm_label,
                        const std::string& cancel_label, std::function<void()> confirm, std::function<void()> cancel,
                        ButtonStyle confirm_style, ButtonStyle cancel_style, PromptFocus focus) {
    // Capturing by reference and moving from the parameters works because open_prompt calls this
    // before it returns and does not keep it.
    open_prompt([&]() -> Element* {
        set_texts(header, content);
        // Visibility is set for the row and all three buttons, because the box still has the
        // layout of the last prompt, which may have hidden any of them.
        prompt_state().elements.button_row->set_display(5);
        prompt_state().elements.first->set_display(5);
        prompt_state().elements.last->set_display(5);
        prompt_state().elements.middle->set_display(0);
        prompt_state().middle_action = nullptr;
        prompt_state().elements.first->set_text(confirm_label);
        prompt_state().elements.last->set_text(cancel_label);
        prompt_state().confirm_action = std::move(confirm);
        prompt_state().cancel_action = std::move(cancel);
        prompt_state().elements.first->set_style(confirm_style);
        prompt_state().elements.last->set_style(cancel_style);
        return button_for(focus);
    });
}

// Opens the two-button prompt and then adds the middle button to it.
void open_choice_prompt_3(const std::string& header, const std::string& content, const std::string& confirm_label,
                          const std::string& middle_label, const std::string& cancel_label,
                          std::function<void()> confirm, std::function<void()> middle, std::function<void()> cancel,
                          ButtonStyle confirm_style, ButtonStyle middle_style, ButtonStyle cancel_style,
                          PromptFocus focus) {
    open_choice_prompt(header, content, confirm_label, cancel_label, std::move(confirm), std::move(cancel),
                       confirm_style, cancel_style, focus);
    // Has to follow open_choice_prompt, which hides the middle button and clears its action. The
    // locks are taken again because open_prompt released them on return.
    std::lock_guard ui_lock(ui_mutex());
    std::lock_guard lock(prompt_state().mutex);
    ContextId previous = try_close_current_context();
    prompt_state().context.open();
    prompt_state().elements.middle->set_display(5);
    prompt_state().elements.middle->set_text(middle_label);
    prompt_state().elements.middle->set_style(middle_style);
    prompt_state().middle_action = std::move(middle);
    prompt_state().context.close();
    if (!previous.is_null()) previous.open();
}

// Uses the last button alone, whose handler runs cancel_action, so the action is stored there. It
// therefore also runs when close_prompt ends the prompt or another one replaces it.
void open_info_prompt(const std::string& header, const std::string& content, const std::string& button_label,
                      std::function<void()> action, ButtonStyle style) {
    open_prompt([&]() -> Element* {
        set_texts(header, content);
        prompt_state().elements.button_row->set_display(5);
        prompt_state().elements.last->set_display(5);
        prompt_state().elements.first->set_display(0);
        prompt_state().elements.middle->set_display(0);
        prompt_state().middle_action = nullptr;
        prompt_state().elements.last->set_text(button_label);
        prompt_state().confirm_action = nullptr;
        prompt_state().cancel_action = std::move(action);
        prompt_state().elements.last->set_style(style);
        return prompt_state().elements.last;
    });
}

// Shows text without buttons or actions, so the user has nothing to press. It stays until code
// calls close_prompt or opens another prompt.
void open_notification(const std::string& header, const std::string& content) {
    open_prompt([&]() -> Element* {
        set_texts(header, content);
        // Hiding the row as well removes its top border and padding, which would otherwise remain
        // under the text.
        prompt_state().elements.button_row->set_display(0);
        prompt_state().elements.first->set_display(0);
        prompt_state().elements.middle->set_display(0);
        prompt_state().elements.last->set_display(0);
        prompt_state().middle_action = prompt_state().confirm_action = prompt_state().cancel_action = nullptr;
        return prompt_state().elements.first;
    });
}

// Ends the prompt as if it were cancelled: the cancel action runs first, then the box is hidden.
// Does nothing if no prompt is shown.
void close_prompt() {
    // Asked before the prompt lock: the UI mutex comes first in the lock order.
    if (!is_context_shown(prompt_state().context)) return;
    std::function<void()> cancel;
    {
        std::lock_guard lock(prompt_state().mutex);
        // Copied out so that the action is called without the prompt mutex, which it would need to
        // open or read a prompt.
        cancel = prompt_state().cancel_action;
    }
    if (cancel) cancel();
    hide_context(prompt_state().context);
}

// The handlers pass the stored action by reference without reading it; run_button reads it under
// the lock.
void on_prompt_confirm() { run_button(prompt_state().confirm_action); }
void on_prompt_middle() { run_button(prompt_state().middle_action); }
void on_prompt_cancel() { run_button(prompt_state().cancel_action); }

// Offers Restart as a middle button only if a restart callback is set. Cancel has no action of its
// own and just closes the prompt.
void open_quit_game_prompt() {
    const std::string header = "Are you sure you want to quit?";
    const std::string content = "Any progress since your last save will be lost.";
    if (has_restart_callback())
        open_choice_prompt_3(
            header, content, "Quit", "Restart", "Cancel", [] { tarnix::quit(); }, restart_now, nullptr,
            ButtonStyle::Danger, ButtonStyle::Warning, ButtonStyle::Tertiary, 1);
    else
        open_choice_prompt(
            header, content, "Quit", "Cancel", [] { tarnix::quit(); }, nullptr, ButtonStyle::Danger,
            ButtonStyle::Tertiary, 1);
}

// Does not check for a restart callback. Without one, restart_now does nothing and pressing
// Restart only closes the prompt.
void open_restart_game_prompt() {
    open_choice_prompt("Are you sure you want to restart?",
                       "The game closes and starts again. Any progress since your last save will be lost.", "Restart",
                       "Cancel", restart_now, nullptr, ButtonStyle::Warning, ButtonStyle::Tertiary, 1);
}

// Replaces the earlier callback. Passing an empty function takes the Restart button out of quit
// prompts opened afterwards.
void set_restart_callback(std::function<void()> callback) {
    std::lock_guard lock(restart_state().restart_mutex);
    restart_state().restart_callback = std::move(callback);
}

// The answer holds only for the moment of the call, as the lock is released on return. restart_now
// therefore tests the callback again itself.
bool has_restart_callback() {
    std::lock_guard lock(restart_state().restart_mutex);
    return bool(restart_state().restart_callback);
}

} // namespace tarnixui
