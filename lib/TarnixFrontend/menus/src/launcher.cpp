/*
 * Builds the launcher screen in a UI context of its own and keeps it updated. init_launcher
 * creates the context and the LauncherMenu, then lets the registered init callback fill it, or
 * init_default_launcher when there is none. update_launcher runs the update callback and then
 * shows at most one waiting notice. All of this shares the LauncherState inside the menu state,
 * where only the notice queue is locked. An init callback has to be registered before
 * init_launcher runs.
 */
#include <tarnixui/menus/launcher.h>

#include <tarnixui/basic_widgets.h>
#include <tarnixui/menus/game_mod_id.h>
#include <tarnixui/menus/game_mode_menu.h>
#include <tarnixui/prompts.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/game_registry.h>

#include <deque>
#include <mutex>
#include <utility>

#include "layout_values.h"

#include "menu_state.h"

namespace tarnixui {

namespace {

// Fetched anew at each call instead of being cached, so that a MenuState put in place by a test is
// the one used.
detail::LauncherState& launcher_state() { return detail::menu_state().launcher; }

// Over the launcher, and never over another prompt: the player reads them in turn.
void show_next_notice() {
    // The notice stays in the queue, and a later update_launcher tries again once the prompt is
    // gone.
    if (is_context_shown(get_prompt_context_id())) return;
    detail::LauncherNotice next;
    {
        // The lock covers only taking the notice out. The prompt is opened after its release, so
        // threads queuing notices don't wait for the UI, and a notice queued from within that call
        // can't deadlock on this non-recursive mutex.
        std::lock_guard lock(launcher_state().notice_mutex);
        if (launcher_state().notices.empty()) return;
        next = std::move(launcher_state().notices.front());
        launcher_state().notices.pop_front();
    }
    open_info_prompt(next.header, next.text, "OK", nullptr, ButtonStyle::Primary);
}

Element* plain_child(ContextId context, Element* parent) {
    return context.create_element<Element>(parent, 0u, std::string("div"), false);
}

} // namespace

LauncherMenu::LauncherMenu(ResourceId id, Element* parent, ContextId context)
    : Element(id, parent, 0u, "div", false), context(context) {
    // Makes this element the reference box for the absolutely positioned children below, whose
    // offsets and percentages are then measured against the launcher.
    set_position(position_relative);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    set_background_theme_color(theme::Background1);

    background_layer = plain_child(context, this);
    background_layer->set_position(position_absolute);
    background_layer->set_top(0);
    background_layer->set_left(0);
    background_layer->set_height(100, Unit::Percent);
    background_layer->set_width(100, Unit::Percent);

    title_container = plain_child(context, this);
    title_container->set_position(position_absolute);
    title_container->set_top(25, Unit::Percent);
    title_container->set_left(50, Unit::Percent);
    // Percentages in a translation refer to the element's own size, so this centres the title on
    // the point set above. In a launcher 1000 wide, a title 300 wide starts at 500 and moves back
    // 150, to span 350 to 650.
    title_container->set_translate_2D(-50, -50, Unit::Percent);
    title_container->set_width_auto();
    title_container->set_height_auto();
    Label* title = context.create_element<Label>(title_container, programconfig::get_program_name(), std::uint32_t(0));
    title->set_theme_color(theme::Primary);

    options_area = plain_child(context, this);
    options_area->set_position(position_absolute);
    // With all four edges pinned and no size set, the area follows the launcher's size less 24 on
    // each side.
    options_area->set_top(24);
    options_area->set_right(24);
    options_area->set_bottom(24);
    options_area->set_left(24);

    // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string&&.
    std::string version_text = "v";
    version_text += tarnix::get_project_version().to_string();
    version_label = context.create_element<Label>(this, version_text, LabelStyle::Normal);
    version_label->set_position(position_absolute);
    version_label->set_bottom(4);
    version_label->set_left(4);
}

LauncherMenu::~LauncherMenu() = default;

void LauncherMenu::remove_default_title() {
    // The pointer is cleared after the removal, so a repeated call ends here.
    if (title_container == nullptr) return;
    remove_child(title_container->get_resource_id(), true);
    title_container = nullptr;
}

// Replaces an options menu made earlier, so a pointer returned by a previous call must not be used
// afterwards. The new menu is created in the context that is current, which init_launcher has open
// while it runs the init callback.
GameOptionsMenu* LauncherMenu::init_game_options_menu(std::string game_id, std::string mod_game_id,
                                                      std::string display_name, std::span<const std::uint8_t> thumbnail,
                                                      GameOptionsMenuLayout layout) {
    if (game_options_menu != nullptr) {
        options_area->remove_child(game_options_menu->get_resource_id(), true);
        game_options_menu = nullptr;
    }
    // Copied first, because the parameter is moved into the new menu and its content can't be
    // relied on after that.
    const std::string mod_game = mod_game_id;
    game_options_menu = get_current_context().create_element<GameOptionsMenu>(
        options_area, std::move(game_id), std::move(mod_game_id), std::move(display_name), thumbnail, layout);
    update_game_mod_id(mod_game);
    return game_options_menu;
}

// The mode menu is created on first use and kept; later calls only give it another game.
// hide_game_mode_menu is the way back to the options.
void LauncherMenu::show_game_mode_menu(std::string game_id, std::string display_name,
                                       std::span<const std::uint8_t> thumbnail) {
    if (game_options_menu != nullptr) game_options_menu->hide();
    // The last child of the root, so that it covers the title, the options
    // and the version.
    if (game_mode_menu == nullptr) game_mode_menu = get_current_context().create_element<GameModeMenu>(this);
    game_mode_menu->set_game(game_id, display_name, thumbnail);
}

// Returns to the options menu. The mode menu is hidden and its images released, but the element
// stays for the next show_game_mode_menu. Either menu may be missing, and without a start option
// the focus is left as it is.
void LauncherMenu::hide_game_mode_menu() {
    if (game_mode_menu != nullptr) {
        game_mode_menu->hide();
        game_mode_menu->release_images();
    }
    if (game_options_menu == nullptr) return;
    game_options_menu->show();
    if (GameOption* start = game_options_menu->get_start_option()) start->focus();
}

// Read once, by init_launcher: registered later, it has no effect on a launcher already built. The
// update callback below is looked up at each update_launcher and may be left out.
void register_launcher_init_callback(LauncherCallback callback) {
    launcher_state().init_callback = std::move(callback);
}
void register_launcher_update_callback(LauncherCallback callback) {
    launcher_state().update_callback = std::move(callback);
}

void init_launcher() {
    launcher_state().launcher_context = create_context();
    launcher_state().launcher_context.open();
    // Stored before the callback runs, so get_launcher_menu already returns the menu from inside
    // it.
    launcher_state().launcher_menu = launcher_state().launcher_context.create_element<LauncherMenu>(
        launcher_state().launcher_context.get_root_element(), launcher_state().launcher_context);
    if (launcher_state().init_callback)
        launcher_state().init_callback(launcher_state().launcher_menu);
    else
        init_default_launcher(launcher_state().launcher_menu);
    launcher_state().launcher_context.close();
}

void update_launcher() {
    launcher_state().launcher_context.open();
    if (launcher_state().update_callback) launcher_state().update_callback(launcher_state().launcher_menu);
    launcher_state().launcher_context.close();
    // Comes after the launcher's context is closed, so the prompt isn't opened with that context
    // current. One call shows one notice at most: three queued notices need at least three
    // updates.
    show_next_notice();
}

// May be called from any thread. The notice only waits here, in order of arrival, until
// update_launcher takes it.
void queue_launcher_notice(std::string header, std::string text) {
    std::lock_guard lock(launcher_state().notice_mutex);
    launcher_state().notices.push_back({std::move(header), std::move(text)});
}

// Before init_launcher has run, this gives null_context and get_launcher_menu gives null.
ContextId get_launcher_context_id() { return launcher_state().launcher_context; }
LauncherMenu* get_launcher_menu() { return launcher_state().launcher_menu; }

void init_default_launcher(LauncherMenu* menu) {
    const std::vector<tarnix::GameDefinition> games = tarnix::get_registered_games();
    // With no game registered the launcher keeps its title and version but gets no options. With
    // several, only the first is offered.
    if (games.empty()) return;
    const tarnix::GameDefinition& game = games.front();
    GameOptionsMenu* options = menu->init_game_options_menu(game.game_id, game.mod_game_id, game.display_name,
                                                            game.thumbnail_image, GameOptionsMenuLayout::Center);
    update_game_mod_id(game.mod_game_id);
    options->add_default_options();
}

void fill_launcher_services(UiServices& services) {
    services.init_launcher = [] { init_launcher(); };
    services.get_launcher_context_id = [] { return get_launcher_context_id(); };
    services.update_launcher = [] { update_launcher(); };
}

} // namespace tarnixui
