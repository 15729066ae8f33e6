#pragma once

// The program: start-up, the runtime, and the end of the process.
//
// The entry point hands over its arguments and the games it registers (the
// game table with the translated code's section table, or a test game); the
// rest is the same for every program built on it.

#include <array>

#include "tarnix/game_definition.h"
#include "tarnix/overlays.h"

namespace kvn::program {

inline constexpr char program_title[] = "Korvane Tarnixed";
inline constexpr char program_id[] = "kvntarnix";
inline constexpr char program_version[] = "0.2.12";
inline constexpr char portable_file_text[] =
    "This file keeps Korvane Tarnixed's settings, saves and mods in this folder.\n"
    "Delete it to keep them in your user folder instead.\n";

// The first argument of the program started again to show one message box
// and end (message_boxes.h); such a process is no start of the program.
inline constexpr char message_box_argument[] = "--message-box";

struct ProgramGames {
    std::array<tarnix::GameDefinition, 2> games;
    tarnix::overlays::SectionTableRecord sections{nullptr, 0, 0};
    tarnix::overlays::SectionNumberRecord section_numbers{nullptr, 0};
};

// Main thread, once. Returns 1 when the program cannot start (a bad version,
// no assets folder); ends the process with status 1 when there is no display
// for the window (after the command line, whose help needs none); otherwise
// it never returns: the process ends with status 0 after the runtime, or
// through the exit watchdog.
int run(int argc, char** argv, const ProgramGames& games);

// Start-up's first step: stays in the working folder when it holds "assets",
// else moves to the program's own folder when that one does. False when
// neither has it.
bool enter_assets_folder();
// Writes "portable.txt" in the working folder on a fresh install: when it is
// not there and the per-user application folder does not exist yet.
void create_portable_file_if_fresh();
// The line printed when there is no display to open a window on; empty when
// there is one (or SDL was told to use another video driver).
const char* missing_display_message();

} // namespace kvn::program
