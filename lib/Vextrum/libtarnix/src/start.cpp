// Bring-up of the runtime on the main thread and the Game Start Thread.
//
// Order of start (teardown in reverse at the end of start()):
//   stored-ROM checks -> console OS callbacks -> window -> message-queue
//   control -> mod folders and mods -> RDRAM -> mod exports -> Game Start
//   Thread (console OS services, then the game once chosen) -> main loop.

#include "tarnix/start.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "game_start.h"
#include "runtime_state_owner.h"
#include "omnivale/message_queue.h"
#include "omnivale/runtime.h"
#include "omnivale/threads.h"
#include "omnivale/events.h"
#include "tarnix/error_report.h"
#include "tarnix/game_registry.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"
#include "tarnix/rom.h"
#include "tarnix/rsp.h"
#include "tarnix/runtime_state.h"
#include "tarnix/save.h"
#include "tarnix/ultra_entry_points.h"
#include "platform/log.h"
#include "platform/signal_stack.h"

namespace tarnix {

namespace {

constexpr std::uint32_t mod_load_address = 0x81000000u;
constexpr std::uint32_t boot_copy_rom_address = 0x10001000;
constexpr std::uint32_t boot_copy_size = 0x100000;

detail::ChosenGame& chosen() { return detail::runtime_state().chosen; }

void set_game_state(std::uint32_t value) {
    game_state_value().store(value);
    game_state_value().notify_all();
}

// Back to the launcher: the player may choose again.
// Back to the launcher, then the report: until the state is none again no
// frame of the UI is drawn (the VI waits for the game's first frame), so a
// prompt standing in for a box that cannot open would never show, and the
// report, which waits for the player, would wait for good.
bool return_to_launcher_with(const std::string& report) {
    set_game_state(game_state::none);
    tarnix::report_error(report);
    return false;
}

std::string mod_load_errors_text(const std::vector<mods::ModLoadFailure>& errors) {
    std::string text = "Error loading mods:\n\n";
    for (const mods::ModLoadFailure& e : errors) {
        std::optional<mods::ModDetails> details = mods::get_mod_details(e.mod_id);
        text += details ? details->display_name : e.mod_id;
        text += ": ";
        text += mods::mod_load_error_to_string(e.error);
        if (!e.details.empty()) {
            text += " (" + e.details + ")";
        }
        text += "\n";
    }
    return text;
}

void write_boot_values(std::uint8_t* rdram) {
    write_u32(rdram, guest_address(0x80000300), 1);          // television type: NTSC
    write_u32(rdram, guest_address(0x80000308), 0xB0000000); // cartridge ROM base
    write_u32(rdram, guest_address(0x80000318), 0x800000);   // memory size: 8 MiB
}

} // namespace

void start_game(const std::string& game_id, const std::string& game_mode) {
    std::lock_guard lock(chosen().mutex);
    chosen().game_mode = game_mode;
    chosen().game_id = game_id;
    set_game_state(game_state::chosen);
    std::lock_guard mod_lock(mods::mod_mutex());
    mods::mod_manager().set_latest_game_mode(game_mode);
}

void quit() {
    exit_flags().fetch_or(exit_flag_quit);
    std::uint32_t expected = game_state::none;
    game_state_value().compare_exchange_strong(expected, game_state::quitting);
    game_state_value().notify_all();
    std::lock_guard lock(chosen().mutex);
    chosen().game_id.reset();
}

std::string get_current_game() {
    std::lock_guard lock(chosen().mutex);
    if (!chosen().game_id) {
        throw std::runtime_error("No game has been chosen");
    }
    return *chosen().game_id;
}

std::string get_current_game_mode() {
    std::lock_guard lock(chosen().mutex);
    return chosen().game_mode;
}

bool run_game_start(std::uint8_t* rdram, RegisterContext* ctx) {
    std::uint32_t state;
    while ((state = game_state_value().load()) == game_state::none) {
        game_state_value().wait(game_state::none);
    }
    if (state != game_state::chosen) {
        return true;
    }
    std::string game_id;
    std::string game_mode;
    {
        std::lock_guard lock(chosen().mutex);
        // A quit that came after the choice cleared the id: it is a quit.
        if (!chosen().game_id || is_quitting()) {
            return true;
        }
        game_id = *chosen().game_id;
        game_mode = chosen().game_mode;
    }

    std::optional<GameDefinition> found = find_game(game_id);
    if (!found || !load_stored_rom(game_id)) {
        return return_to_launcher_with("Error opening stored ROM! Please restart this program.");
    }
    // A quit may come at any step of the start: the game must not go on
    // loading, let alone run, once the player has closed the program.
    if (is_quitting()) {
        return true;
    }
    GameDefinition& game = running_game_record();
    game = *found;
    const std::int32_t entry = static_cast<std::int32_t>(game.entrypoint_address);

    overlays::init_overlays();
    overlays::load_overlays(0x1000, entry, boot_copy_size);
    register_ultra_entry_points();
    read_rom_dma(rdram, entry, boot_copy_rom_address, boot_copy_size);
    overlays::load_patch_data(rdram, static_cast<std::int32_t>(0x80801000u));

    ctx->f_odd = odd_register_view(*ctx, false);
    ctx->float_mode = 0;
    write_boot_values(rdram);
    set_running_game(&game);

    if (game.on_init_callback != nullptr) {
        game.on_init_callback(rdram, ctx);
    }
    if (is_quitting()) {
        return true;
    }

    std::uint32_t mod_ram_used = 0;
    if (!game.mod_game_id.empty()) {
        std::vector<mods::ModLoadFailure> errors;
        {
            std::lock_guard lock(mods::mod_mutex());
            errors = mods::mod_manager().load_mods(game, game_mode, rdram, mod_load_address, mod_ram_used);
        }
        if (!errors.empty()) {
            set_running_game(nullptr);
            return return_to_launcher_with(mod_load_errors_text(errors));
        }
    }
    if (is_quitting()) {
        return true;
    }
    mods::init_mod_heap(rdram, mod_load_address + mod_ram_used);

    set_save_type(game.save_type);
    init_saving(rdram, game_id);

    if (is_quitting()) {
        return true;
    }
    set_game_running();
    try {
        game.entrypoint(rdram, ctx);
    } catch (const omnivale::thread_terminated&) {}
    return true;
}

void game_start_thread_func(std::uint8_t* rdram, omnivale::WindowHandle window) {
    platform::add_signal_stack();
    omnivale::set_native_thread_name("Game Start Thread");
    omnivale::preinit(rdram, window);
    RegisterContext ctx{};
    // Nothing may leave this thread: an error here would end the program
    // without its report, or while it is already quitting.
    try {
        while (!run_game_start(rdram, &ctx)) {}
    } catch (const std::exception& e) {
        if (!is_quitting()) {
            tarnix::report_error(e.what());
            exit_now(1);
        }
    }
}

void print_game_list() {
    // Each game by its own id, then each id that mods know a game by, once.
    std::vector<std::string> mod_game_ids;
    for (const GameDefinition& game : get_registered_games()) {
        std::fprintf(stderr, "\"%s\" (%s)%s\n", game.game_id.c_str(), game.display_name.c_str(),
                     is_rom_valid(game.game_id) ? "" : " (No ROM)");
        if (!game.mod_game_id.empty() &&
            std::find(mod_game_ids.begin(), mod_game_ids.end(), game.mod_game_id) == mod_game_ids.end())
            mod_game_ids.push_back(game.mod_game_id);
    }
    for (const std::string& id : mod_game_ids)
        std::fprintf(stderr, "\"%s\" (whichever of these has a ROM)\n", id.c_str());
}

void print_game_mode_list(const std::vector<mods::ModDetails>& list) {
    for (const mods::ModDetails& mod : list) {
        if (!mod.custom_gamemode) {
            continue;
        }
        bool enabled = mods::is_mod_enabled(mod.mod_id) || mods::is_mod_auto_enabled(mod.mod_id);
        std::fprintf(stderr, "\"%s\" (%s)%s\n", mod.mod_id.c_str(), mod.display_name.c_str(),
                     enabled ? "" : " (Disabled)");
    }
}

void handle_game_arguments(int argc, char** argv) {
    std::optional<std::string> game_arg;
    std::optional<std::string> mode_arg;
    bool mode_without_value = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--game") {
            if (i + 1 < argc) {
                game_arg = argv[++i];
            } else {
                std::fprintf(stderr, "No argument was specified for the game. Possible options are:\n");
                print_game_list();
            }
        } else if (arg == "--game-mode") {
            if (i + 1 < argc) {
                mode_arg = argv[++i];
            } else {
                mode_without_value = true;
            }
        }
    }
    if (!game_arg) {
        if (mode_without_value) {
            platform::log_error("No argument was specified for the game mode. The game must be specified first "
                                "to show the options.");
        }
        return;
    }

    std::optional<std::string> chosen_id;
    bool matched = false;
    for (const GameDefinition& game : get_registered_games()) {
        if (*game_arg == game.mod_game_id || *game_arg == game.game_id) {
            matched = true;
            if (is_rom_valid(game.game_id)) {
                chosen_id = game.game_id;
                break;
            }
        }
    }
    if (!chosen_id) {
        if (matched) {
            // The player asked for this game: the window says why it did not start.
            tarnix::report_error("Game \"" + *game_arg +
                                 "\" does not have a valid ROM. Please select a ROM on the launcher first.");
        }
        std::fprintf(stderr, "Game \"%s\" is not available. Possible options are:\n", game_arg->c_str());
        print_game_list();
        return;
    }
    if (!mode_arg && !mode_without_value) {
        start_game(*chosen_id, "");
        return;
    }

    std::vector<mods::ModDetails> list = mods::get_mod_details_for_game(*game_arg);
    if (!mode_arg) {
        std::fprintf(stderr, "No argument was specified for the game mode. Possible options are:\n");
        print_game_mode_list(list);
        return;
    }
    std::optional<std::string> chosen_mode;
    for (const mods::ModDetails& mod : list) {
        if (mod.mod_id == *mode_arg && mod.custom_gamemode) {
            if (mods::is_mod_enabled(mod.mod_id) || mods::is_mod_auto_enabled(mod.mod_id)) {
                chosen_mode = mod.mod_id;
            } else {
                platform::log_error("Game mode \"%s\" is disabled. Please enable it on the mods menu first.",
                                    mode_arg->c_str());
            }
            break;
        }
    }
    if (!chosen_mode) {
        std::fprintf(stderr, "Game mode \"%s\" is not available. Possible options are:\n", mode_arg->c_str());
        print_game_mode_list(list);
        return;
    }
    start_game(*chosen_id, *chosen_mode);
}

