/*
 * Builds test inputs in memory and on disk: a temporary directory tied to an object's lifetime,
 * whole-file read and write helpers, compressors, and a zip writer that emits its records byte by
 * byte. The item helpers compress content and note its original length, ZipWriter::build turns a
 * list of items into one archive image, and writeFile can put that image under a ScratchDir.
 * Nothing checks that the fields of an item agree with each other, so a test can describe an
 * archive whose headers contradict its data.
 */
#pragma once
// Pack fixtures: a scratch folder that removes itself, and a zip writer whose
// every field a test can set, for archives that no archiver would make.
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Prismo::test {

class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp overwrites the X characters in place, so it needs a writable buffer; if it
        // fails, the path is left empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "prismo-pack-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder while the other object still uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that does not open gives an empty
    // vector, just as an empty file does.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<uint8_t> rawDeflate(const std::vector<uint8_t>& data, int level = 9) {
    z_stream s{};
    // Negative window bits select raw deflate without the zlib header and checksum, which is the
    // form zip entries store.
    deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&s, uLong(data.size())) + 16);
    s.next_in = const_cast<uint8_t*>(data.data());
    s.avail_in = uInt(data.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    // One call is enough because the output was sized from deflateBound; total_out then gives the
    // real length.
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

inline std::vector<uint8_t> zstdCompress(const std::vector<uint8_t>& data, int level = 3) {
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level));
    return out;
}

struct ZipItem {
    std::string name;
    uint16_t method = 0;
    std::vector<uint8_t> data; // as stored (already compressed)
    uint64_t uncompressedSize = 0;
    uint16_t flags = 0;
    // Overrides of what the central directory declares; ~0 keeps the real value.
    uint64_t declaredCompressed = ~0ull;
    uint64_t declaredUncompressed = ~0ull;
    // Changes only where the directory points; the local header itself stays where it was written.
    uint64_t declaredOffset = ~0ull;
    // Local headers keep their 32-bit sizes even then; only their version field changes.
    bool zip64 = false; // sizes and offset through the zip64 extra field
};

// Stored, deflated (raw) or Zstandard items of real content.
inline ZipItem storedItem(const std::string& name, const std::vector<uint8_t>& d) {
    return {name, 0, d, d.size()};
}
inline ZipItem deflateItem(const std::string& name, const std::vector<uint8_t>& d) {
    return {name, 8, rawDeflate(d), d.size()};
}
inline ZipItem zstdItem(const std::string& name, const std::vector<uint8_t>& d) {
    return {name, 93, zstdCompress(d), d.size()};
}

class ZipWriter {
public:
    // Writes local headers with their data, then the central directory, then the end records. The
    // buffer is cleared first and returned by copy, so one writer can build several archives.
    std::vector<uint8_t> build(const std::vector<ZipItem>& items, bool zip64End = false) {
        out.clear();
        std::vector<uint64_t> offsets;
        for (const ZipItem& item : items) {
            // Taken before the signature is written, since the directory must point at the
            // header's first byte.
            offsets.push_back(out.size());
            u32(0x04034b50);
            u16(item.zip64 ? 45 : 20);
            u16(item.flags);
            u16(item.method);
            u16(0);
            u16(0);
            u32(uint32_t(crc32(0, item.data.data(), uInt(item.data.size())))); // not checked by readers here
            u32(uint32_t(item.data.size()));
            u32(uint32_t(item.uncompressedSize));
            u16(uint16_t(item.name.size()));
            u16(0);
            bytes(item.name);
            out.insert(out.end(), item.data.begin(), item.data.end());
        }
        const uint64_t directoryOffset = out.size();
        for (size_t i = 0; i < items.size(); i++) {
            const ZipItem& item = items[i];
            // Overrides apply to the directory alone: 300 stored bytes with declaredCompressed 5
            // give 300 in the local header and 5 here.
            const uint64_t c = item.declaredCompressed != ~0ull ? item.declaredCompressed : item.data.size();
            const uint64_t u = item.declaredUncompressed != ~0ull ? item.declaredUncompressed : item.uncompressedSize;
            const uint64_t o = item.declaredOffset != ~0ull ? item.declaredOffset : offsets[i];
            u32(0x02014b50);
            u16(0x031E);
            u16(item.zip64 ? 45 : 20);
            u16(item.flags);
            u16(item.method);
            u16(0);
            u16(0);
            u32(0);
            // All ones sends the reader to the zip64 extra field below for the real value.
            u32(item.zip64 ? 0xFFFFFFFF : uint32_t(c));
            u32(item.zip64 ? 0xFFFFFFFF : uint32_t(u));
            u16(uint16_t(item.name.size()));
            // 4 bytes of id and length plus three 8-byte values.
            u16(item.zip64 ? 28 : 0);
            u16(0);
            u16(0);
            u16(0);
            u32(0);
            u32(item.zip64 ? 0xFFFFFFFF : uint32_t(o));
            bytes(item.name);
            if (item.zip64) {
                u16(0x0001);
                u16(24);
                // The extra field puts the uncompressed size first, the reverse of the fixed
                // header above.
                u64(u);
                u64(c);
                u64(o);
            }
        }
        const uint64_t directorySize = out.size() - directoryOffset;
        if (zip64End) {
            const uint64_t zip64At = out.size();
            u32(0x06064b50);
            // Counts what follows this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
            u64(44);
            u16(45);
            u16(45);
            u32(0);
            u32(0);
            u64(items.size());
            u64(items.size());
            u64(directorySize);
            u64(directoryOffset);
            u32(0x07064b50);
            u32(0);
            u64(zip64At);
            u32(1);
        }
        u32(0x06054b50);
        u16(0);
        u16(0);
        // Saturated fields make the reader look for the zip64 record instead.
        u16(zip64End ? 0xFFFF : uint16_t(items.size()));
        u16(zip64End ? 0xFFFF : uint16_t(items.size()));
        u32(zip64End ? 0xFFFFFFFF : uint32_t(directorySize));
        u32(zip64End ? 0xFFFFFFFF : uint32_t(directoryOffset));
        u16(0);
        return out;
    }

private:
    // Low byte first; the wider writers build on this, so u32(0x04034b50) emits 50 4B 03 04.
    void u16(uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void bytes(const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
    std::vector<uint8_t> out;
};

} // namespace Prismo::test
