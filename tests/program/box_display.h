#pragma once

// An X server of the test's own, on which SDL's own message box can open. The
// box draws with the server's core fonts and asks for a medium, upright,
// normal-width 12-point one; the shared test display has only the built-in
// fixed font, which is semi-condensed, so no box opens there. This server's
// font path starts with a folder that names a TrueType font of the system
// under such a pattern.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace program_test {

class BoxDisplay {
public:
    static constexpr char font_file[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

    explicit BoxDisplay(const std::filesystem::path& folder) {
        namespace fs = std::filesystem;
        const fs::path fonts = folder / "fonts";
        fs::create_directories(fonts);
        std::error_code ec;
        fs::create_symlink(font_file, fonts / "DejaVuSans.ttf", ec);
        // Under both encodings: the box's font set wants the locale's (Latin-1 in
        // the C locale).
        std::ofstream(fonts / "fonts.dir") << "2\n"
                                              "DejaVuSans.ttf -misc-dejavu sans-medium-r-normal--0-0-0-0-p-0-iso10646-1\n"
                                              "DejaVuSans.ttf -misc-dejavu sans-medium-r-normal--0-0-0-0-p-0-iso8859-1\n";

        // The server picks a free display and writes its number to the pipe.
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]), font_path = fonts.string() + ",built-ins";
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                      "-noreset", "-fp", font_path};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string log = (folder / "xvfb.txt").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        for (pollfd p{fds[0], POLLIN, 0}; pid_ > 0 && poll(&p, 1, 30000) == 1;) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~BoxDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    BoxDisplay(const BoxDisplay&) = delete;
    BoxDisplay& operator=(const BoxDisplay&) = delete;

    // ":N"; empty when the server did not start.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace program_test
