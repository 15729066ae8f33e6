#pragma once

// Input mapping's process-wide objects, with their lifetimes. None is ever destroyed
// before the process ends (it ends with _Exit); the tables below are the one copy
// of the controllers, profiles and players that every thread reads.
//
// The input state (input_state.h, InputState), reached through detail::state():
// the process's own, made on first use, or a test's fresh one
// (platform::FreshState<InputState>) while the test runs. It holds:
// - the controller table (controllers): the opened controllers by instance id, the
//   connected list and the handles left to close. Written on the main thread
//   (hot-plug), read by the game thread's pad reads, the VI thread's rumble and
//   the UI thread; all under its mutex.
// - the known controllers (known): identities tied to profiles, appended on the
//   main thread and read on the UI thread; records never move, the index is under
//   its own mutex.
// - the profile table (profiles): the profiles, the custom lists, each player's
//   profile and the default mappings. Appended on the main and UI threads under its
//   mutex; bindings and player entries are atomic words, read by the game thread
//   without the lock.
// - the event pump's state (events): quit requested, the game-started hook, the
//   mouse capture callback, the dropped files and the controllers recorded in
//   single-player mode; main thread only.
// - the pad reader's state (pad): the keyboard, modifier and mouse snapshot of the
//   last poll, written and read by the game thread that polls; the clicks the main
//   thread latches for that poll, the second player's controller and the rumble
//   requests, atomic; the rumble levels, stepped by the VI thread.
// - the player tables (players): the current and the pending table and the flags
//   single-player, assignment active and close requested: written on the main and
//   UI threads, read by the game threads; every field is atomic.
// - the binding scan (scan): one atomic word, started on the UI thread and ended
//   on the main thread.
//
// Made during static initialisation, outside the input state:
// - the serial reader (controllers.cpp, g_serial_reader): SDL's unless a test
//   stands in for it; atomic.
// - the installed seams (services.cpp, g_installed_ui and g_installed_settings),
//   set once at start-up before the game or the event pump runs, with the stand-ins
//   g_no_ui and g_neutral_settings used until then; atomic pointers.
// - the game input names, descriptions and prompt glyphs (game_input.cpp):
//   constants, read by any thread.
//
// Per thread: the controllers a pad read gathers (pad.cpp, DeviceRead::controllers()),
// kept so that a read allocates nothing.
