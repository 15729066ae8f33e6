/*
 * Builds the tabbed settings modal once and gives other code access to it. init_modal() turns each
 * tab from get_config_tabs() into a modal tab and adds the header buttons; the functions that
 * open, switch or return the modal throw until it has run. While a tab's page is built, the shared
 * building_page_parent holds the wrapper of the raw Rml parent, which is how option pages and
 * get_page_parent() find their container. Opening, switching tabs and closing from a prompt swap
 * the current UI context for the modal's and restore it afterwards.
 */
#include <tarnixui/menus/config_modal.h>

#include <tarnixui/config/registry.h>
#include <tarnixui/menus/options_page.h>
#include <tarnixui/modals.h>
#include <tarnixui/prompts.h>
#include <tarnixui/ui_context.h>

#include <tarnix/runtime_state.h>
#include <tarnix/start.h>

#include <stdexcept>

#include "menu_state.h"

namespace tarnixui::config {

namespace {

tarnixui::detail::ConfigModalState& modal_state() { return tarnixui::detail::menu_state().config_modal; }

TabbedModal* require_modal() {
    if (modal_state().config_modal == nullptr) throw std::runtime_error("Config modal has not been initialized.");
    return modal_state().config_modal;
}

// Runs `fn` with the modal's context open, the caller's context closed
// meanwhile and opened again afterwards.
template <typename Fn>
void in_modal_context(TabbedModal* modal, Fn&& fn) {
    // Null when no context was open, and then there is nothing to reopen at the end.
    ContextId previous = try_close_current_context();
    modal->context.open();
    try {
        fn();
    } catch (...) {
        // An exception must leave the contexts as they were found, so both are restored before it
        // goes on to the caller.
        modal->context.close();
        if (!previous.is_null()) previous.open();
        throw;
    }
    modal->context.close();
    if (!previous.is_null()) previous.open();
}

void close_modal() {
    TabbedModal* modal = require_modal();
    // The prompt's actions run with the prompt's context open.
    in_modal_context(modal, [modal] { modal->close(); });
}

void open_unapplied_changes_prompt(const std::string& tab_id, const std::string& header, TabCloseContext context) {
    // The actions capture copies because they run on the user's answer, when the caller's strings
    // may be gone. Either choice settles the tab's changes first; only CloseModal then closes the
    // modal too.
    open_choice_prompt(
        header, "Would you like to apply or discard the changes?", "Apply", "Discard",
        [tab_id, context] {
            apply_tab_changes(tab_id);
            if (context == TabCloseContext::CloseModal) close_modal();
        },
        [tab_id, context] {
            discard_tab_changes(tab_id);
            if (context == TabCloseContext::CloseModal) close_modal();
        },
        ButtonStyle::Success, ButtonStyle::Danger, 1);
}

} // namespace

// Maps the raw element handed to a page builder back to its wrapper. Gives null outside a page
// build, or when parent is not the element being filled, so callers must test the result.
Element* get_page_parent(const Rml::Element* parent) {
    if (modal_state().building_page_parent == nullptr ||
        modal_state().building_page_parent->get_rml_element() != parent)
        return nullptr;
    return modal_state().building_page_parent;
}

void install_config_modal_ui() {
    set_options_page_builder([](const ContextId& context, Rml::Element* parent, tarnix::config::Config& config) {
        if (modal_state().building_page_parent == nullptr ||
            modal_state().building_page_parent->get_rml_element() != parent)
            return;
        ContextId page_context = context;
        page_context.create_element<ConfigPageOptionsMenu>(modal_state().building_page_parent, &config, true);
    });
    set_unapplied_changes_prompt(open_unapplied_changes_prompt);
}

void init_modal() {
    if (!are_configs_loaded()) {
        throw std::runtime_error("Configurations have not been loaded. Call tarnixui::config::finalize() first.");
    }
    if (modal_state().config_modal != nullptr) throw std::runtime_error("Config modal has already been initialized.");

    TabbedModal* modal = TabbedModal::create(ModalType::Default);
    // Stored before the tabs are added, so code that runs during the rest of this setup can
    // already reach the modal through require_modal().
    modal_state().config_modal = modal;
    ContextId context = modal->context;
    ContextId previous = try_close_current_context();
    context.open();
    for (const ConfigTab& tab : get_config_tabs()) {
        // Copied so that the tab's callback does not depend on the ConfigTab after this loop.
        PageBuilder builder = tab.create_page;
        modal->add_tab(
            tab.name, tab.id,
            [builder](ContextId page_context, Element* parent) {
                if (!builder) return;
                // The earlier value is put back on success and on failure, so a nested build
                // returns to its outer parent and no stale parent outlives a build.
                Element* outer = modal_state().building_page_parent;
                modal_state().building_page_parent = parent;
                try {
                    builder(page_context, parent->get_rml_element());
                } catch (...) {
                    modal_state().building_page_parent = outer;
                    throw;
                }
                modal_state().building_page_parent = outer;
            },
            tab.on_close, tab.on_closed);
    }
    modal->set_active_tab(0);

    Container* right = modal->header->right;
    auto* quit = context.create_element<IconButton>(right, std::string("icons/Quit.svg"), ButtonStyle::Basic, 56);
    quit->add_pressed_callback([] {
        if (tarnix::is_game_started())
            open_quit_game_prompt();
        else
            tarnix::quit();
    });
    // Checked once, here: a restart callback registered later adds no button.
    if (has_restart_callback()) {
        auto* reset = context.create_element<IconButton>(right, std::string("icons/Reset.svg"), ButtonStyle::Basic, 56);
        // Nothing is lost without a game: no question then.
        reset->add_pressed_callback([] {
            if (tarnix::is_game_started())
                open_restart_game_prompt();
            else
                restart_now();
        });
    }
    auto* close = context.create_element<IconButton>(right, std::string("icons/X.svg"), ButtonStyle::Basic, 56);
    close->add_pressed_callback([] { require_modal()->close(); });
    context.close();
    if (!previous.is_null()) previous.open();
}

ContextId get_modal_context_id() { return require_modal()->context; }
TabbedModal* get_modal() { return require_modal(); }

void open() {
    TabbedModal* modal = require_modal();
    in_modal_context(modal, [modal] { modal->open(); });
}

void set_tab(const std::string& id) {
    // Before init_modal() there are no tabs, so any ID is reported as unknown.
    if (modal_state().config_modal == nullptr) {
        throw std::runtime_error("No tab with ID '" + id + "' has been added to the config modal.");
    }
    in_modal_context(modal_state().config_modal, [&id] { modal_state().config_modal->set_active_tab_by_id(id); });
}

} // namespace tarnixui::config
