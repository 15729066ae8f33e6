#pragma once
// A read-only zip archive reader: the end-of-central-directory record (zip64
// included), the central directory, and entries stored, deflated (raw deflate,
// zlib) or Zstandard-compressed (method 93, libzstd with a bounded window).
//
// Entries are read at offsets of one open file (platform::ReadOnlyFile, with
// pread rather than a mapping), so any number of threads
// may call read at once without a lock, and a file truncated on disk makes a
// read fail instead of raising SIGBUS. Every field is checked against the size
// the file had when it was opened; entries that cannot be read safely are left
// out of the list rather than failing the archive.
#include <memory>
#include <string>
#include <vector>

#include "prismo/types.h"

namespace platform {
class ReadOnlyFile;
} // namespace platform

namespace Prismo {

struct ZipLimits {
    u64 maxEntrySize = u64(1) << 30; // uncompressed bytes of one entry
    // Uncompressed : compressed, for entries above ratioFreeSize. Small entries may
    // compress better (a flat-colour texture does) and cost little either way.
    u64 maxCompressionRatio = 512;
    u64 ratioFreeSize = u64(16) << 20;
    u64 maxCentralDirectorySize = u64(256) << 20;
    // Records of the central directory; an archive that lists more is refused
    // (three million records take seconds to index).
    u64 maxEntryCount = u64(1) << 19;
    u32 maxZstdWindowLog = 27; // 128 MiB
};

enum class ZipMethod : u16 { Stored = 0, Deflate = 8, Zstd = 93 };

struct ZipEntry {
    std::string name; // as stored in the archive
    u64 localHeaderOffset = 0;
    u64 compressedSize = 0;
    u64 uncompressedSize = 0;
    ZipMethod method = ZipMethod::Stored;
};

// Why the central directory left an entry out (counted, for tests and reports).
struct ZipSkipped {
    u32 directories = 0;
    u32 encrypted = 0;
    u32 unsupportedMethod = 0;
    u32 badSizes = 0;   // stored sizes differ, over the size or ratio cap
    u32 outOfRange = 0; // data past the central directory or overlapping the next entry
};

class ZipReader {
public:
    // Null when the file cannot be opened or has no readable central directory.
    static std::unique_ptr<ZipReader> open(const std::string& path, const ZipLimits& limits = {});
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // The readable entries in central-directory order.
    const std::vector<ZipEntry>& entries() const { return entries_; }
    const ZipSkipped& skipped() const { return skipped_; }
    u64 fileSize() const { return fileSize_; }

    // Writes exactly the entry's uncompressed size into `destination`. False when
    // the buffer is smaller, the local header is wrong, a read comes up short,
    // the data does not decompress into exactly that size, or memory runs out.
    // Safe to call from several threads at once.
    bool read(const ZipEntry& entry, u8* destination, u64 destinationSize) const;

private:
    ZipReader() = default;
    bool readCentralDirectory(const ZipLimits& limits);
    bool readAt(u64 offset, u8* out, u64 size) const;

    std::unique_ptr<platform::ReadOnlyFile> file_;
    u64 fileSize_ = 0;
    u64 centralDirectoryOffset_ = 0;
    u32 maxZstdWindowLog_ = 27;
    std::vector<ZipEntry> entries_;
    ZipSkipped skipped_;
};

} // namespace Prismo
