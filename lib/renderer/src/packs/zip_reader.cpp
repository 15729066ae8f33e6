/*
 * Opens a zip archive, indexes its central directory and decompresses single entries into buffers
 * supplied by the caller. open runs readCentralDirectory, which finds the end record, checks the
 * directory against the file size and the limits, and keeps the usable entries while counting the
 * others in skipped_. read then goes from an entry's recorded offset to its local header and data
 * and picks the method to decode it. A malformed directory fails the whole open, while a single
 * unusable entry is only left out.
 */
#include "packs/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include <zlib.h>
#include <zstd.h>

#include "platform/read_only_file.h"

namespace Prismo {

namespace {

constexpr u32 kEndSignature = 0x06054b50;
constexpr u32 kZip64LocatorSignature = 0x07064b50;
constexpr u32 kZip64EndSignature = 0x06064b50;
constexpr u32 kCentralSignature = 0x02014b50;
constexpr u32 kLocalSignature = 0x04034b50;
// Lengths of the fixed parts of the records; names, extra fields and comments come on top and are
// added where they are needed.
constexpr u64 kEndSize = 22;
constexpr u64 kZip64LocatorSize = 20;
constexpr u64 kZip64EndSize = 56;
constexpr u64 kCentralSize = 46;
constexpr u64 kLocalSize = 30;
constexpr u64 kMaxComment = 0xFFFF;
constexpr u16 kFlagEncrypted = 0x0001;
constexpr u16 kFlagStrongEncryption = 0x0040;

// Put together byte by byte, so the result depends neither on the byte order of the machine nor on
// the alignment of p.
u16 le16(const u8* p) {
    return u16(p[0] | (p[1] << 8));
}
u32 le32(const u8* p) {
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}
u64 le64(const u8* p) {
    return u64(le32(p)) | (u64(le32(p + 4)) << 32);
}

// Reads the zip64 extended-information field for the values saturated in the
// central record, in the order the format lists them. False when the field is
// missing or too short for what it must hold.
bool readZip64Extra(const u8* extra, u64 extraLength, u64& uncompressed, u64& compressed, u64& offset) {
    // The three tests are made before any value is overwritten, because they also decide which
    // values the field contains.
    const bool needUncompressed = uncompressed == 0xFFFFFFFF;
    const bool needCompressed = compressed == 0xFFFFFFFF;
    const bool needOffset = offset == 0xFFFFFFFF;
    if (!needUncompressed && !needCompressed && !needOffset) return true;
    u64 at = 0;
    while (at + 4 <= extraLength) {
        const u16 id = le16(extra + at);
        const u64 size = le16(extra + at + 2);
        if (at + 4 + size > extraLength) return false;
        if (id == 0x0001) {
            const u8* field = extra + at + 4;
            u64 used = 0;
            // Values that were not saturated are absent from the field, so a position depends on
            // what was read before it: the offset is at byte 0 when it alone is saturated and at
            // byte 16 when all three are.
            auto take = [&](u64& value) {
                if (used + 8 > size) return false;
                value = le64(field + used);
                used += 8;
                return true;
            };
            if (needUncompressed && !take(uncompressed)) return false;
            if (needCompressed && !take(compressed)) return false;
            if (needOffset && !take(offset)) return false;
            return true;
        }
        at += 4 + size;
    }
    return false;
}

bool inflateRaw(const u8* source, u64 sourceSize, u8* destination, u64 destinationSize) {
    z_stream stream{};
    // Negative window bits tell zlib to expect raw Deflate data without a zlib header or checksum,
    // which is the form zip uses.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    u64 consumed = 0, produced = 0;
    int status = Z_OK;
    // zlib counts in 32 bits: feed and drain in pieces.
    while (status == Z_OK) {
        // Pieces of at most 1 GiB fit the 32-bit counters, and consumed and produced carry the
        // 64-bit totals. An output of 2.5 GiB takes at least three rounds.
        const u64 inChunk = std::min<u64>(sourceSize - consumed, 1u << 30);
        const u64 outChunk = std::min<u64>(destinationSize - produced, 1u << 30);
        stream.next_in = const_cast<u8*>(source + consumed);
        stream.avail_in = uInt(inChunk);
        stream.next_out = destination + produced;
        stream.avail_out = uInt(outChunk);
        status = inflate(&stream, Z_NO_FLUSH);
        consumed += inChunk - stream.avail_in;
        produced += outChunk - stream.avail_out;
        // Z_BUF_ERROR means that no progress was possible, as with truncated input. Leaving here
        // avoids an endless loop, and the test at the end then reports failure.
        if (status == Z_BUF_ERROR || (status == Z_OK && inChunk == 0 && outChunk == 0)) break;
        // The last output byte can be written before the end marker has been read, so one more
        // call without output space gives zlib the chance to reach it.
        if (status == Z_OK && stream.avail_out == 0 && produced == destinationSize) {
            // Output full before the stream's end: the entry is larger than declared.
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_STREAM_END) status = Z_DATA_ERROR;
        }
    }
    inflateEnd(&stream);
    // Both conditions are needed: a valid stream can end early and leave the rest of the
    // destination unwritten.
    return status == Z_STREAM_END && produced == destinationSize;
}

bool decompressZstd(const u8* source, u64 sourceSize, u8* destination, u64 destinationSize, u32 windowLogMax) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr) return false;
    // The window limit bounds the memory a frame can make the decoder allocate; a frame that asks
    // for more fails in the loop below.
    bool ok = !ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, int(windowLogMax)));
    ZSTD_inBuffer in{source, size_t(sourceSize), 0};
    ZSTD_outBuffer out{destination, size_t(destinationSize), 0};
    // Starts at 1 so that empty input, which never enters the loop, does not count as a finished
    // frame.
    size_t remaining = 1;
    while (ok && in.pos < in.size) {
        const size_t before = in.pos + out.pos;
        // A result of 0 means a frame is complete and fully written out. The loop goes on while
        // input is left, so several frames in a row decode into one output.
        remaining = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(remaining)) {
            ok = false;
        } else if (in.pos + out.pos == before) {
            ok = false; // no progress: output full with input left over
        }
    }
    ZSTD_freeDCtx(context);
    return ok && remaining == 0 && out.pos == destinationSize;
}

} // namespace