void start(const StartConfig& config) {
    set_project_version(config.project_version);
    check_all_stored_roms();

    set_rsp_microcode_callback(config.rsp.get_rsp_microcode);
    omnivale::rsp::Callbacks rsp{rsp_constants_init, run_rsp_microcode};
    omnivale::set_callbacks(rsp, config.renderer, config.audio, config.input, config.gfx, config.events,
                            config.error_handling, config.threads);

    void* gfx_data = config.gfx.init != nullptr ? config.gfx.init() : nullptr;
    omnivale::WindowHandle window{config.window_handle, config.window_thread_id};
    if (window.window == nullptr && window.thread_id == 0xFFFFFFFF && config.gfx.create_window != nullptr) {
        window = config.gfx.create_window(gfx_data);
    }

    omnivale::set_message_queue_control(config.requeue);

    mods::initialize_mod_paths();
    mods::scan_mods();

    Rdram rdram = Rdram::allocate();
    if (!rdram) {
        tarnix::report_error("Failed to allocate memory!");
        return;
    }
    if (config.memory.rdram_reserved != nullptr) {
        config.memory.rdram_reserved(rdram.base());
    }

    mods::register_heap_exports();
    mods::register_mod_api_exports();
    mods::register_hook_return_exports();

    std::thread game_start_thread(game_start_thread_func, rdram.base(), window);

    handle_game_arguments(config.argc, config.argv);

    while (!is_quitting()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (config.gfx.update != nullptr) {
            config.gfx.update(gfx_data);
        }
    }
    signal_main_loop_end();

    game_start_thread.join();
    omnivale::join_event_threads();
    omnivale::join_thread_cleaner();
    join_save_writer();
    // Mods-list changes of the last second are still waiting for their quiet period.
    mods::flush_mods_config();
    // The Game Start Thread ends when the boot routine returns, but the game's
    // threads and the timer thread go on using RDRAM until the process ends.
    if (get_running_game() != nullptr) {
        rdram.leave_mapped();
    } else {
        rdram.release();
    }
}

} // namespace tarnix
