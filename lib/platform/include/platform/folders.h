#pragma once

// The folders the program finds its files in. Each returns an empty path
// when the system cannot tell.

#include <filesystem>

namespace platform {

// $HOME, else the home folder of the user's account.
std::filesystem::path home_folder();
// Per-user settings and data, by the XDG base-directory rules: the variable
// ($XDG_CONFIG_HOME, $XDG_DATA_HOME) when it holds an absolute path, else
// ~/.config and ~/.local/share. An empty or relative value is ignored.
std::filesystem::path config_home();
std::filesystem::path data_home();
// The running executable's file, as the system resolved it: the file itself
// even when the program was started through a link.
std::filesystem::path executable_path();
// The folder that holds the running executable.
std::filesystem::path executable_folder();
// The process's working folder.
std::filesystem::path working_folder();

} // namespace platform
