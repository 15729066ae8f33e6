#include <tarnixui/prompts.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/start.h>

#include <mutex>

namespace tarnixui {

namespace {

std::mutex g_prompt_mutex;
ContextId g_prompt_context = null_context;
PromptElements g_elements;
std::function<void()> g_confirm_action, g_middle_action, g_cancel_action;
// Counts open operations, so that a button whose action opened a new prompt
// leaves it shown.
std::uint64_t g_opened_count = 0;

std::mutex g_restart_mutex;
std::function<void()> g_restart_callback;

Button* button_for(PromptFocus focus) {
    switch (focus) {
    case 0: return g_elements.first;
    case 2: return g_elements.middle;
    default: return g_elements.last;
    }
}

// The frame every open operation shares: `fill` runs with the prompt context
// open and returns the element to focus.
void open_prompt(const std::function<Element*()>& fill) {
    std::function<void()> replaced;
    {
        // The UI mutex first, as in the draw hook that runs the buttons'
        // handlers: opening the prompt context takes it.
        std::lock_guard ui_lock(ui_mutex());
        std::lock_guard lock(g_prompt_mutex);
        ++g_opened_count;
        replaced = std::move(g_cancel_action);
        g_cancel_action = nullptr;
        ContextId previous = try_close_current_context();
        g_prompt_context.open();
        Element* focus = fill();
        g_prompt_context.close();
        if (!previous.is_null()) previous.open();
        g_prompt_context.set_autofocus_element(focus);
    }
    if (is_context_shown(g_prompt_context)) {
        if (replaced) replaced();
    } else {
        show_context(g_prompt_context);
    }
}

void set_texts(const std::string& header, const std::string& content) {
    g_elements.header->set_text(header);
    g_elements.content->set_text(content);
}

// A pressed button answers the prompt: its own action runs and the others are
// dropped, so that a prompt opened by the action does not cancel this one.
void run_button(std::function<void()>& slot) {
    std::function<void()> action;
    std::uint64_t before;
    {
        std::lock_guard lock(g_prompt_mutex);
        action = std::move(slot);
        g_confirm_action = g_middle_action = g_cancel_action = nullptr;
        before = g_opened_count;
    }
    if (action) action();
    bool reopened;
    {
        std::lock_guard lock(g_prompt_mutex);
        reopened = g_opened_count != before;
    }
    if (!reopened) hide_context(g_prompt_context);
}

} // namespace

void restart_now() {
    std::function<void()> callback;
    {
        std::lock_guard lock(g_restart_mutex);
        callback = g_restart_callback;
    }
    if (callback) callback();
}

ContextId get_prompt_context_id() { return g_prompt_context; }

PromptElements get_prompt_elements() {
    std::lock_guard lock(g_prompt_mutex);
    return g_elements;
}

void init_prompt_context() {
    std::lock_guard ui_lock(ui_mutex());
    std::lock_guard lock(g_prompt_mutex);
    g_prompt_context = create_context();
    ContextId previous = try_close_current_context();
    g_prompt_context.open();
    ContextId ctx = g_prompt_context;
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
    box->set_height_auto();
    box->set_margin_auto();
    box->set_border_width(theme_border_width);
    box->set_border_radius(theme_border_radius_large);
    box->set_border_theme_color(theme::WhiteA20);
    box->set_background_theme_color(theme::ModalOverlay, 255);
    g_elements.header = ctx.create_element<Label>(box, "", LabelStyle::Title);
    g_elements.header->set_margin(24);
    g_elements.content = ctx.create_element<Label>(box, "", LabelStyle::Normal);
    g_elements.content->set_margin(24);
    g_elements.content->set_margin_top(0);
    Element* row = ctx.create_element<Element>(box, 0u, "div", false);
    row->set_display(5);
    row->set_flex_direction(0);
    row->set_as_navigation_container(NavigationType::Horizontal);
    row->set_justify_content(3);
    row->set_align_items(2);
    row->set_padding(24);
    row->set_border_top_width(theme_border_width);
    row->set_border_top_theme_color(theme::BorderSoft);
    g_elements.button_row = row;
    g_elements.first = ctx.create_element<Button>(row, "", ButtonStyle::Success, 72);
    g_elements.first->set_min_width(185);
    g_elements.first->add_pressed_callback(on_prompt_confirm);
    g_elements.middle = ctx.create_element<Button>(row, "", ButtonStyle::Tertiary, 72);
    g_elements.middle->set_min_width(185);
    g_elements.middle->add_pressed_callback(on_prompt_middle);
    g_elements.middle->set_display(0);
    g_elements.last = ctx.create_element<Button>(row, "", ButtonStyle::Danger, 72);
    g_elements.last->set_min_width(185);
    g_elements.last->add_pressed_callback(on_prompt_cancel);
    g_prompt_context.close();
    if (!previous.is_null()) previous.open();
}

void open_choice_prompt(const std::string& header, const std::string& content, const std::string& confirm_label,
                        const std::string& cancel_label, std::function<void()> confirm,
                        std::function<void()> cancel, ButtonStyle confirm_style, ButtonStyle cancel_style,
                        PromptFocus focus) {
    open_prompt([&]() -> Element* {
        set_texts(header, content);
        g_elements.button_row->set_display(5);
        g_elements.first->set_display(5);
        g_elements.last->set_display(5);
        g_elements.middle->set_display(0);
        g_middle_action = nullptr;
        g_elements.first->set_text(confirm_label);
        g_elements.last->set_text(cancel_label);
        g_confirm_action = std::move(confirm);
        g_cancel_action = std::move(cancel);
        g_elements.first->set_style(confirm_style);
        g_elements.last->set_style(cancel_style);
        return button_for(focus);
    });
}

void open_choice_prompt_3(const std::string& header, const std::string& content, const std::string& confirm_label,
                          const std::string& middle_label, const std::string& cancel_label,
                          std::function<void()> confirm, std::function<void()> middle, std::function<void()> cancel,
                          ButtonStyle confirm_style, ButtonStyle middle_style, ButtonStyle cancel_style,
                          PromptFocus focus) {
    open_choice_prompt(header, content, confirm_label, cancel_label, std::move(confirm), std::move(cancel),
                       confirm_style, cancel_style, focus);
    std::lock_guard ui_lock(ui_mutex());
    std::lock_guard lock(g_prompt_mutex);
    ContextId previous = try_close_current_context();
    g_prompt_context.open();
    g_elements.middle->set_display(5);
    g_elements.middle->set_text(middle_label);
    g_elements.middle->set_style(middle_style);
    g_middle_action = std::move(middle);
    g_prompt_context.close();
    if (!previous.is_null()) previous.open();
}

void open_info_prompt(const std::string& header, const std::string& content, const std::string& button_label,
                      std::function<void()> action, ButtonStyle style) {
    open_prompt([&]() -> Element* {
        set_texts(header, content);
        g_elements.button_row->set_display(5);
        g_elements.last->set_display(5);
        g_elements.first->set_display(0);
        g_elements.middle->set_display(0);
        g_middle_action = nullptr;
        g_elements.last->set_text(button_label);
        g_confirm_action = nullptr;
        g_cancel_action = std::move(action);
        g_elements.last->set_style(style);
        return g_elements.last;
    });
}

void open_notification(const std::string& header, const std::string& content) {
    open_prompt([&]() -> Element* {
        set_texts(header, content);
        g_elements.button_row->set_display(0);
        g_elements.first->set_display(0);
        g_elements.middle->set_display(0);
        g_elements.last->set_display(0);
        g_middle_action = g_confirm_action = g_cancel_action = nullptr;
        return g_elements.first;
    });
}

void close_prompt() {
    // Asked before the prompt lock: the UI mutex comes first in the lock order.
    if (!is_context_shown(g_prompt_context)) return;
    std::function<void()> cancel;
    {
        std::lock_guard lock(g_prompt_mutex);
        cancel = g_cancel_action;
    }
    if (cancel) cancel();
    hide_context(g_prompt_context);
}

void on_prompt_confirm() { run_button(g_confirm_action); }
void on_prompt_middle() { run_button(g_middle_action); }
void on_prompt_cancel() { run_button(g_cancel_action); }

void open_quit_game_prompt() {
    const std::string header = "Are you sure you want to quit?";
    const std::string content = "Any progress since your last save will be lost.";
    if (has_restart_callback())
        open_choice_prompt_3(header, content, "Quit", "Restart", "Cancel", [] { tarnix::quit(); }, restart_now,
                             nullptr, ButtonStyle::Danger, ButtonStyle::Warning, ButtonStyle::Tertiary, 1);
    else
        open_choice_prompt(header, content, "Quit", "Cancel", [] { tarnix::quit(); }, nullptr, ButtonStyle::Danger,
                           ButtonStyle::Tertiary, 1);
}

void open_restart_game_prompt() {
    open_choice_prompt("Are you sure you want to restart?",
                       "The game closes and starts again. Any progress since your last save will be lost.", "Restart",
                       "Cancel", restart_now, nullptr, ButtonStyle::Warning, ButtonStyle::Tertiary, 1);
}

void set_restart_callback(std::function<void()> callback) {
    std::lock_guard lock(g_restart_mutex);
    g_restart_callback = std::move(callback);
}

bool has_restart_callback() {
    std::lock_guard lock(g_restart_mutex);
    return bool(g_restart_callback);
}

} // namespace tarnixui
