/*
 * Turns one picture into the shortcut's library images. make_artwork takes the current source,
 * fetches its picture once and passes it to make_artwork_from, which composes and encodes a JPEG
 * for each row of artwork_specs; write_artwork puts finished files on disk. The drawing helpers
 * build new images and leave their input alone. A failed fetch travels on as an empty image and
 * ends as an empty list. The replaceable source is the only shared mutable state, and a mutex
 * guards it.
 */
#include "kvn/steam/artwork.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#include "platform/download.h"

namespace kvn::steam {

namespace {

// Does no bounds check. The index is (y * width + x) * 3 + channel, so x 2, y 1, channel 0 in a
// 600-wide image is byte 1806. The casts widen before multiplying, so the product isn't limited to
// 32 bits.
std::uint8_t& at(Image& image, std::int32_t x, std::int32_t y, int channel) {
    return image
        .pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) *
                    3 +
                static_cast<std::size_t>(channel)];
}

std::uint8_t at(const Image& image, std::int32_t x, std::int32_t y, int channel) {
    return image
        .pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) *
                    3 +
                static_cast<std::size_t>(channel)];
}

// Gives a black image; a negative side counts as 0, which leaves the pixels empty.
Image blank(std::int32_t width, std::int32_t height) {
    Image image;
    image.width = std::max(width, 0);
    image.height = std::max(height, 0);
    image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3, 0);
    return image;
}

// Each pixel becomes the mean of the 3 x 3 block around it that lies inside.
Image box_blur(const Image& in) {
    Image out = blank(in.width, in.height);
    for (std::int32_t y = 0; y < in.height; ++y) {
        for (std::int32_t x = 0; x < in.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                int count = 0;
                for (std::int32_t dy = -1; dy <= 1; ++dy) {
                    for (std::int32_t dx = -1; dx <= 1; ++dx) {
                        const std::int32_t sx = x + dx;
                        const std::int32_t sy = y + dy;
                        // Neighbours outside are left out, not counted as black, so borders don't
                        // darken: a corner of a larger image averages 4 pixels. The pixel itself
                        // is always inside, so count is never 0.
                        if (sx < 0 || sy < 0 || sx >= in.width || sy >= in.height) continue;
                        sum += at(in, sx, sy, c);
                        ++count;
                    }
                }
                at(out, x, y, c) = static_cast<std::uint8_t>(sum / count);
            }
        }
    }
    return out;
}

// Shrinks by averaging, for each output pixel, the block of source pixels it covers. Integer
// bounds make neighbouring blocks meet without gaps: 5 rows into 2 gives rows 0-1 and 2-4. Needs a
// source that isn't empty.
Image box_reduce(const Image& source, std::int32_t width, std::int32_t height) {
    Image out = blank(width, height);
    const std::int64_t sw = source.width;
    const std::int64_t sh = source.height;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::int64_t y0 = sh * y / height;
        // Keeps at least one row per block when the output is taller than the source: 2 rows into
        // 3 would give row 0 the empty range 0 to 0, which becomes 0 to 1. Without it the division
        // below would be by zero.
        const std::int64_t y1 = std::max(sh * (y + 1) / height, y0 + 1);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int64_t x0 = sw * x / width;
            const std::int64_t x1 = std::max(sw * (x + 1) / width, x0 + 1);
            for (int c = 0; c < 3; ++c) {
                std::int64_t sum = 0;
                for (std::int64_t sy = y0; sy < y1; ++sy) {
                    for (std::int64_t sx = x0; sx < x1; ++sx) {
                        sum += at(source, static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), c);
                    }
                }
                at(out, x, y, c) = static_cast<std::uint8_t>(sum / ((y1 - y0) * (x1 - x0)));
            }
        }
    }
    return out;
}

} // namespace

