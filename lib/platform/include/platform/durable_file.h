#pragma once

// The file operations behind the runtime's safe-write rule: new contents are
// synced, the old file is kept as a backup, and a rename puts the new file in
// place, so that the file is always either the old or the new contents.

#include <cstdint>
#include <filesystem>
#include <span>

namespace platform {

struct WriteOptions {
    // Flush the contents to the disk before returning, so that a rename of
    // the file afterwards never leaves an empty or partial file after a crash.
    bool sync = false;
};

// Writes `bytes` to `path`, created (0644) or truncated. False on failure,
// with errno saying why; the file may then hold part of the bytes.
bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, WriteOptions options = {});

// Flushes a closed file's contents to the disk.
bool sync_file(const std::filesystem::path& path);
// Makes `backup` hold the current contents of `path`, never a partial copy:
// a second name for the same file where the file system allows it, else a
// synced copy written beside the backup and renamed over it.
bool keep_backup(const std::filesystem::path& path, const std::filesystem::path& backup);
// Atomically gives `from` the name `to`, replacing what was there.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes a rename in the folder of `path` durable (best effort).
void sync_parent_folder(const std::filesystem::path& path);

} // namespace platform
