#pragma once
// The read-only file system a texture pack is read through, whether the pack
// is a folder or a zip archive. Paths are UTF-8, relative to the pack's root,
// with forward slashes. load and getSize may be called from several threads at
// once; an iterator belongs to one thread.
#include <memory>
#include <string>

#include "prismo/types.h"

namespace Prismo {

class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    virtual const std::string& currentPath() = 0;
    virtual void advance() = 0;
    virtual bool equals(const FileSystemIteratorImplementation& other) const = 0;
};

// A position in a walk over every file of a pack, in sorted path order.
class FileSystemIterator {
public:
    FileSystemIterator() = default;
    explicit FileSystemIterator(std::shared_ptr<FileSystemIteratorImplementation> implementation)
        : implementation_(std::move(implementation)) {}
    const std::string& operator*() const { return implementation_->currentPath(); }
    FileSystemIterator& operator++() {
        implementation_->advance();
        return *this;
    }
    bool operator==(const FileSystemIterator& other) const {
        return implementation_->equals(*other.implementation_);
    }

private:
    std::shared_ptr<FileSystemIteratorImplementation> implementation_;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual FileSystemIterator begin() = 0;
    virtual FileSystemIterator end() = 0;
    // Reads the whole file; false when it is missing, larger than `bufferSize`, or
    // cannot be read in full. Only the file's bytes are written.
    virtual bool load(const std::string& path, u8* buffer, u64 bufferSize) = 0;
    // 0 when the file is missing.
    virtual u64 getSize(const std::string& path) = 0;
    virtual bool exists(const std::string& path) = 0;
    // The canonical form of a relative path in this pack; empty when it has none.
    virtual std::string makeCanonical(const std::string& path) = 0;
};

} // namespace Prismo
