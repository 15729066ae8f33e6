#pragma once

// The three library images of the shortcut (vertical capsule, horizontal
// capsule, hero banner), built from one downloaded picture of the game: the
// picture fitted whole over a blurred, darkened copy of itself that fills the
// frame, each encoded as a JPEG in memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvn::steam {

struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels; // RGB, row-major, rows end to end
    bool empty() const { return pixels.empty(); }
};

struct ArtworkFile {
    std::string name;
    std::vector<std::uint8_t> content; // a complete JPEG file
};

struct ArtworkSpec {
    std::string_view suffix;
    std::int32_t source;
    std::int32_t width;
    std::int32_t height;
};

inline constexpr ArtworkSpec artwork_specs[] = {
    {"p", 0, 600, 900},
    {"", 0, 920, 430},
    {"_hero", 0, 1920, 620},
};

// Pictures whose header claims more than this are refused before decoding.
inline constexpr std::int32_t max_image_side = 8192;
inline constexpr std::int64_t max_image_pixels = std::int64_t{4096} * 4096;
// A download larger than this is abandoned.
inline constexpr std::size_t max_download_bytes = std::size_t{32} << 20;

// The build's artwork source address; empty when the build names none.
std::string_view artwork_source_address();

// Where make_artwork takes its picture from: the build's address, downloaded
// and decoded by fetch_image, unless replaced (the tests use a local file).
struct ArtworkSource {
    std::string address;
    std::function<Image(const std::string& address)> fetch;
};
// Replaces the source; none restores the build's. Only while no worker runs.
void set_artwork_source(std::optional<ArtworkSource> source);

// Decodes a PNG/JPEG/... file to RGB; empty when it does not decode or its
// header claims a size above the caps.
Image decode_image(std::span<const std::uint8_t> file);
// Downloads and decodes one source; empty on any failure.
Image fetch_image(const std::string& address);

Image resize_bilinear(const Image& source, std::int32_t width, std::int32_t height);
Image compose_artwork(const Image& source, std::int32_t width, std::int32_t height);
std::vector<std::uint8_t> encode_jpeg(const Image& image);

// One file per row of artwork_specs, named <id><suffix>.jpg, from the decoded
// sources (indexed by the rows' source); rows whose source is empty are skipped.
std::vector<ArtworkFile> make_artwork_from(std::uint32_t app_id, std::span<const Image> sources);
// Fetches the build's sources once and makes the files. Never fails: the list
// is empty when nothing could be had, and `note` (when given) then says why.
std::vector<ArtworkFile> make_artwork(std::uint32_t app_id, std::string* note = nullptr);

// Writes each file into `folder`, replacing files of the same name; returns how
// many were written.
std::int32_t write_artwork(const std::filesystem::path& folder, std::span<const ArtworkFile> files);

} // namespace kvn::steam
