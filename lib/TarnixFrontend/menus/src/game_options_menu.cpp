/*
 * Builds the column of buttons the launcher shows for one game: start it or load its ROM, open a
 * page of the config, or quit. GameOptionsMenu creates the GameOption children and gives them
 * callbacks, which a click runs while the option is enabled. The first option looks at rom_present
 * when it is clicked, so the button that loads the ROM becomes the start button once a file is
 * stored. Starting leads to the game mode chooser when there are game mode mods and straight into
 * the game otherwise.
 */
#include <tarnixui/menus/game_options_menu.h>

#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/game_mod_id.h>
#include <tarnixui/menus/launcher.h>
#include <tarnixui/menus/rom_selection.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/game_registry.h>
#include <tarnix/mods.h>
#include <tarnix/start.h>

#include <Rml/Property.h>

#include <utility>

#include "layout_values.h"

namespace tarnixui {

namespace {

constexpr std::uint32_t cursor_default = 0;
constexpr std::uint32_t option_pulse_period_ms = 750;

constexpr std::uint32_t game_option_events = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                             event_bit(EventType::Hover) | event_bit(EventType::Enable);

// Lines the label up with the side of the screen the menu sits on.
std::uint32_t justify_for(GameOptionsMenuLayout layout) {
    using J = Rml::Style::JustifyContent;
    switch (layout) {
    case GameOptionsMenuLayout::Left: return static_cast<std::uint32_t>(J::FlexStart);
    case GameOptionsMenuLayout::Center: return static_cast<std::uint32_t>(J::Center);
    case GameOptionsMenuLayout::Right: return static_cast<std::uint32_t>(J::FlexEnd);
    }
    // Reached just for a value outside the enum, which is treated as centred.
    return static_cast<std::uint32_t>(J::Center);
}

} // namespace

GameOption::GameOption(ResourceId id, Element* parent, const std::string& text, std::function<void()> callback,
                       GameOptionsMenuLayout layout)
    : Element(id, parent, game_option_events, "button", false), text(text), callback(std::move(callback)) {
    set_opacity(1);
    set_cursor(cursor_pointer);
    enable_focus();
    set_display(display_flex);
    set_position(position_relative);
    set_align_items(align_center);
    set_justify_content(justify_for(layout));
    set_height_auto();
    set_width(100, Unit::Percent);
    set_padding(16);
    set_border_radius(theme_border_radius_small);
    set_background_theme_color(theme::Transparent);
    set_theme_color(theme::TextDim);

    label = get_current_context().create_element<Label>(this, text, std::uint32_t(3));

    hover_style.set_background_theme_color(theme::Elevated);
    hover_style.set_theme_color(theme::TextActive);
    focus_style.set_background_theme_color(theme::Elevated);
    focus_style.set_theme_color(theme::TextActive);
    disabled_style.set_opacity(0.5f);
    disabled_style.set_background_theme_color(theme::Transparent);
    disabled_style.set_tab_index_none();
    disabled_style.set_cursor(cursor_default);
    hover_disabled_style.set_opacity(0.5f);
    hover_disabled_style.set_background_theme_color(theme::Transparent);
    add_style_with_name(&hover_style, "hover");
    add_style_with_name(&focus_style, "focus");
    add_style_with_name(&disabled_style, "disabled");
    // Applies while both names are on, which happens when an option is disabled under the pointer,
    // since the Enable case leaves the hover style set. It keeps such an option dimmed and without
    // the hover background.
    add_style(&hover_disabled_style, {"hover", "disabled"});
}

GameOption::~GameOption() = default;

void GameOption::set_callback(std::function<void()> new_callback) { callback = std::move(new_callback); }

// Keeps the stored text and the label the same, so change the text through this method and not on
// the label.
void GameOption::set_label_text(const std::string& new_text) {
    text = new_text;
    label->set_text(text);
}

void GameOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        // An option may have no callback, as the start option does for a moment while it is being
        // built; a click then does nothing.
        if (is_enabled() && callback) {
            // The callback may replace itself (set_callback) while it runs.
            std::function<void()> run = callback;
            run();
        }
        break;
    case EventType::Focus: {
        const bool gained = event.get<EventFocus>().active;
        set_style_enabled("focus", gained);
        // Only the gain has to start the pulse, because the Update case queues its own successor
        // while the focus style is on.
        if (gained) queue_update();
        break;
    }
    // A disabled option does not take on the hover style, but the pointer leaving still clears it,
    // as active is false then.
    case EventType::Hover: set_style_enabled("hover", event.get<EventHover>().active && is_enabled()); break;
    case EventType::Enable: {
        // Disabling takes away the focus as well as the click, and enabling brings back the
        // pointer cursor and automatic focus.
        const bool on = event.get<EventEnable>().active;
        set_style_enabled("disabled", !on);
        set_cursor(on ? cursor_pointer : cursor_default);
        set_focus(on ? focus_auto : focus_none);
        break;
    }
    case EventType::Update:
        // Once focus is lost this fails and no further update is queued, so the pulse ends by
        // itself.
        if (is_style_enabled("focus")) {
            focus_style.set_color(pulse_theme_color(option_pulse_period_ms));
            apply_styles();
            queue_update();
        }
        break;
    default: break;
    }
}

