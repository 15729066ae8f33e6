#pragma once
// A texture pack in a zip archive, optionally limited to a sub-folder of it.
// Names are keyed with forward slashes and without the sub-folder.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "prismo/replacement/file_system.h"
#include "packs/zip_reader.h"

namespace Prismo {

class FileSystemZip : public FileSystem {
public:
    // Null when the archive cannot be opened or indexed. `basePath` may be empty.
    static std::unique_ptr<FileSystemZip> create(const std::string& archivePath, const std::string& basePath,
                                                 const ZipLimits& limits = {});

    FileSystemIterator begin() override;
    FileSystemIterator end() override;
    bool load(const std::string& path, u8* buffer, u64 bufferSize) override;
    u64 getSize(const std::string& path) override;
    bool exists(const std::string& path) override;
    std::string makeCanonical(const std::string& path) override;

    const ZipReader& reader() const { return *reader_; }

private:
    FileSystemZip() = default;
    const std::vector<std::string>& sortedPaths();

    std::unique_ptr<ZipReader> reader_;
    std::unordered_map<std::string, u32> entries_; // index into the reader's entries
    std::once_flag sortOnce_;
    std::vector<std::string> sorted_; // built at the first walk
};

} // namespace Prismo
