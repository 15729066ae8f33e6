#pragma once

// Input mapping's process-wide objects, with their lifetimes. None is ever destroyed
// before the process ends (it ends with _Exit); the tables below are the one copy
// of the controllers, profiles and players that every thread reads.
//
// Made on first use (function-local):
// - the controller table (controllers.cpp, controller_table()): the opened
//   controllers by instance id, the connected list and the handles left to close.
//   Written on the main thread (hot-plug), read by the game thread's pad reads,
//   the VI thread's rumble and the UI thread; all under its mutex.
// - the known controllers (controllers.cpp, known()): identities tied to profiles,
//   appended on the main thread and read on the UI thread; records never move, the
//   index is under its own mutex.
// - the profile table (profiles.cpp, table()): the profiles, the custom lists, each
//   player's profile and the default mappings. Appended on the main and UI threads
//   under its mutex; bindings and player entries are atomic words, read by the game
//   thread without the lock.
//
// Made during static initialisation:
// - the serial reader (controllers.cpp, g_serial_reader): SDL's unless a test
//   stands in for it; atomic.
// - the event pump's state (events.cpp, g_quit_requested, g_game_started_hook_done,
//   g_mouse_capture_callback, g_dropped_files, g_recorded_controllers): main
//   thread only.
// - the pad reader's state (pad.cpp): the keyboard, modifier and mouse snapshot of
//   the last poll (g_keyboard_state, g_keyboard_length, g_modifier_state,
//   g_mouse_buttons), written and read by the game thread that polls; the clicks
//   the main thread latches for that poll (g_latched_clicks), the second player's
//   controller (g_second_player) and the rumble requests (g_rumble_on), atomic; the
//   rumble levels (g_rumble_level), stepped by the VI thread.
// - the player tables (players.cpp, g_current_table and g_pending_table) and the
//   flags g_single_player, g_assignment_active and g_close_requested: written on
//   the main and UI threads, read by the game threads; every field is atomic.
// - the binding scan (scan.cpp, g_state): one atomic word, started on the UI
//   thread and ended on the main thread.
// - the installed seams (services.cpp, g_installed_ui and g_installed_settings),
//   set once at start-up before the game or the event pump runs, with the stand-ins
//   g_no_ui and g_neutral_settings used until then; atomic pointers.
// - the game input names, descriptions and prompt glyphs (game_input.cpp):
//   constants, read by any thread.
//
// Per thread: the controllers a pad read gathers (pad.cpp, DeviceRead::controllers()),
// kept so that a read allocates nothing.