// Defined here, where platform::ReadOnlyFile is a complete type, as its unique_ptr needs for
// destruction.
ZipReader::~ZipReader() = default;

std::unique_ptr<ZipReader> ZipReader::open(const std::string& path, const ZipLimits& limits) {
    std::optional<platform::ReadOnlyFile> file = platform::ReadOnlyFile::open(path);
    if (!file) return nullptr;
    std::unique_ptr<ZipReader> reader(new ZipReader());
    reader->fileSize_ = file->size();
    reader->file_ = std::make_unique<platform::ReadOnlyFile>(std::move(*file));
    reader->maxZstdWindowLog_ = limits.maxZstdWindowLog;
    // The buffers and lists of the index are sized from values in the archive, so running out of
    // memory counts as an archive that cannot be opened.
    try {
        if (!reader->readCentralDirectory(limits)) return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return reader;
}

bool ZipReader::readAt(u64 offset, u8* out, u64 size) const {
    // Written as a subtraction because offset + size could wrap around 2^64 and seem to fit; the
    // first test keeps the difference from wrapping.
    if (offset > fileSize_ || size > fileSize_ - offset) return false;
    // A short read is an error, or the file shrank under us.
    return file_->read_at(offset, {out, size_t(size)});
}

bool ZipReader::readCentralDirectory(const ZipLimits& limits) {
    if (fileSize_ < kEndSize) return false;
    // The end record starts at most 22 + 65535 bytes before the end of the file, and 20 bytes more
    // cover a zip64 locator in front of it. One read of up to 65577 bytes is therefore enough.
    const u64 tailSize = std::min<u64>(fileSize_, kEndSize + kMaxComment + kZip64LocatorSize);
    std::vector<u8> tail(tailSize);
    const u64 tailStart = fileSize_ - tailSize;
    if (!readAt(tailStart, tail.data(), tailSize)) return false;

    // The last end record whose comment fits in the file.
    u64 endAt = UINT64_MAX;
    // Runs from back to front, down to and including 0, without the unsigned index wrapping inside
    // the body: with a tail of 22 bytes, i takes only the value 0.
    for (u64 i = tailSize - kEndSize + 1; i-- > 0;) {
        if (le32(&tail[i]) != kEndSignature) continue;
        if (i + kEndSize + le16(&tail[i + 20]) <= tailSize) {
            endAt = i;
            break;
        }
    }
    if (endAt == UINT64_MAX) return false;
    const u8* end = &tail[endAt];
    if (le16(end + 4) != 0 || le16(end + 6) != 0) return false; // multi-disk archives
    u64 count = le16(end + 10);
    u64 directorySize = le32(end + 12);
    u64 directoryOffset = le32(end + 16);
    u64 directoryLimit = tailStart + endAt; // the directory ends before the end record

    // One saturated field is enough to mean that the real values are in the zip64 end record,
    // which is found through a locator directly in front of the end record.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        if (endAt < kZip64LocatorSize) return false;
        const u8* locator = end - kZip64LocatorSize;
        if (le32(locator) != kZip64LocatorSignature) return false;
        const u64 zip64At = le64(locator + 8);
        u8 record[kZip64EndSize];
        if (zip64At > directoryLimit - kZip64LocatorSize || !readAt(zip64At, record, kZip64EndSize)) return false;
        if (le32(record) != kZip64EndSignature) return false;
        count = le64(record + 32);
        directorySize = le64(record + 40);
        directoryOffset = le64(record + 48);
        // The zip64 record comes after the directory, so the directory must now end before this
        // record.
        directoryLimit = zip64At;
    }
    if (directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset) return false;
    // A record takes at least 46 bytes, so a directory of 460 bytes holds at most 10 entries.
    // Testing the count before the reserve calls keeps a false one from causing a huge allocation.
    if (directorySize > limits.maxCentralDirectorySize || count > directorySize / kCentralSize ||
        count > limits.maxEntryCount)
        return false;
    centralDirectoryOffset_ = directoryOffset;

    std::vector<u8> directory(directorySize);
    if (!readAt(directoryOffset, directory.data(), directorySize)) return false;
    entries_.reserve(count);
    // The least range of bytes an entry takes up, with its position in entries_, kept for the
    // overlap test after the loop.
    struct Span {
        u64 start, minimumEnd;
        size_t entry;
    };
    std::vector<Span> spans;
    spans.reserve(count);
    u64 at = 0;
    for (u64 i = 0; i < count; i++) {
        if (at + kCentralSize > directorySize) return false;
        const u8* record = &directory[at];
        if (le32(record) != kCentralSignature) return false;
        const u16 flags = le16(record + 8);
        const u16 method = le16(record + 10);
        u64 compressed = le32(record + 20);
        u64 uncompressed = le32(record + 24);
        const u64 nameLength = le16(record + 28);
        const u64 extraLength = le16(record + 30);
        const u64 commentLength = le16(record + 32);
        u64 localOffset = le32(record + 42);
        const u64 recordSize = kCentralSize + nameLength + extraLength + commentLength;
        if (recordSize > directorySize - at) return false;
        const u8* name = record + kCentralSize;
        // Moves on before the entry is judged, so that each continue below goes on with the next
        // record.
        at += recordSize;

        if (!readZip64Extra(name + nameLength, extraLength, uncompressed, compressed, localOffset)) {
            skipped_.outOfRange++;
            continue;
        }
        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(name), nameLength);
        // A trailing slash marks a folder, which has no data to load. Empty names are counted here
        // as well.
        if (entry.name.empty() || entry.name.back() == '/' || entry.name.back() == '\\') {
            skipped_.directories++;
            continue;
        }
        if ((flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0) {
            skipped_.encrypted++;
            continue;
        }
        if (method != u16(ZipMethod::Stored) && method != u16(ZipMethod::Deflate) && method != u16(ZipMethod::Zstd)) {
            skipped_.unsupportedMethod++;
            continue;
        }
        entry.method = ZipMethod(method);
        entry.localHeaderOffset = localOffset;
        entry.compressedSize = compressed;
        entry.uncompressedSize = uncompressed;
        const bool storedMismatch = entry.method == ZipMethod::Stored && compressed != uncompressed;
        const bool tooLarge = uncompressed > limits.maxEntrySize;
        // Entries up to ratioFreeSize are exempt. Above it, with a limit of 1000, 5000000 bytes
        // from 5000 compressed ones give exactly 1000 and are refused. The zero test comes first
        // to avoid a division by zero.
        const bool ratioTooHigh = uncompressed > limits.ratioFreeSize &&
                                  (compressed == 0 || uncompressed / compressed >= limits.maxCompressionRatio);
        if (storedMismatch || tooLarge || ratioTooHigh) {
            skipped_.badSizes++;
            continue;
        }
        // The local header repeats the name; its extra field may differ, so this
        // is the least the entry occupies.
        const u64 minimum = kLocalSize + nameLength;
        // Subtracts step by step so that nothing wraps, since zip64 values can come close to 2^64.
        // The entry has to end before the central directory begins.
        if (localOffset > directoryOffset || minimum > directoryOffset - localOffset ||
            compressed > directoryOffset - localOffset - minimum) {
            skipped_.outOfRange++;
            continue;
        }
        // entries_.size() is the position the entry is about to get, so this line must stay ahead
        // of the push_back.
        spans.push_back({localOffset, localOffset + minimum + compressed, entries_.size()});
        entries_.push_back(std::move(entry));
    }

    // Entries whose data runs into the next local header share bytes with it:
    // the overlapping-entry bomb. Both sides are left out.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<bool> overlapping(entries_.size(), false);
    for (size_t i = 0; i + 1 < spans.size(); i++) {
        if (spans[i].minimumEnd > spans[i + 1].start) {
            overlapping[spans[i].entry] = true;
            overlapping[spans[i + 1].entry] = true;
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); i++) {
        if (overlapping[i]) {
            skipped_.outOfRange++;
            continue;
        }
        // Closes the gaps in place and keeps the directory's order. The test avoids moving an
        // entry onto itself, which could lose its name.
        if (kept != i) entries_[kept] = std::move(entries_[i]);
        kept++;
    }
    entries_.resize(kept);
    return true;
}

