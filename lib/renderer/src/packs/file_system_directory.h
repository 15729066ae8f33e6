#pragma once
// A texture pack in a folder. Paths that could leave the folder are refused:
// absolute paths, ".." components, and anything that resolves outside the
// root through a symbolic link. Only regular files are read, opened without
// following a final link and without blocking (a FIFO would hang the caller);
// exists and makeCanonical likewise answer for regular files only. No call throws.
#include <filesystem>

#include "prismo/replacement/file_system.h"

namespace Prismo {

class FileSystemDirectory : public FileSystem {
public:
    // Does not touch the disk.
    explicit FileSystemDirectory(std::filesystem::path root);

    FileSystemIterator begin() override;
    FileSystemIterator end() override;
    bool load(const std::string& path, u8* buffer, u64 bufferSize) override;
    u64 getSize(const std::string& path) override;
    bool exists(const std::string& path) override;
    std::string makeCanonical(const std::string& path) override;

    // The file's place under the root, or empty when the path is refused.
    std::filesystem::path resolve(const std::string& path) const;

private:
    std::filesystem::path root_;
    FileSystemIterator end_;
};

// False for empty and absolute paths and paths with a ".." component, whichever
// of '/' and '\' separates them.
bool isSafeRelativePath(const std::string& path);

} // namespace Prismo
