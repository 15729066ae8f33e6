#include "prismo/replacement/replacement_image.h"

#include <climits>
#include <cstring>

#include <stb_image.h>
#include <zlib.h>

#include "replacement/dds_format.h"

namespace Prismo {

namespace {

constexpr u8 kPNGStart[4] = {0x89, 0x50, 0x4E, 0x47};

u32 be32(const u8* p) {
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}

// stb_image grows its buffer for the inflated image data up to 4 GiB, whatever
// the header says, so a small file of deflated zeros could claim that much.
// Inflate the data once into scratch space first and refuse a file whose data
// outgrows what its header's size, depth and colour type can use, or one with a
// chunk before IEND whose length runs past its end (stb_image acts on a chunk
// once it has read its 8-byte header, and keeps reading chunks after the
// compressed stream has ended).
bool imageDataFitsHeader(const u8* bytes, u64 byteCount) {
    if (byteCount < 33) return false;
    const u64 width = be32(bytes + 16), height = be32(bytes + 20);
    const u64 depth = bytes[24];
    const u8 colorType = bytes[25];
    const u64 channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    const u64 rowBytes = (width * channels * depth + 7) / 8;
    // Interlaced images add a filter byte and a partial byte per row of each pass.
    const u64 limit = height * (1 + rowBytes) + 8 * height + 1024;

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    u8 scratch[16384];
    u64 produced = 0;
    int status = Z_OK;
    bool fits = true;
    for (u64 at = 8; at + 8 <= byteCount && fits;) {
        const u64 length = be32(bytes + at);
        // stb_image sizes its chunk buffer from the length before it reads the
        // data, so a length past the end would cost up to 2 GiB for nothing.
        if (byteCount - at < 12 || length > byteCount - at - 12) {
            fits = false;
            break;
        }
        if (std::memcmp(bytes + at + 4, "IEND", 4) == 0) break;
        if (status != Z_STREAM_END && std::memcmp(bytes + at + 4, "IDAT", 4) == 0) {
            stream.next_in = const_cast<u8*>(bytes + at + 8);
            stream.avail_in = uInt(length);
            while (stream.avail_in > 0 && status == Z_OK && fits) {
                stream.next_out = scratch;
                stream.avail_out = sizeof(scratch);
                status = inflate(&stream, Z_NO_FLUSH);
                produced += sizeof(scratch) - stream.avail_out;
                fits = produced <= limit;
                if (status == Z_BUF_ERROR) status = Z_OK; // wants the next chunk
                else if (status != Z_OK && status != Z_STREAM_END) break;
            }
        }
        at += 12 + length;
    }
    inflateEnd(&stream);
    return fits;
}

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};
using DecodedPixels = std::unique_ptr<stbi_uc, StbFree>;

// RGBA8 pixels of a PNG within the caps, or null.
DecodedPixels decodeRGBA(const u8* bytes, u64 byteCount, u32& width, u32& height);

} // namespace

bool readPNGSize(const u8* bytes, u64 byteCount, u32& width, u32& height) {
    if (bytes == nullptr || byteCount < 4 || byteCount > u64(INT_MAX) || std::memcmp(bytes, kPNGStart, 4) != 0) {
        return false;
    }
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(bytes, int(byteCount), &w, &h, &channels) == 0) return false;
    if (w <= 0 || h <= 0 || u32(w) > kMaxImageDimension || u32(h) > kMaxImageDimension) return false;
    // stb_image decodes a 16-bit image to 16 bits a channel first, then narrows
    // it: the pixels cost what they cost at the stored depth.
    const u64 bytesPerPixel = byteCount > 24 && bytes[24] == 16 ? 8 : 4;
    if (u64(w) * u64(h) * bytesPerPixel > kMaxDecodedImageBytes) return false;
    width = u32(w);
    height = u32(h);
    return true;
}

namespace {

DecodedPixels decodeRGBA(const u8* bytes, u64 byteCount, u32& width, u32& height) {
    u32 w = 0, h = 0;
    if (!readPNGSize(bytes, byteCount, w, h) || !imageDataFitsHeader(bytes, byteCount)) return nullptr;
    int dw = 0, dh = 0, channels = 0;
    DecodedPixels decoded(stbi_load_from_memory(bytes, int(byteCount), &dw, &dh, &channels, 4));
    // The size was checked from the header; a decode that disagrees with it is not trusted.
    if (decoded == nullptr || dw != int(w) || dh != int(h)) return nullptr;
    width = w;
    height = h;
    return decoded;
}

} // namespace

bool decodePNG(const u8* bytes, u64 byteCount, std::vector<u8>& pixels, u32& width, u32& height) {
    u32 w = 0, h = 0;
    DecodedPixels decoded = decodeRGBA(bytes, byteCount, w, h);
    if (decoded == nullptr) return false;
    pixels.assign(decoded.get(), decoded.get() + u64(w) * h * 4);
    width = w;
    height = h;
    return true;
}

std::unique_ptr<Texture> loadReplacementTexture(grael::RenderDevice* device, grael::RenderCommandList* commandList,
                                                const std::vector<u8>& fileBytes,
                                                std::unique_ptr<grael::RenderBuffer>& uploadBuffer) {
    if (fileBytes.size() < 4) return nullptr;
    auto texture = std::make_unique<Texture>();
    if (std::memcmp(fileBytes.data(), "DDS ", 4) == 0) {
        if (!texture->setDDS(device, commandList, fileBytes.data(), fileBytes.size(), uploadBuffer)) return nullptr;
        return texture;
    }
    if (std::memcmp(fileBytes.data(), kPNGStart, 4) == 0) {
        u32 width = 0, height = 0;
        DecodedPixels pixels = decodeRGBA(fileBytes.data(), fileBytes.size(), width, height);
        if (pixels == nullptr) return nullptr;
        texture->setRGBA32(device, commandList, pixels.get(), width, height, width * 4, uploadBuffer);
        return texture;
    }
    return nullptr;
}

} // namespace Prismo
