/*
 * Serves the files of a zip archive by path, using an index that create builds once and nothing
 * changes afterwards. create opens the archive and maps each normalised name to a position in the
 * reader's entry list; load, getSize and exists look names up there, and load leaves the
 * decompression to the reader. Walks go over a sorted copy of the names, which the first walk
 * builds.
 */
#include "packs/file_system_zip.h"

#include <algorithm>

#include "packs/sorted_path_iterator.h"

namespace Prismo {

std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::string& archivePath, const std::string& basePath,
                                                     const ZipLimits& limits) {
    std::unique_ptr<FileSystemZip> zip(new FileSystemZip());
    zip->reader_ = ZipReader::open(archivePath, limits);
    if (zip->reader_ == nullptr) return nullptr;
    std::string prefix;
    if (!basePath.empty()) {
        prefix = basePath;
        std::replace(prefix.begin(), prefix.end(), '\\', '/');
        // The closing slash makes the prefix match whole folder names: base "hd" becomes "hd/", so
        // "hd/a.png" is kept as "a.png" while "hdx/a.png" is skipped.
        if (prefix.back() != '/') prefix += '/';
    }
    zip->entries_.reserve(zip->reader_->entries().size());
    const std::vector<ZipEntry>& all = zip->reader_->entries();
    for (u32 index = 0; index < all.size(); index++) {
        std::string name = all[index].name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!prefix.empty()) {
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            name.erase(0, prefix.size());
        }
        if (name.empty()) continue;
        // A later entry of the same name replaces an earlier one.
        zip->entries_.insert_or_assign(std::move(name), index);
    }
    return zip;
}

const std::vector<std::string>& FileSystemZip::sortedPaths() {
    // The hash map has no dependable order, so the names are sorted. call_once lets concurrent
    // first walks share one build, and the list must stay unchanged afterwards because walks point
    // into it.
    std::call_once(sortOnce_, [this] {
        sorted_.reserve(entries_.size());
        for (const auto& [name, entry] : entries_) sorted_.push_back(name);
        std::sort(sorted_.begin(), sorted_.end());
    });
    return sorted_;
}

FileSystemIterator FileSystemZip::begin() {
    // The snapshot shares the file system's list; the file system outlives its walks.
    const std::vector<std::string>& paths = sortedPaths();
    return FileSystemIterator(std::make_shared<SortedPathIterator>(
        std::shared_ptr<const std::vector<std::string>>(&paths, [](const std::vector<std::string>*) {})));
}

FileSystemIterator FileSystemZip::end() {
    return FileSystemIterator(std::make_shared<SortedPathIterator>());
}

bool FileSystemZip::load(const std::string& path, u8* buffer, u64 bufferSize) {
    const auto it = entries_.find(path);
    if (it == entries_.end()) return false;
    return reader_->read(reader_->entries()[it->second], buffer, bufferSize);
}

u64 FileSystemZip::getSize(const std::string& path) {
    const auto it = entries_.find(path);
    // A missing file and an empty one both give 0; exists tells them apart.
    return it == entries_.end() ? 0 : reader_->entries()[it->second].uncompressedSize;
}

bool FileSystemZip::exists(const std::string& path) {
    return entries_.count(path) != 0;
}

std::string FileSystemZip::makeCanonical(const std::string& path) {
    return path;
}

} // namespace Prismo
