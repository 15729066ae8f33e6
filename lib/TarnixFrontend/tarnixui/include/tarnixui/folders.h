#pragma once

// Where the program keeps its data and finds its assets.

#include <filesystem>

namespace tarnixui {

// The working folder when it holds "portable.txt" (an unreadable working
// folder counts as not portable), else the per-user data folder plus the
// program id; empty when the system cannot tell.
std::filesystem::path get_app_folder_path();
// assets base / "assets" / name; the base is searched once per process.
std::filesystem::path get_assets_path(const char* name);
// The search: the working folder, then the executable's folder and its parent.
std::filesystem::path find_assets_folder();

} // namespace tarnixui
