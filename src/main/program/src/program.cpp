// Start-up of the program, in one fixed order: the process (working folder,
// terminate handler, version, section table and crash handler, theme, audio,
// assets, fonts, application folder), then everything the game application
// contributes (games, ROM check, input defaults, settings tabs, command line,
// natives, restart, texture packs, game-started hook, launcher), then the
// watchdog and the runtime. The process ends with _Exit: no static
// destructor runs, so nothing is written at exit.

#include "kvn/program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <SDL.h>

#include "kvn/audio.h"
#include "kvn/cli.h"
#include "kvn/crash.h"
#include "kvn/natives.h"
#include "kvn/program_services.h"
#include "kvn/restart.h"
#include "kvn/rom_accept.h"
#include "kvn/settings.h"
#include "kvn/spanish_voices.h"
#include "display_list_services.h"
#include "message_boxes.h"
#include "program_callbacks.h"

#include "kvn/launcher.h"

#include "platform/folders.h"
#include "platform/log.h"

#include "prismo/user_configuration.h"

#include "tarnix/game_registry.h"
#include "tarnix/start.h"
#include "tarnix/version.h"

#include "tarnixinput/players.h"

#include "tarnixui/config/general_tab.h"
#include "tarnixui/config/registry.h"
#include "tarnixui/folders.h"
#include "tarnixui/menus/controls_tab.h"
#include "tarnixui/menus/graphics_tab.h"
#include "tarnixui/menus/menus.h"
#include "tarnixui/menus/mod_menu.h"
#include "tarnixui/menus/sound_tab.h"
#include "tarnixui/mod_ui_exports.h"
#include "tarnixui/theme.h"
#include "tarnixui/ui_runtime.h"

namespace kvn::program {

namespace {

bool is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

// Green and blue change places in the colours the game's look shares with
// the framework's default theme.
void adjust_theme() {
    std::vector<int> indices = {0, 1, 2, 3, 4, 6};
    for (int i = 16; i <= 23; ++i) indices.push_back(i);
    for (int i = 60; i <= 63; ++i) indices.push_back(i);
    for (int i = 65; i <= 72; ++i) indices.push_back(i);
    for (int index : indices) {
        tarnixui::Color c = *tarnixui::get_theme_color(index);
        std::swap(c.g, c.b);
        tarnixui::set_theme_color(index, c);
    }
}

void declare_settings_tabs() {
    tarnixui::config::GeneralTabOptions general_options;
    general_options.add_rumble_strength = true;
    config::add_general_options(tarnixui::config::create_general_tab(general_options, "General"));
    config::add_graphics_options(tarnixui::config::create_graphics_tab("Graphics"));
    tarnixui::config::create_controls_tab("Controls");
    tarnix::config::Config& sound = tarnixui::config::create_sound_tab("Sound");
    config::add_sound_options(sound);
    dub::add_spanish_voices_option(sound);
    tarnixui::config::create_mods_tab("Mods");
    config::add_enhancement_tabs();
}

void restart_from_crash() { restart::restart_if_requested(); }

// Every way out of run(): without static destructors, so nothing is written at exit.
[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void show_fatal_box(const char* text) {
    platform::log_error("%s", text);
    show_box_in_own_process(SDL_MESSAGEBOX_ERROR, program_title, text);
}

int error_box(const char* title, const char* text) {
    return show_box_in_own_process(SDL_MESSAGEBOX_ERROR, title, text);
}

} // namespace

const char* missing_display_message() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && *driver != '\0') return nullptr;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return nullptr;
    }
    return "No display to open the window on (DISPLAY is not set); to run without one, start it under a virtual "
           "X display: xvfb-run -a ./KvNTarnixed";
}

bool enter_assets_folder() {
    if (is_folder(std::filesystem::path("assets"))) return true;
    const std::filesystem::path own = platform::executable_folder();
    if (own.empty() || !is_folder(own / "assets")) return false;
    std::error_code ec;
    std::filesystem::current_path(own, ec);
    return !ec;
}

void create_portable_file_if_fresh() {
    std::error_code ec;
    if (std::filesystem::exists("portable.txt", ec)) return;
    const std::filesystem::path app_folder = tarnixui::get_app_folder_path();
    if (app_folder.empty() || std::filesystem::exists(app_folder, ec)) return;
    std::ofstream("portable.txt", std::ios::binary) << portable_file_text;
}

