#include "prismo/replacement/replacement_image.h"

#include <climits>
#include <cstring>

#include <stb_image.h>

#include "prismo/replacement/dds_format.h"

namespace Prismo {

namespace {

constexpr u8 kPNGStart[4] = {0x89, 0x50, 0x4E, 0x47};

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
    if (u64(w) * u64(h) * 4 > kMaxDecodedImageBytes) return false;
    width = u32(w);
    height = u32(h);
    return true;
}

namespace {

DecodedPixels decodeRGBA(const u8* bytes, u64 byteCount, u32& width, u32& height) {
    u32 w = 0, h = 0;
    if (!readPNGSize(bytes, byteCount, w, h)) return nullptr;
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