Image resize_bilinear(const Image& source, std::int32_t width, std::int32_t height) {
    Image out = blank(width, height);
    if (width < 1 || height < 1 || source.empty()) return out;
    const std::int32_t sw = source.width;
    const std::int32_t sh = source.height;
    for (std::int32_t i = 0; i < height; ++i) {
        // Maps pixel centres onto pixel centres, so the picture doesn't shift. For 2 rows into 4
        // the positions are -0.25 (raised to 0), 0.25, 0.75 and 1.25; at the last one y0 and y1
        // are both row 1, so the edge row is repeated.
        const float sy =
            std::max(static_cast<float>(sh) * (static_cast<float>(i) + 0.5f) / static_cast<float>(height) - 0.5f, 0.0f);
        const std::int32_t y0 = std::min(static_cast<std::int32_t>(sy), sh - 1);
        const std::int32_t y1 = std::min(y0 + 1, sh - 1);
        const float fy = sy - static_cast<float>(y0);
        for (std::int32_t j = 0; j < width; ++j) {
            const float sx = std::max(
                static_cast<float>(sw) * (static_cast<float>(j) + 0.5f) / static_cast<float>(width) - 0.5f, 0.0f);
            const std::int32_t x0 = std::min(static_cast<std::int32_t>(sx), sw - 1);
            const std::int32_t x1 = std::min(x0 + 1, sw - 1);
            const float fx = sx - static_cast<float>(x0);
            for (int c = 0; c < 3; ++c) {
                const float p00 = at(source, x0, y0, c);
                const float p01 = at(source, x1, y0, c);
                const float p10 = at(source, x0, y1, c);
                const float p11 = at(source, x1, y1, c);
                const float top = p00 + (p01 - p00) * fx;
                const float bottom = p10 + (p11 - p10) * fx;
                // Adding 0.5 rounds to the nearest value. The blend stays within 0 to 255, so the
                // sum is at most about 255.5 and still fits a byte.
                at(out, j, i, c) = static_cast<std::uint8_t>((bottom - top) * fy + top + 0.5f);
            }
        }
    }
    return out;
}

Image compose_artwork(const Image& source, std::int32_t tw, std::int32_t th) {
    Image target = blank(tw, th);
    if (source.empty() || tw < 1 || th < 1) return target;
    const std::int32_t sw = source.width;
    const std::int32_t sh = source.height;
    const float scale_x = static_cast<float>(tw) / static_cast<float>(sw);
    const float scale_y = static_cast<float>(th) / static_cast<float>(sh);

    // The larger ratio fills the frame, and the smaller one, used for the foreground, shows the
    // picture whole. A 1000x500 source in a 600x900 frame has ratios 0.6 and 1.8: the background
    // is 1800x900, cropped 600 pixels on each side, and the foreground is 600x300, placed 300
    // pixels down.
    const float cover = std::max(scale_x, scale_y);
    const auto cw = static_cast<std::int32_t>(static_cast<float>(sw) * cover + 0.5f);
    const auto ch = static_cast<std::int32_t>(static_cast<float>(sh) * cover + 0.5f);
    // The blur works on a reduced copy: about a 24th of the cover size.
    const std::int32_t sw2 = std::max(cw / 24, 1);
    const std::int32_t sh2 = std::max(ch / 24, 1);
    const Image small = box_blur(box_blur(box_reduce(source, sw2, sh2)));
    const Image background = resize_bilinear(small, cw, ch);

    const std::int32_t ox = (cw - tw) / 2;
    const std::int32_t oy = (ch - th) / 2;
    for (std::int32_t y = 0; y < th; ++y) {
        for (std::int32_t x = 0; x < tw; ++x) {
            // The clamp covers a background that rounding has left short of the frame, by
            // repeating its edge pixel.
            const std::int32_t bx = std::clamp(x + ox, 0, cw - 1);
            const std::int32_t by = std::clamp(y + oy, 0, ch - 1);
            // Darkens to two fifths, so 255 becomes 102.
            for (int c = 0; c < 3; ++c)
                at(target, x, y, c) = static_cast<std::uint8_t>(2 * at(background, bx, by, c) / 5);
        }
    }

    const float fit = std::min(scale_x, scale_y);
    const auto fw = static_cast<std::int32_t>(static_cast<float>(sw) * fit + 0.5f);
    const auto fh = static_cast<std::int32_t>(static_cast<float>(sh) * fit + 0.5f);
    // A very thin picture can round to nothing: 8000x1 in a 600x900 frame has a fitted height of
    // 0.075, which becomes 0. The frame then keeps only its background.
    if (fw >= 1 && fh >= 1) {
        const Image foreground = resize_bilinear(source, fw, fh);
        const std::int32_t left = (tw - fw) / 2;
        const std::int32_t top = (th - fh) / 2;
        for (std::int32_t y = 0; y < fh; ++y) {
            const std::int32_t ty = top + y;
            if (ty < 0 || ty >= th) continue;
            for (std::int32_t x = 0; x < fw; ++x) {
                const std::int32_t tx = left + x;
                if (tx < 0 || tx >= tw) continue;
                for (int c = 0; c < 3; ++c) at(target, tx, ty, c) = at(foreground, x, y, c);
            }
        }
    }
    return target;
}