// The thumbnail is a span and its bytes are not copied here. They must outlive the menu, which
// hands them to the chooser when the game is started.
GameOptionsMenu::GameOptionsMenu(ResourceId id, Element* parent, std::string game_id, std::string mod_game_id,
                                 std::string display_name, std::span<const std::uint8_t> thumbnail,
                                 GameOptionsMenuLayout layout)
    : Element(id, parent, 0u, "div", false), game_id(std::move(game_id)), mod_game_id(std::move(mod_game_id)),
      display_name(std::move(display_name)), thumbnail(thumbnail), layout(layout) {
    // The parameter of the same name has been moved from by now, so the member has to be named
    // through this.
    rom_present = tarnix::is_rom_valid(this->game_id);
    set_position(position_absolute);
    set_display(display_flex);
    set_height_auto();
    set_width(50, Unit::Percent);
    set_flex_direction(direction_column);
    set_gap(8);
    set_align_items(align_center);
    set_as_navigation_container(NavigationType::Vertical);
    set_nav_wrapping(true);
    switch (layout) {
    case GameOptionsMenuLayout::Left:
        set_left(24);
        set_bottom(24);
        break;
    case GameOptionsMenuLayout::Center:
        // The left edge goes to the middle and is then moved back by half the menu's own width. In
        // a parent 1000 wide the menu is 500 wide, starts at 500 and shifts by 250, so it spans
        // 250 to 750.
        set_left(50, Unit::Percent);
        set_bottom(25, Unit::Percent);
        set_translate_2D(-50, 0, Unit::Percent);
        break;
    case GameOptionsMenuLayout::Right:
        set_right(24);
        set_bottom(24);
        break;
    }
}

GameOptionsMenu::~GameOptionsMenu() = default;

// Options stand in the order of these calls, since each becomes the next child of the column. They
// take over the menu's layout for their text.
GameOption* GameOptionsMenu::add_option(const std::string& text, std::function<void()> callback) {
    GameOption* option = get_current_context().create_element<GameOption>(this, text, std::move(callback), layout);
    options.push_back(option);
    return option;
}

GameOption* GameOptionsMenu::add_start_game_or_load_rom_option(const std::string& missing_label,
                                                               const std::string& present_label) {
    // Created without a callback, because the callback needs the pointer to the option that this
    // call returns.
    GameOption* option = add_option(rom_present ? present_label : missing_label, nullptr);
    option->set_as_primary_focus();
    get_current_context().set_autofocus_element(option);
    option->set_callback([this, option, present_label] {
        // Read at the time of the click, so one callback serves both states and need not be
        // replaced after a ROM has been loaded.
        if (rom_present) {
            start_game();
            return;
        }
        select_rom([this, option, present_label](bool stored) {
            // Without a stored file the label and the state stay as they are, and the next click
            // asks again.
            if (!stored) return;
            rom_present = true;
            ContextId launcher = get_launcher_context_id();
            // The result may arrive while the launcher's context is not open, and changing the
            // label needs it. It is closed again just when it was opened here, so a caller's open
            // context stays open.
            const bool opened = launcher.open_if_not_open();
            option->set_label_text(present_label);
            if (opened) launcher.close();
        });
    });
    start_option = option;
    return option;
}

void GameOptionsMenu::start_game() {
    // Must come before the chooser is shown, since the chooser looks up its mods by this id.
    update_game_mod_id(mod_game_id);
    if (tarnix::mods::count_game_mode_mods(mod_game_id, false) != 0) {
        if (LauncherMenu* launcher = get_launcher_menu())
            launcher->show_game_mode_menu(game_id, display_name, thumbnail);
        // The game is not started here in this case; the chooser does so once an entry has been
        // picked.
        return;
    }
    // The empty mode id starts the game without a mode mod, as the chooser's own entry for the
    // game does.
    tarnix::start_game(game_id, "");
    hide_all_contexts();
}

void GameOptionsMenu::select_rom(const std::function<void(bool)>& done) { select_rom_file(game_id, done); }

GameOption* GameOptionsMenu::add_config_tab_option(const std::string& label, const char* tab_id) {
    // The callback runs long after this call, so it keeps a copy of the tab name instead of the
    // caller's pointer.
    const std::string tab = tab_id;
    return add_option(label, [this, tab] {
        update_game_mod_id(mod_game_id);
        config::set_tab(tab);
        // Hiding comes before opening; the other way round it would hide the config page as well.
        hide_all_contexts();
        config::open();
    });
}

GameOption* GameOptionsMenu::add_setup_controls_option(const std::string& label) {
    return add_config_tab_option(label, "controls");
}
GameOption* GameOptionsMenu::add_settings_option(const std::string& label) {
    return add_config_tab_option(label, "general");
}
GameOption* GameOptionsMenu::add_mods_option(const std::string& label) { return add_config_tab_option(label, "mods"); }

GameOption* GameOptionsMenu::add_exit_option(const std::string& label) {
    return add_option(label, [] { tarnix::quit(); });
}

// The order of the calls is the order on screen. The first label of the start option is the one
// shown while no valid ROM is present.
void GameOptionsMenu::add_default_options() {
    add_start_game_or_load_rom_option("Load ROM", "Start Game");
    add_setup_controls_option("Controls");
    add_settings_option("Settings");
    add_mods_option("Mods");
    add_exit_option("Exit");
}

} // namespace tarnixui
