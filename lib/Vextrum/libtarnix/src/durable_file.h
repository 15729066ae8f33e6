#pragma once

// The POSIX file operations behind the safe-write rule.

#include <filesystem>

namespace tarnix::detail {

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

} // namespace tarnix::detail
