/*
 * Feeds one arbitrary byte string to a parser and aborts with file and line when a result breaks a
 * property. Refusing an input is a normal outcome, so the checks mainly concern what an accepted
 * input produced: sizes, offsets, alignment and cross-references. The wildcard driver instead
 * compares two matchers on the same strings. The database driver resolves against a small
 * in-memory pack built once, and the zip driver is an object because its descriptor and read
 * buffer carry over from one input to the next.
 */
#pragma once
// One input through each texture-pack front end, checking what must hold for
// any input. Shared by the seeded robustness tests and the libFuzzer target;
// a broken invariant aborts, so both report it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "replacement/dds_format.h"
#include "prismo/replacement/file_system.h"
#include "prismo/replacement/low_mip_cache.h"
#include "prismo/replacement/replacement_database.h"
#include "prismo/replacement/replacement_image.h"
#include "packs/zip_reader.h"
#include "wildcard_reference.h"

namespace Prismo::test {

// The do-while makes the check a single statement, so it can follow an unbraced if. Unlike assert,
// it stays active when NDEBUG is defined.
#define PRISMO_FUZZ_CHECK(condition)                                                                         \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition);                     \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// A pack held in memory, walked in sorted order.
class MemoryFileSystem : public FileSystem {
public:
    // Iterators point into this map, so it has to outlive them.
    std::map<std::string, std::vector<uint8_t>> files;

    class Iterator : public FileSystemIteratorImplementation {
    public:
        Iterator(const std::map<std::string, std::vector<uint8_t>>* files, bool atEnd)
            : files_(files), it_(atEnd ? files->end() : files->begin()) {}
        const std::string& currentPath() override { return it_->first; }
        void advance() override { ++it_; }
        bool equals(const FileSystemIteratorImplementation& other) const override {
            // Both iterators must come from the same file system: the downcast is unchecked, and
            // map iterators compare only within one map.
            return it_ == static_cast<const Iterator&>(other).it_;
        }

    private:
        const std::map<std::string, std::vector<uint8_t>>* files_;
        std::map<std::string, std::vector<uint8_t>>::const_iterator it_;
    };