std::string_view artwork_source_address() { return KVN_STEAM_ARTWORK_ADDRESS; }

namespace {

std::mutex g_source_mutex;
std::optional<ArtworkSource> g_replaced_source;

// Returns a copy, so the lock is released before the caller starts the slow fetch.
ArtworkSource current_source() {
    std::lock_guard lock(g_source_mutex);
    if (g_replaced_source) return *g_replaced_source;
    return {std::string(artwork_source_address()), [](const std::string& address) { return fetch_image(address); }};
}

} // namespace

void set_artwork_source(std::optional<ArtworkSource> source) {
    std::lock_guard lock(g_source_mutex);
    g_replaced_source = std::move(source);
}

Image fetch_image(const std::string& address) {
    if (address.empty()) return {};
    std::optional<std::vector<std::uint8_t>> bytes = platform::download(address, max_download_bytes);
    if (!bytes || bytes->empty()) return {};
    return decode_image(*bytes);
}

std::vector<ArtworkFile> make_artwork_from(std::uint32_t app_id, std::span<const Image> sources) {
    std::vector<ArtworkFile> files;
    for (const ArtworkSpec& spec : artwork_specs) {
        // A row that points beyond the given sources is skipped, as is one whose source is empty,
        // so the result can be shorter than artwork_specs.
        if (spec.source < 0 || static_cast<std::size_t>(spec.source) >= sources.size()) continue;
        const Image& source = sources[static_cast<std::size_t>(spec.source)];
        if (source.empty()) continue;
        ArtworkFile file;
        // For an id of 3000000000 the rows give 3000000000p.jpg, 3000000000.jpg and
        // 3000000000_hero.jpg.
        file.name = std::to_string(app_id) + std::string(spec.suffix) + ".jpg";
        file.content = encode_jpeg(compose_artwork(source, spec.width, spec.height));
        if (!file.content.empty()) files.push_back(std::move(file));
    }
    return files;
}

std::vector<ArtworkFile> make_artwork(std::uint32_t app_id, std::string* note) {
    const ArtworkSource source = current_source();
    if (source.address.empty()) {
        if (note != nullptr) *note = "This build names no artwork service, so the shortcut has no artwork.";
        return {};
    }
    // One element is enough because all rows of artwork_specs use source 0; a row with another
    // index would need its picture added here. A source without a fetch function counts as an
    // empty picture.
    const Image sources[] = {source.fetch ? source.fetch(source.address) : Image{}};
    std::vector<ArtworkFile> files = make_artwork_from(app_id, sources);
    if (files.empty() && note != nullptr) *note = "The artwork couldn't be downloaded, so the shortcut has none.";
    return files;
}

std::int32_t write_artwork(const std::filesystem::path& folder, std::span<const ArtworkFile> files) {
    std::int32_t written = 0;
    for (const ArtworkFile& file : files) {
        std::ofstream out(folder / file.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.content.data()),
                  static_cast<std::streamsize>(file.content.size()));
        // Closing flushes what is still buffered, so the test below also catches late write
        // errors. A file that couldn't be opened fails the same test, and the loop goes on with
        // the next one.
        out.close();
        if (out) ++written;
    }
    return written;
}

} // namespace kvn::steam