// The destination may be larger than the entry, and the rest of it is not written. After a failure
// it may already hold part of the output.
bool ZipReader::read(const ZipEntry& entry, u8* destination, u64 destinationSize) const {
    if (destinationSize < entry.uncompressedSize) return false;
    u8 header[kLocalSize];
    if (!readAt(entry.localHeaderOffset, header, kLocalSize) || le32(header) != kLocalSignature) return false;
    // Uses the lengths in the local header, which may differ from those in the central directory.
    // A header at 100 with a name of 5 bytes and an extra field of 10 puts the data at 145.
    const u64 dataAt = entry.localHeaderOffset + kLocalSize + le16(header + 26) + le16(header + 28);
    if (dataAt > centralDirectoryOffset_ || entry.compressedSize > centralDirectoryOffset_ - dataAt) return false;
    try {
        switch (entry.method) {
        case ZipMethod::Stored:
            // Indexing kept only stored entries whose two sizes are equal, so the data can go
            // straight to the destination without a temporary buffer.
            return readAt(dataAt, destination, entry.uncompressedSize);
        case ZipMethod::Deflate: {
            std::vector<u8> compressed(entry.compressedSize);
            return readAt(dataAt, compressed.data(), compressed.size()) &&
                   inflateRaw(compressed.data(), compressed.size(), destination, entry.uncompressedSize);
        }
        case ZipMethod::Zstd: {
            std::vector<u8> compressed(entry.compressedSize);
            return readAt(dataAt, compressed.data(), compressed.size()) &&
                   decompressZstd(compressed.data(), compressed.size(), destination, entry.uncompressedSize,
                                  maxZstdWindowLog_);
        }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return false;
}

} // namespace Prismo
