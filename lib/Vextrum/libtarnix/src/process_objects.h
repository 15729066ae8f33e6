#pragma once

// The runtime's process-wide objects (tarnix_core and tarnix), with their
// lifetimes. None is destroyed before the process ends (it ends with _Exit).
//
// tarnix_core:
// - the loaded functions (overlays.cpp, detail::g_loaded_functions): probed by
//   every indirect call of translated code, so kept out of the overlay state; filled
//   as overlays load and unload, on the running game thread.
// - the overlay state (overlays.cpp, state()): the section table, the loaded
//   sections, the ROM maps and the exports, made on first use; set up at start-up,
//   then changed only by the running game thread.
// - the runtime state (runtime_state_owner.h, RuntimeState, reached through
//   detail::runtime_state(): the process's own, made on first use, or a test's
//   fresh one, platform::FreshState<RuntimeState>, while the test runs): the game's
//   state, whether the game runs, save type and running game, atomic, any thread;
//   the main loop's end, released once by the quitting thread; the running game's
//   record, written before the game starts; the chosen game (start.cpp, chosen()):
//   the game and mode to start, under its mutex (the game-start mutex), between
//   the launcher and the Game Start Thread.
// - the exit flags (runtime_state.cpp, g_exit_flags): atomic, any thread, set once
//   and never cleared; constant-initialised, as the crash handler's signal
//   handler reads them. A test's fresh runtime state brings flags of its own.
// - the message box (error_report.cpp, g_message_box): set once at start-up,
//   before any other thread runs.
//
// tarnix:
// - the game registry (game_registry_state.h, GameRegistryState, reached through
//   detail::game_registry(): the process's own, made on first use, or a test's
//   fresh one while the test runs): the games, the stored ROMs that passed their
//   check, the ROM check and the config folder, under its mutex; filled on the
//   main thread at start-up, read after.
// - the save state (save.cpp, state()): the save buffer under save_mutex, its path
//   under path_mutex, and the save writer thread with its semaphores; the writer
//   starts with the game and runs until the process ends.
// - the damaged-file reports (damaged_files.cpp, g_reports under g_reports_mutex,
//   g_reports_waiting atomic): added by any thread that finds a damaged file,
//   taken by the UI.
// - the ROM image (rom.cpp, g_rom_image): set before the game starts, read by the
//   game threads.
// - the RSP's data memory and tables (rsp.cpp, rsp::dmem, rsp::reciprocals,
//   rsp::inverse_square_roots): named by translated microcode, so left unmarked;
//   the tables are filled once on the Gfx Thread before any task runs, DMEM is
//   used by the SP Task Thread's task. The microcode lookup (g_microcode_callback)
//   is set once at start-up.
// - the mod runtime (src/mods): the mod manager (mod_runtime.cpp, mod_manager(),
//   that is platform::current_kept<ModManager>()): the process's own is made on
//   first use and never destroyed, since game threads may call into it until the
//   process ends and a forked child has no writer thread to join; a test's fresh
//   one (platform::FreshState<ModManager>) joins its writer thread as it goes; its locks are listed in
//   mods/mod_manager.h, the mod mutex (mod_mutex()) the outermost. The hook slots
//   (mod_hooks.cpp, hook_slots()) and event callbacks (mod_events.cpp, events()),
//   filled while the mods load into the game and run by the game threads. The
//   mod heaps (mod_heap.cpp, g_heaps and g_ignored_frees under g_heap_mutex) and
//   the running game's placed heap (g_heap_offset, g_heap_ready), set as the game
//   starts. The decoder set-up (mod_runtime.cpp, g_decoder_setup), set once at
//   start-up.
//
// Per thread: the register contexts saved around mod hooks (mod_hooks.cpp,
// saved_contexts()), one all-zero context at the bottom.
