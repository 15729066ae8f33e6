// stb's decoder and JPEG writer, compiled privately into this file: the
// renderer carries its own copy of stb_image.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-declarations"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include <climits>
#include <cstring>

#include "kvn/steam/artwork.h"

namespace kvn::steam {

Image decode_image(std::span<const std::uint8_t> file) {
    // stb takes the length as an int, so a longer span is refused here instead of being cut short
    // by the cast below.
    if (file.empty() || file.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const auto* data = file.data();
    const int length = static_cast<int>(file.size());
    // The header's size is checked before anything is decoded: a small file can
    // claim an enormous picture.
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) return {};
    // The product is taken in 64 bits so that it can't overflow an int before it is compared with
    // the limit.
    if (width < 1 || height < 1 || width > max_image_side || height > max_image_side ||
        std::int64_t{width} * height > max_image_pixels) {
        return {};
    }
    // The final 3 makes stb convert every picture to three bytes per pixel, while `channels` still
    // receives the file's own count. Sizes below must therefore use 3, not `channels`.
    unsigned char* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 3);
    if (pixels == nullptr) return {};
    Image image;
    image.width = width;
    image.height = height;
    // A 4 by 2 picture copies 4 * 2 * 3 = 24 bytes. The copy has to come before stbi_image_free,
    // which releases stb's buffer.
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    stbi_image_free(pixels);
    return image;
}

// An empty result means there was nothing to encode or the encoder failed. The pixels must hold
// width * height * 3 bytes, since stb reads that many without a length to check against.
std::vector<std::uint8_t> encode_jpeg(const Image& image) {
    std::vector<std::uint8_t> out;
    if (image.empty()) return out;
    // stb hands over the JPEG in pieces, so each call appends. The lambda captures nothing because
    // stb wants a plain function pointer; the vector travels through `context` instead.
    auto append = [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* begin = static_cast<const std::uint8_t*>(data);
        bytes->insert(bytes->end(), begin, begin + size);
    };
    // Pieces may already have been appended when the encoder fails, so they are cleared rather
    // than returned as a cut-off file.
    if (stbi_write_jpg_to_func(append, &out, image.width, image.height, 3, image.pixels.data(), 92) == 0) out.clear();
    return out;
}

} // namespace kvn::steam
