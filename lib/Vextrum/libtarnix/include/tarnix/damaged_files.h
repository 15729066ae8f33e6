#pragma once

// Files the program reads back (settings tabs, controls, the mods list, mods'
// settings) that exist but cannot be used. Such a file is moved aside under
// its own name plus ".damaged" before anything is written in its place, so
// that neither the next save nor the backup rotation destroys it, and the
// player is told once which file it was and where its copy is: at once on
// standard error, and by the UI, which takes the reports when it can show
// them.

#include <filesystem>
#include <string>
#include <vector>

namespace tarnix {

struct DamagedFile {
    std::filesystem::path path;    // the file that could not be read
    std::filesystem::path kept_as; // its copy; empty when it could not be moved
    bool from_backup = false;      // the contents were taken from its backup instead
};

// "<P>.damaged", or "<P>.damaged-2", "-3", ... when an earlier copy holds
// that name: an older damaged copy is never replaced.
std::filesystem::path free_damaged_file_path(const std::filesystem::path& path);

// Moves the file at `path` to a free damaged-file name; the new name, or an
// empty path when the move failed (the file is then left where it is).
std::filesystem::path keep_damaged_file(const std::filesystem::path& path);

// Any thread: writes the report's line to standard error and keeps it for
// take_damaged_file_reports.
void report_damaged_file(const DamagedFile& report);
// The line written for a report.
std::string damaged_file_message(const DamagedFile& report);

// Any thread: the reports since the last call, oldest first.
std::vector<DamagedFile> take_damaged_file_reports();
bool has_damaged_file_reports();

} // namespace tarnix
