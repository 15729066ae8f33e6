#pragma once

// The program's process-wide objects (kvn_game in src/, and kvn_display_list,
// kvn_launcher, kvn_program and kvn_steam), with their lifetimes. Listed as they
// stand: the renderer's settings and the program's state are being given owners,
// and these variables are not yet marked (g_). Nothing is destroyed before the
// process ends, which it does with _Exit; function-local ones are made on first use.
//
// The game application (src/):
// - the seams to the rest of the program (services.cpp, input, renderer and ui:
//   atomic pointers, installed once at start-up, with the stand-ins no_input,
//   no_renderer and no_ui until then); the settings tabs (config_tabs.cpp,
//   installed, atomic, with default_registry() until then); the clock source
//   (clock.cpp, source, atomic, replaced by tests).
// - the modules' states, one struct each, reached through current<State>()
//   (module_state.h): the process's own, made on first use, or a test's fresh one
//   (FreshState) while the test runs:
//   - the settings the game reads (settings_state.h, SettingsState): written by
//     the UI thread, read by the game threads;
//   - the patches' state (patch_state.h, PatchState): game threads only, one at a
//     time;
//   - the aiming state (aim_state.h, AimState): the mouse watch, the game thread
//     and the renderer's threads, under its mutex;
//   - the natives' state (native_state.h, NativeState): game threads, the
//     display-list walker and the offset callback, under its mutex;
//   - the players (player_state.h, PlayerState): player one and the roll states,
//     touched only by the thread that reads the controllers; player two, atomic,
//     read by the natives on other game threads.
// - the HUD widening (patches.cpp, hud_widening), atomic, set by the UI.
// - the aiming log (aim.cpp, aim_log()), the guest printf buffer (guest_printf.cpp,
//   printf_state()) and the remembered music sequence (sound_options.cpp,
//   remembered_music_sequence): game threads.
// - the audio output (audio.cpp, output(): the SDL queue and the mixer over it),
//   fed by the SP Task Thread.
// - the crash handler's state (crash_handler.cpp, state()), made at start-up before
//   any other thread, read by the signal handlers.
// - the ROM check (rom_accept.cpp, kvn_accept_rom's acceptor): made by the first
//   check, on the thread that loads the ROM.
//
// The display-list hook (display_list/): the process's hook (hook.cpp,
// process_hook() under process_hook_mutex()), installed at start-up and called on
// the Gfx Thread; the interpolation tracker (game_natives.cpp,
// process_interp_tracker()), made at the first tag or hook call, after start-up has
// entered the working folder its log belongs in, and never destroyed.
//
// The launcher (launcher/launcher.cpp): the heading and the launcher it belongs to
// (title_element, title_owner) and the games offered (offered_games), UI thread only.
//
// The program (program/):
// - the prepared render device (prepared_device.cpp, prepared_device()), made while
//   the launcher shows and handed to the renderer when the game starts; under its
//   mutex.
// - the program's service objects (program_services.cpp, forever<T>()) and the mouse
//   capture callback (mouse_capture()), never destroyed since threads may still call
//   through them while the process ends.
// - the window (program_callbacks.cpp, window): atomic, set when it is made.
// - the restart request (restart.cpp, restart_requested and restart_done, atomic)
//   and the saved command line (saved_arguments()).
//
// The shortcut maker (steam/): the worker's state (worker.cpp,
// steam_worker_state_value, atomic), its result (steam_result under
// steam_result_mutex) and the services a test puts in (replaced_services under
// services_mutex); the artwork source a test puts in (artwork.cpp, replaced_source
// under source_mutex).