    FileSystemIterator begin() override { return FileSystemIterator(std::make_shared<Iterator>(&files, false)); }
    FileSystemIterator end() override { return FileSystemIterator(std::make_shared<Iterator>(&files, true)); }
    bool load(const std::string& path, uint8_t* buffer, uint64_t size) override {
        const auto it = files.find(path);
        // size is the capacity of the buffer. A larger file is refused rather than cut, and a
        // smaller one leaves the tail untouched: 3 bytes fail for a size of 2 but load for a size
        // of 8.
        if (it == files.end() || it->second.size() > size) return false;
        std::copy(it->second.begin(), it->second.end(), buffer);
        return true;
    }
    uint64_t getSize(const std::string& path) override {
        const auto it = files.find(path);
        // Zero can mean a missing file or an empty one; exists tells them apart.
        return it == files.end() ? 0 : it->second.size();
    }
    bool exists(const std::string& path) override { return files.count(path) != 0; }
    // Names must match exactly, letter case included; an empty result means the pack has no such
    // file.
    std::string makeCanonical(const std::string& path) override { return files.count(path) ? path : std::string(); }
};

// Zip archives come through a memory file, so the reader's pread path is the one tested.
class ZipFuzzer {
public:
    ZipFuzzer() : fd_(::memfd_create("prismo-zip-fuzz", 0)) {}
    ~ZipFuzzer() {
        if (fd_ >= 0) ::close(fd_);
    }
    void run(const uint8_t* data, size_t size) {
        // Truncating first drops the tail of a longer previous input, so the file is exactly size
        // bytes long after the write.
        if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return;
        if (size > 0 && ::pwrite(fd_, data, size, 0) != ssize_t(size)) return;
        ZipLimits limits;
        // Caps an accepted entry at 1 MiB, which also bounds the buffer that is sized from the
        // entry below.
        limits.maxEntrySize = 1u << 20;
        limits.ratioFreeSize = 1u << 16;
        // The memory file has no name in any folder; this path lets the reader open it by name all
        // the same.
        const auto reader = ZipReader::open("/proc/self/fd/" + std::to_string(fd_), limits);
        if (reader == nullptr) return;
        for (const ZipEntry& entry : reader->entries()) {
            PRISMO_FUZZ_CHECK(entry.uncompressedSize <= limits.maxEntrySize);
            PRISMO_FUZZ_CHECK(entry.localHeaderOffset < size);
            PRISMO_FUZZ_CHECK(entry.compressedSize <= size);
            buffer_.assign(entry.uncompressedSize, 0);
            // The result is not looked at, because corrupt entry data may well be refused; the
            // call is made for what happens inside it.
            reader->read(entry, buffer_.data(), buffer_.size());
        }
    }

private:
    int fd_;
    std::vector<uint8_t> buffer_;
};

inline void fuzzDDS(const uint8_t* data, size_t size) {
    DDSDescriptor d;
    if (!decodeDDSHeader(data, size, d)) return;
    DDSLayout layout;
    if (!computeDDSLayout(d, size, layout)) return;
    PRISMO_FUZZ_CHECK(layout.sourceEnd <= size);
    // Rounding up to blocks of 4 texels adds at most 3, as when 257 becomes 260.
    PRISMO_FUZZ_CHECK(layout.paddedWidth <= kMaxImageDimension + 3 && layout.paddedHeight <= kMaxImageDimension + 3);
    for (const DDSLevel& level : layout.levels) {
        // The product is taken in 64 bits; in 32 bits it could wrap and let a range past the end
        // of the file pass.
        PRISMO_FUZZ_CHECK(level.sourceOffset + uint64_t(level.sourceRows) * level.sourceRowBytes <= size);
        PRISMO_FUZZ_CHECK(level.stagingOffset % kTextureLevelAlignment == 0);
        PRISMO_FUZZ_CHECK(level.stagingPitch % kTextureRowAlignment == 0);
        // The copy reads the padded level's blocks from each staging row.
        PRISMO_FUZZ_CHECK((uint64_t(level.width) + d.blockWidth - 1) / d.blockWidth * d.bitsPerPixelOrBlock <=
                          level.stagingPitch * 8);
        // A one-dimensional texture has no height to round up to whole blocks.
        PRISMO_FUZZ_CHECK(d.type != DDSType::Texture1D || layout.paddedHeight == 1);
        PRISMO_FUZZ_CHECK(level.stagingOffset + uint64_t(level.stagingRows) * level.stagingPitch <= layout.stagingSize);
    }
    // Larger layouts have had their arithmetic checked above but are not filled, which bounds the
    // memory and time spent on one input.
    if (layout.stagingSize <= (64u << 20)) {
        std::vector<uint8_t> staging(layout.stagingSize);
        fillDDSStaging(layout, data, staging.data());
    }
}

inline void fuzzPNG(const uint8_t* data, size_t size) {
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    // Headers claiming large images within the caps make stb_image allocate the
    // whole image before it finds the data short; that is allowed but slow, so
    // only their header is read here.
    if (!readPNGSize(data, size, w, h)) return;
    // Allows up to 1024 x 1024 pixels or the same area in another shape, so at most 4 MiB of RGBA.
    if (uint64_t(w) * h > (1u << 20)) return;
    if (decodePNG(data, size, pixels, w, h)) {
        PRISMO_FUZZ_CHECK(w >= 1 && h >= 1 && w <= kMaxImageDimension && h <= kMaxImageDimension);
        // Four bytes per pixel, whatever channels the file had.
        PRISMO_FUZZ_CHECK(pixels.size() == uint64_t(w) * h * 4);
    }
}

// Built on the first call and shared by later inputs. The names overlap with what the database
// seeds ask for: tex/a exists as both PNG and DDS, and the GAME file carries the rice key
// 1a2b3c4d#2#1.
inline MemoryFileSystem& fuzzPack() {
    static MemoryFileSystem pack = [] {
        MemoryFileSystem m;
        for (const char* f : {"tex/a.png", "tex/a.dds", "tex/b.png", "00000000000000cc.png", "x/00000000000000DD.dds",
                              "GAME#1a2b3c4d#2#1_all.png", "ui/hud.png", "notes.txt", "a#b_c.dds"}) {
            m.files[f] = {1, 2, 3};
        }
        return m;
    }();
    return pack;
}

inline void fuzzDatabase(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ReplacementDatabase db;
    if (readReplacementDatabase(text, db)) {
        ReplacementResolvedMap resolved;
        ReplacementPathSet preloads;
        // The 1 is the file system index that the resolved entries must repeat.
        db.resolvePaths(fuzzPack(), 1, resolved, preloads);
        for (const auto& [hash, check] : resolved) {
            PRISMO_FUZZ_CHECK(fuzzPack().exists(check.relativePath));
            PRISMO_FUZZ_CHECK(check.hash == hash && check.fsIndex == 1);
            // Holds in one direction only: a preload entry must be in the set, but the set may
            // hold other files.
            PRISMO_FUZZ_CHECK(check.operation != ReplacementOperation::Preload || preloads.count(check.relativePath));
        }
        for (const std::string& p : preloads) PRISMO_FUZZ_CHECK(fuzzPack().exists(p));
        ReplacementDatabase again;
        // What the writer produces from an accepted database must be readable again. Only the
        // number of textures is compared, not their contents.
        PRISMO_FUZZ_CHECK(readReplacementDatabase(writeReplacementDatabase(db), again));
        PRISMO_FUZZ_CHECK(again.textures.size() == db.textures.size());
    }
    std::string key;
    if (riceKeyFromFileName(text, key)) PRISMO_FUZZ_CHECK(key.size() < text.size());
    // At most four characters may go, the length of .png or .dds: a.png leaves a, and 1 + 4 >= 5.
    PRISMO_FUZZ_CHECK(removeReplacementExtension(text).size() + 4 >= text.size());
    // The value is dropped; the call only has to get through arbitrary text.
    ReplacementDatabase::stringToHash(text);
}

// Path and wildcard split at the first zero byte, each cut to 12 bytes so the
// exponential reference stays quick.
inline void fuzzWildcard(const uint8_t* data, size_t size) {
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t split = all.find('\0');
    // Without a zero byte, split is npos, so the whole input is the path and the wildcard is
    // empty.
    std::string path = all.substr(0, split), wildcard = split == std::string::npos ? "" : all.substr(split + 1);
    // The min matters, since a plain resize to 12 would pad shorter strings with zero bytes.
    path.resize(std::min<size_t>(path.size(), 12));
    wildcard.resize(std::min<size_t>(wildcard.size(), 12));
    PRISMO_FUZZ_CHECK(matchWildcard(path, wildcard) == referenceWildcard(path, wildcard));
}

inline void fuzzLowMip(const uint8_t* data, size_t size) {
    std::vector<LowMipRecord> records;
    if (!parseLowMipCache(data, size, records)) {
        // A refusal must not leave behind records parsed before the error.
        PRISMO_FUZZ_CHECK(records.empty());
        return;
    }
    for (const LowMipRecord& r : records) {
        PRISMO_FUZZ_CHECK(!r.levels.empty() && r.format != grael::RenderFormat::UNKNOWN);
        uint64_t sum = 0;
        for (const LowMipLevel& level : r.levels) {
            // Offsets count from the start of the input, not of the record, so the alignment also
            // ties down where later records place their data.
            PRISMO_FUZZ_CHECK(level.offset % 512 == 0 && level.offset + level.size <= size);
            sum += level.size;
        }
        PRISMO_FUZZ_CHECK(sum == r.memorySize);
    }
}

} // namespace Prismo::test
