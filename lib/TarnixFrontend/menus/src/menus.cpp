#include <tarnixui/menus/menus.h>

#include <tarnixui/config/general_tab.h>
#include <tarnixui/config/registry.h>
#include <tarnixui/dropped_files.h>
#include <tarnixui/menus/assign_players_modal.h>
#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/launcher.h>
#include <tarnixui/menus/controls_page.h>
#include <tarnixui/menus/controls_tab.h>
#include <tarnixui/menus/mod_installer.h>
#include <tarnixui/menus/mod_menu.h>

#include <tarnix/mods.h>

#include <stdexcept>

namespace tarnixui {

void fill_menu_services(UiServices& services) {
    fill_launcher_services(services);
    services.init_config_modal = [] { config::init_modal(); };
    // The frame loop asks for these every frame, also before the modal and
    // the general tab exist: then there is no modal and both switches are off.
    services.get_config_modal_context_id = [] {
        try {
            return config::get_modal_context_id();
        } catch (const std::runtime_error&) {
            return null_context;
        }
    };
    services.open_config = [] { config::open(); };
    services.get_background_input_mode = [] {
        try {
            return config::get_background_input_mode();
        } catch (const std::runtime_error&) {
            return false;
        }
    };
    services.get_debug_mode = [] {
        try {
            return config::get_debug_mode();
        } catch (const std::runtime_error&) {
            return false;
        }
    };
    services.init_assign_players_modal = [] { init_assign_players_modal(); };
}

void install_menus() {
    config::install_config_modal_ui();
    config::install_mod_menu();
    config::set_controls_page_builder(build_controls_page);
    // The installer puts texture packs (".zid") in the mods folder beside the
    // mods; the scan opens them as mods too, so that the mod menu lists them
    // and a pack's own switch turns it on and off.
    tarnix::mods::register_container_type("zid", {});
    ModInstaller installer = make_mod_installer();
    installer.request_mod_list_refresh = [](bool rescan) { request_mod_list_refresh(rescan); };
    installer.select_config_tab = [](const std::string& tab_id) { config::set_tab(tab_id); };
    installer.open_config = [] { config::open(); };
    register_mod_installer(std::move(installer));
}

} // namespace tarnixui
