#include "message_boxes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/folders.h"

extern char** environ;

namespace kvn::program {

namespace {

const char* kind_name(std::uint32_t sdl_flags) {
    if (sdl_flags & SDL_MESSAGEBOX_WARNING) return "warning";
    if (sdl_flags & SDL_MESSAGEBOX_INFORMATION) return "information";
    return "error";
}

std::uint32_t kind_flags(const char* name) {
    if (std::strcmp(name, "warning") == 0) return SDL_MESSAGEBOX_WARNING;
    if (std::strcmp(name, "information") == 0) return SDL_MESSAGEBOX_INFORMATION;
    return SDL_MESSAGEBOX_ERROR;
}

} // namespace

int show_box_in_own_process(std::uint32_t sdl_flags, const char* title, const char* text) {
    const std::string self = platform::executable_path().string();
    if (self.empty()) return -1;
    std::string kind = kind_name(sdl_flags), title_copy = title, text_copy = text;
    std::string self_copy = self, argument = message_box_argument;
    char* argv[] = {self_copy.data(), argument.data(), kind.data(), title_copy.data(), text_copy.data(), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    // Nothing of this process but the standard streams reaches the box's.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int e = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

void run_box_process(int argc, char** argv) {
    int shown = -1;
    if (argc == 5 && SDL_Init(SDL_INIT_VIDEO) == 0)
        shown = SDL_ShowSimpleMessageBox(kind_flags(argv[2]), argv[3], argv[4], nullptr);
    // Nothing else of the program was set up: no exit handlers to run.
    _exit(shown == 0 ? 0 : 1);
}

} // namespace kvn::program
