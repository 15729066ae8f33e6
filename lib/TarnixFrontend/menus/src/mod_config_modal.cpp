// The mod configuration modal: the selected mod's own settings on an options
// page over the settings modal, saved when the modal closes, and the mod's
// switch for its texture pack handed to the renderer.
//
// Game threads read a mod's settings (under the mod manager's storage lock),
// so the page edits a copy owned by the UI thread and every change goes on to
// the mod's settings through with_mod_config, which holds that lock.

#include "mod_menu_internal.h"
#include "mod_texture_packs.h"

#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/options_page.h>
#include <tarnixui/renderer_glue.h>
#include <tarnixui/ui_context.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "menu_state.h"

namespace tarnixui {

namespace {

detail::ModConfigModalState& mod_config_state() { return detail::menu_state().mod_config_modal; }

// Run when the modal closes, however it is closed.
void apply_mod_config(const std::string& mod_id) {
    std::vector<std::pair<tarnix::config::ConfigOption, tarnix::config::ConfigValue>> options;
    tarnix::mods::with_mod_config(mod_id, [&options](tarnix::config::Config& config) {
        config.save();
        for (const tarnix::config::ConfigOption& option : config.get_config_schema().options)
            options.emplace_back(option, config.get_option_value(option.id));
    });

    ContextId previous = try_close_current_context();
    try {
        ContextId settings = config::get_modal_context_id();
        settings.open();
        if (ModMenu* menu = current_mod_menu_locked()) menu->get_details_panel()->get_configure_button()->focus();
        settings.close();
    } catch (const std::runtime_error&) {
        // No settings modal: nothing to give the focus back to.
    }
    if (!previous.is_null()) previous.open();

    for (const auto& [option, value] : options) {
        if (apply_mod_texture_pack_switch(mod_id, option, value, true)) break;
    }
}

} // namespace

Modal* get_mod_config_modal() { return mod_config_state().mod_config_modal; }

void create_mod_config_modal() {
    if (mod_config_state().mod_config_modal == nullptr)
        mod_config_state().mod_config_modal = Modal::create(ModalType::Default);
}

void ModMenu::mod_configure_requested() {
    if (selected_index < 0 || std::size_t(selected_index) >= mod_details.size() ||
        mod_config_state().mod_config_modal == nullptr)
        return;
    const tarnix::mods::ModDetails mod = mod_details[std::size_t(selected_index)];
    const std::string mod_id = mod.mod_id;
    Modal* modal = mod_config_state().mod_config_modal;

    ContextId settings = try_close_current_context();
    ContextId context = modal->context;
    context.open();
    modal->set_on_close_callback([mod_id] { apply_mod_config(mod_id); });

    Container* bar = modal->header->left;
    bar->set_padding(16);
    bar->set_padding_left(20);
    bar->set_gap(24);
    bar->set_flex_with_unit(1, 1, 100, Unit::Percent);
    bar->clear_children();
    auto* back = context.create_element<Button>(bar, std::string("Back"), ButtonStyle::Secondary, 48);
    back->add_pressed_callback([modal] { modal->close(); });
    context.create_element<Label>(bar, mod.display_name, std::uint32_t(2));
    // The first back press goes to "Back", the second closes.
    modal->set_menu_action(
        MenuAction::Back,
        [modal, back] {
            if (modal->context.get_focused_element() == back)
                modal->close();
            else
                back->focus();
        },
        "");

    modal->body->clear_children();
    std::unique_ptr<tarnix::config::Config> copy;
    tarnix::mods::with_mod_config(
        mod_id, [&copy](tarnix::config::Config& config) { copy = std::make_unique<tarnix::config::Config>(config); });
    if (copy) {
        // The copy's own callbacks are the mod's: they run on the real settings.
        copy->change_callbacks.clear();
        for (const tarnix::config::ConfigOption& option : copy->get_config_schema().options) {
            const std::string option_id = option.id;
            copy->add_option_change_callback(option_id, [mod_id, option_id](tarnix::config::ConfigValue value,
                                                                            tarnix::config::ConfigValue,
                                                                            tarnix::config::OptionChangeContext why) {
                if (why == tarnix::config::OptionChangeContext::Load) return;
                tarnix::mods::with_mod_config(
                    mod_id, [&](tarnix::config::Config& config) { config.set_option_value(option_id, value); });
            });
        }
        context.create_element<ConfigPageOptionsMenu>(modal->body, copy.get(), false);
    }
    mod_config_state().shown_config = std::move(copy);

    modal->open();
    back->focus();
    context.close();
    if (!settings.is_null()) settings.open();
}

bool ModMenu::apply_texture_pack_option(const tarnix::config::ConfigOption& option,
                                        const tarnix::config::ConfigValue& value) {
    const bool selected = selected_index >= 0 && std::size_t(selected_index) < mod_details.size();
    return apply_mod_texture_pack_switch(selected ? mod_details[std::size_t(selected_index)].mod_id : std::string(),
                                         option, value, true);
}

} // namespace tarnixui
