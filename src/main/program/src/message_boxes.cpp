/*
 * Shows a message box by starting the program's own file again and waiting for it to end. The
 * box's kind travels as a word on the command line and is turned back into SDL's flag in the new
 * process, whose exit status becomes the caller's answer.
 */
#include "message_boxes.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL.h>

#include "platform/folders.h"
#include "platform/process.h"

namespace kvn::program {

namespace {

const char* kind_name(std::uint32_t sdl_flags) {
    if (sdl_flags & SDL_MESSAGEBOX_WARNING) return "warning";
    if (sdl_flags & SDL_MESSAGEBOX_INFORMATION) return "information";
    return "error";
}

// Reverses kind_name; an unknown word gives an error box, as unknown flags do there.
std::uint32_t kind_flags(const char* name) {
    if (std::strcmp(name, "warning") == 0) return SDL_MESSAGEBOX_WARNING;
    if (std::strcmp(name, "information") == 0) return SDL_MESSAGEBOX_INFORMATION;
    return SDL_MESSAGEBOX_ERROR;
}

} // namespace

int show_box_in_own_process(std::uint32_t sdl_flags, const char* title, const char* text) {
    const std::filesystem::path self = platform::executable_path();
    if (self.empty()) return -1;
    int error = 0;
    const platform::ProcessId box =
        platform::start_process(self, {self.string(), message_box_argument, kind_name(sdl_flags), title, text}, error);
    if (box == 0) return -1;
    return platform::wait_for_process(box) == 0 ? 0 : -1;
}

void run_box_process(int argc, char** argv) {
    int shown = -1;
    // Five arguments: the program, the box argument, kind, title and text.
    if (argc == 5 && SDL_Init(SDL_INIT_VIDEO) == 0)
        shown = SDL_ShowSimpleMessageBox(kind_flags(argv[2]), argv[3], argv[4], nullptr);
    // Nothing else of the program was set up: no exit handlers to run.
    std::_Exit(shown == 0 ? 0 : 1);
}

} // namespace kvn::program
