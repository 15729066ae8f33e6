#pragma once
// Image files built by the tests: PNGs written with libpng and DDS files whose
// header bytes are laid out here field by field.
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace Prismo::test {

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

inline uint32_t code4(const char* c) {
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

// The fields of a DDS header a test sets; everything else stays zero.
struct DDSHeader {
    uint32_t width = 4, height = 4, mipCount = 1;
    uint32_t headerFlags = 0;
    uint32_t pixelFlags = 0;
    uint32_t fourCC = 0;
    uint32_t bitCount = 0;
    uint32_t masks[4] = {};
    uint32_t caps2 = 0;
    bool dx10 = false;
    uint32_t dxgiFormat = 0, dimension = 3, miscFlags = 0, arraySize = 1;
};

inline std::vector<uint8_t> makeDDS(const DDSHeader& h, const std::vector<uint8_t>& data) {
    const size_t headerSize = h.dx10 ? 148 : 128;
    std::vector<uint8_t> b(headerSize, 0);
    std::memcpy(b.data(), "DDS ", 4);
    put32(b, 4, 124);
    put32(b, 8, 0x1007 | h.headerFlags);
    put32(b, 12, h.height);
    put32(b, 16, h.width);
    put32(b, 28, h.mipCount);
    put32(b, 76, 32);
    put32(b, 80, h.pixelFlags | (h.dx10 ? 0x4u : 0u));
    put32(b, 84, h.dx10 ? code4("DX10") : h.fourCC);
    put32(b, 88, h.bitCount);
    for (int i = 0; i < 4; i++) put32(b, 92 + 4 * i, h.masks[i]);
    put32(b, 108, 0x1000);
    put32(b, 112, h.caps2);
    if (h.dx10) {
        put32(b, 128, h.dxgiFormat);
        put32(b, 132, h.dimension);
        put32(b, 136, h.miscFlags);
        put32(b, 140, h.arraySize);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = uint8_t(rng());
    return v;
}

// Valid files of three kinds to damage: BC1 with mips, BC7 behind a DX10 header,
// and 32-bit RGBA from masks with mips.
inline std::vector<std::vector<uint8_t>> sampleDDSFiles() {
    DDSHeader bc1;
    bc1.width = 6;
    bc1.height = 6;
    bc1.mipCount = 3;
    bc1.pixelFlags = 0x4;
    bc1.fourCC = code4("DXT1");
    DDSHeader bc7;
    bc7.width = 16;
    bc7.height = 8;
    bc7.dx10 = true;
    bc7.dxgiFormat = 98;
    DDSHeader rgba;
    rgba.width = 5;
    rgba.height = 3;
    rgba.mipCount = 2;
    rgba.pixelFlags = 0x41;
    rgba.bitCount = 32;
    rgba.masks[0] = 0xFF;
    rgba.masks[1] = 0xFF00;
    rgba.masks[2] = 0xFF0000;
    rgba.masks[3] = 0xFF000000;
    return {makeDDS(bc1, randomBytes(48, 1)), makeDDS(bc7, randomBytes(128, 2)), makeDDS(rgba, randomBytes(68, 3))};
}

// A PNG of 8-bit RGBA (colorType PNG_COLOR_TYPE_RGBA) or RGB rows, written by libpng.
inline std::vector<uint8_t> makePNG(uint32_t w, uint32_t h, const std::vector<uint8_t>& pixels, int colorType,
                                    bool interlaced = false) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, 8, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t channels = colorType == PNG_COLOR_TYPE_RGBA ? 4 : 3;
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; y++) rows[y] = const_cast<png_bytep>(pixels.data() + y * w * channels);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A PNG whose header claims w x h at a bit depth: a real 1 x 1 file with its
// IHDR rewritten (CRC included), for the size caps.
inline std::vector<uint8_t> makePNGClaiming(uint32_t w, uint32_t h, uint8_t depth = 8) {
    std::vector<uint8_t> png = makePNG(1, 1, {1, 2, 3, 4}, PNG_COLOR_TYPE_RGBA);
    auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) png[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    // Signature (8), IHDR length (4) and type (4), then width and height.
    be32(16, w);
    be32(20, h);
    png[24] = depth;
    be32(29, uint32_t(crc32(0, png.data() + 12, 17)));
    return png;
}

// A PNG file of the given IHDR fields and one IDAT chunk.
inline std::vector<uint8_t> pngChunks(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType,
                                      const std::vector<uint8_t>& idat) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto be32 = [&](uint32_t v) { png.insert(png.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        be32(uint32_t(data.size()));
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        be32(uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
    };
    chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24), uint8_t(h >> 16),
                   uint8_t(h >> 8), uint8_t(h), depth, colorType, 0, 0, 0});
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}

// A w x h RGBA PNG of 16 bits a channel, all zeros. Each row is deflated once
// and its block repeated (a full flush makes the blocks independent), so a
// 512 MiB image costs the time of one row.
inline std::vector<uint8_t> makeZeroPNG16(uint32_t w, uint32_t h) {
    const std::vector<uint8_t> row(1 + size_t(w) * 8, 0); // filter byte, then the pixels
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> block(deflateBound(&stream, uLong(row.size())) + 16);
    stream.next_in = const_cast<Bytef*>(row.data());
    stream.avail_in = uInt(row.size());
    stream.next_out = block.data();
    stream.avail_out = uInt(block.size());
    deflate(&stream, Z_FULL_FLUSH);
    block.resize(block.size() - stream.avail_out);
    deflateEnd(&stream);
    std::vector<uint8_t> idat = {0x78, 0x01};
    for (uint32_t y = 0; y < h; y++) idat.insert(idat.end(), block.begin(), block.end());
    idat.insert(idat.end(), {0x03, 0x00}); // a final empty block
    // Adler-32 of zeros: a stays 1, b counts the bytes.
    const uint32_t adler = uint32_t(((uint64_t(row.size()) * h) % 65521) << 16) | 1;
    idat.insert(idat.end(), {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)});
    return pngChunks(w, h, 16, 6, idat);
}

// A 1 x 1 RGBA PNG whose image data inflates to `dataBytes` bytes of zeros.
inline std::vector<uint8_t> makePNGDataBomb(uint64_t dataBytes) {
    std::vector<uint8_t> zeros(dataBytes, 0);
    uLongf packedSize = compressBound(uLong(zeros.size()));
    std::vector<uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, zeros.data(), uLong(zeros.size()), 9);
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        const uint32_t n = uint32_t(data.size());
        png.insert(png.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const uint32_t crc = uint32_t(crc32(0, png.data() + start, uInt(png.size() - start)));
        png.insert(png.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    };
    chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0});
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

} // namespace Prismo::test
