#pragma once

// The message and question dialogs: one shared prompt context, filled and
// shown by the open operations. Any thread may open a prompt; actions run on
// the thread that pressed, replaced or closed it, with no prompt lock held.

#include <tarnixui/basic_widgets.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tarnixui {

// Which button takes the focus: 0 the first, 1 the last, 2 the middle.
using PromptFocus = std::uint8_t;

void init_prompt_context();
ContextId get_prompt_context_id();

void open_choice_prompt(const std::string& header, const std::string& content, const std::string& confirm_label,
                        const std::string& cancel_label, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, ButtonStyle confirm_style = ButtonStyle::Success,
                        ButtonStyle cancel_style = ButtonStyle::Danger, PromptFocus focus = 1);
void open_choice_prompt_3(const std::string& header, const std::string& content, const std::string& confirm_label,
                          const std::string& middle_label, const std::string& cancel_label,
                          std::function<void()> confirm_action, std::function<void()> middle_action,
                          std::function<void()> cancel_action, ButtonStyle confirm_style, ButtonStyle middle_style,
                          ButtonStyle cancel_style, PromptFocus focus = 1);
void open_info_prompt(const std::string& header, const std::string& content, const std::string& button_label,
                      std::function<void()> action, ButtonStyle style = ButtonStyle::Primary);
void open_notification(const std::string& header, const std::string& content);
// Closes a shown prompt as if cancelled.
void close_prompt();

void open_quit_game_prompt();
void open_restart_game_prompt();
void set_restart_callback(std::function<void()> callback);
bool has_restart_callback();
// Calls the restart callback without asking; nothing when none is installed.
void restart_now();

// The buttons' handlers.
void on_prompt_confirm();
void on_prompt_middle();
void on_prompt_cancel();

// For tests and the widget page: the prompt's elements.
struct PromptElements {
    Label* header = nullptr;
    Label* content = nullptr;
    Element* button_row = nullptr;
    Button* first = nullptr;
    Button* middle = nullptr;
    Button* last = nullptr;
};
PromptElements get_prompt_elements();

} // namespace tarnixui
