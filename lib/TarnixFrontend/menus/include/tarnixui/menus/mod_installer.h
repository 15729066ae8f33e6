#pragma once

// The installer of mods and texture packs dropped on the window (or picked with
// the mod menu's install button). Installing has two phases and touches nothing
// already installed before the second:
//
//  1. prepare: every accepted item is written next to its final place in the
//     mods folder under its final name plus ".new", and recorded;
//  2. finish (each staged file takes its final name; a file it replaces waits
//     under its name plus ".old" until the swap has succeeded) or cancel (every
//     staged file is deleted).
//
// Nothing here throws for file-system trouble: every failure is one message.
// All three run on the caller's thread with blocking I/O and hold no lock of
// their own; the known-issue lookups take the mod mutex.
//
// Archive entry names come from outside. Before an entry becomes a path in the
// mods folder its name must be valid UTF-8, at most 1023 bytes, relative, free
// of backslashes and ".." components, and must stay inside the mods folder once
// links are resolved; other entries are skipped with a message (which, like any
// message of a prepare, makes the drop handler cancel the whole drop).

#include <tarnixui/dropped_files.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnixui {

// What the entries of dropped archives may expand to while they are staged: a
// small zip can inflate to many gigabytes and fill the disk. `entry_bytes`
// bounds each extracted entry, `total_bytes` all entries staged by one drop; an
// entry past either is refused like any failed extraction ("Failed to install
// <archive> to mod directory.") and its staged file deleted. Dropped ".nrm" and
// ".zid" files are copied as they are and do not count.
struct ExtractionLimits {
    std::uint64_t entry_bytes;
    std::uint64_t total_bytes;
};
// Far above the largest texture pack of the game.
inline constexpr ExtractionLimits default_extraction_limits{std::uint64_t{4} << 30, std::uint64_t{8} << 30};

// Empties both lists of the installation, then stages every dropped path.
void prepare_mod_installation(const std::list<std::filesystem::path>& paths, ModInstallation& installation);
void prepare_mod_installation(const std::list<std::filesystem::path>& paths, ModInstallation& installation,
                              const ExtractionLimits& limits);
// Puts every staged file of the installation in place; one message per file
// that could not be.
void finish_mod_installation(const ModInstallation& installation, std::vector<std::string>& messages);
// Deletes every staged file of the installation; adds no message.
void cancel_mod_installation(const ModInstallation& installation, std::vector<std::string>& messages);

// The installer with the mod system's calls, for register_mod_installer.
ModInstaller make_mod_installer();

// True when the extension is exactly the native library ending of this
// system (tarnix::mods::native_library_suffix: ".so" here, ".dll" on Windows).
bool is_dll_path(const std::filesystem::path& path);

// The zip reader's sink: writes the bytes at `offset` from the stream's start.
// Returns `count`, or 0 when the stream failed (which stops the extraction).
std::size_t write_zip_entry_to_stream(std::ostream& stream, std::uint64_t offset, const void* bytes, std::size_t count);

enum class EntryNameCheck : std::uint8_t {
    Ok,
    TooLong,         // longer than the 1023 bytes an entry name may have
    NotUtf8,         // not valid UTF-8
    Absolute,        // starts with a slash or a drive letter
    Backslash,       // holds a backslash (a separator elsewhere)
    ParentComponent, // has a ".." component
    OutsideFolder,   // leaves the folder once links are resolved
};

inline constexpr std::size_t max_entry_name_bytes = 1023;

bool is_valid_utf8(std::string_view text);
// Whether the raw entry name may become `folder` joined with it.
EntryNameCheck check_entry_name(const std::filesystem::path& folder, std::string_view name);

} // namespace tarnixui
