#pragma once

// What the end-to-end tests need from inside the fixture program: where the
// UI's elements are shown, and a controller they can press. The test appends
// commands to <folder>/commands, one a line; each answer is a file of
// <folder>, written whole (under another name, then renamed).
//
//   pad                  attaches a virtual game controller; answers "pad"
//   button <n> <0|1>     presses (1) or releases (0) its button n (SDL's
//                        controller button numbers)
//   axis <n> <value>     sets its axis n (SDL's controller axis numbers) to
//                        value (-32768 to 32767)
//   scan <name>          writes <name>: "1" while a binding scan waits for
//                        its input, else "0"
//   dump <name>          writes <name>: one line per element of a shown
//                        document that is displayed and has an id or text of
//                        its own: document index, left, top, width, height
//                        (window pixels), id and text, separated by tabs
//   set <name> <tab.setting=value>
//                        changes a setting as the command line's --set does,
//                        on the UI's lock, and saves its tab; writes <name>:
//                        "ok", or the problems, one a line
//   drop <path>          queues the events of a file dropped on the window;
//                        answers "drop"
//   pick <path>          the file picker chooses path from now on, as a
//                        player would in its window; answers "pick"
//   picker-fails <reason>
//                        the file picker cannot start from now on, for
//                        reason; answers "picker-fails"
//   fault-main           the next event the main thread's event loop takes
//                        faults there (a write through a null pointer);
//                        answers "fault-main"
//   fatal-ui             the next mouse move over a shown document makes a
//                        fatal report on the thread that draws the UI (a
//                        context closed that was never opened); answers
//                        "fatal-ui": "armed", or "no documents"

#include <filesystem>

// What "fault-main" runs on the main thread; outside the namespace, so that
// the crash report names it from the program's exported symbols.
void fixture_fault_on_the_main_thread();

namespace fixture_probe {

// Starts the thread that follows the commands file; it runs until the process ends.
void start(const std::filesystem::path& folder);

// Whether the arguments start the program only to show a box (the crash box,
// or a message box) and end: such a process is no start of the program, and
// never follows the probe's commands.
bool is_box_process(int argc, char** argv);

} // namespace fixture_probe