int run(int argc, char** argv, const ProgramGames& games) {
    // A crashed process of the program shows its box through another.
    if (argc == 3 && std::strcmp(argv[1], crash::box_argument) == 0) crash::run_box_process(argv[2]);
    // So does every other message box, for the same reason (message_boxes.h).
    if (argc >= 2 && std::strcmp(argv[1], message_box_argument) == 0) run_box_process(argc, argv);
    tarnixui::set_error_box_presenter(error_box);
    restart::set_arguments(argc, argv);

    // 1. The working folder.
    enter_assets_folder();

    // 2-4. Terminate handler, version, translated code and crash handler.
    std::set_terminate(crash::terminate_handler);
    tarnix::Version version;
    if (!tarnix::Version::from_string(program_version, version)) {
        platform::log_error("Invalid version string: %s", program_version);
        return 1;
    }
    tarnix::overlays::register_overlays(games.sections, games.section_numbers);
    crash::install(games.sections.code_sections, games.sections.num_code_sections);
    crash::set_restart_hook(restart_from_crash);

    // 5-6. The look and the names.
    adjust_theme();
    tarnixui::programconfig::set_program_name(program_title);
    tarnixui::programconfig::set_program_id(program_id);

    // 7. Sound, when there is a device.
    // Without a device it says "Continuing without sound." and the program goes on.
    // Without a display the program stops after the command line: no sound then,
    // so that the one line about the display is not buried under the audio's.
    const char* no_display = missing_display_message();
    if (no_display == nullptr) audio::start(44100);

    // 8-11. Assets, fonts and the application folder.
    if (!is_folder(tarnixui::get_assets_path(""))) {
        show_fatal_box("The assets folder wasn't found. Keep it next to KvNTarnixed.");
        return 1;
    }
    // The bundled family; the engine draws bold from a file of its own.
    tarnixui::register_primary_font("Inter-Regular.otf", "Inter");
    tarnixui::add_primary_font_file("Inter-Bold.otf");
    create_portable_file_if_fresh();
    tarnix::set_config_path(tarnixui::get_app_folder_path());

    // The seams between the libraries, before anything declares settings.
    install_tab_registry();
    install_services();
    register_ui_services();
    tarnixui::install_menus();

    // 12-15. Games, ROM acceptance and input defaults.
    for (const tarnix::GameDefinition& game : games.games) tarnix::register_game(game);
    tarnix::set_rom_accept_callback(kvn_accept_rom);
    tarnixinput::set_single_player_mode(true);
    config::set_default_bindings();

    // 16-17. Settings tabs; every settings file and the controls file.
    declare_settings_tabs();
    tarnixui::config::update_api_availability(
        Prismo::UserConfiguration::isGraphicsAPISupported(Prismo::UserConfiguration::GraphicsAPI::D3D12));
    tarnixui::config::finalize();
    config::bind_mouse_buttons_once();

    // 18. The command line: settings now, the rest for the runtime.
    const std::optional<std::vector<std::string>> parsed = cli::parse_command_line(argc, argv);
    // The help and the settings list: printed, nothing more to do.
    if (!parsed) end_process(0);
    const std::vector<std::string>& runtime_arguments = *parsed;
    // They need no window; everything after does.
    if (no_display != nullptr) {
        platform::log_error("%s", no_display);
        end_process(1);
    }

    // The render device needs no window: it is made while the runtime starts.
    prepare_render_device();

    // 19. What the game and the menus call back into.
    kvn_register_natives();
    tarnixui::register_mod_ui_exports();
    install_display_list_services();
    restart::install();
    config::apply_texture_packs();
    tarnixui::set_game_started_callback(config::disable_start_only_options);
    register_launcher();

    // 20. From here on the process ends at most a few seconds after a quit.
    restart::start_watchdog();

    // 21. The runtime, until the program quits.
    std::vector<char*> runtime_argv;
    for (const std::string& a : runtime_arguments) runtime_argv.push_back(const_cast<char*>(a.c_str()));
    runtime_argv.push_back(nullptr);
    tarnix::StartConfig start = make_start_config();
    start.argc = static_cast<int>(runtime_arguments.size());
    start.argv = runtime_argv.data();
    start.project_version = version;
    tarnix::start(start);

    // 22. The end, without static destructors.
    restart::restart_if_requested();
    end_process(0);
}

} // namespace kvn::program
