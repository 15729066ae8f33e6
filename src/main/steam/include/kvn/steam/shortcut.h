#pragma once

// "Add to Steam": the program's entry in every Steam user's shortcut list
// (userdata/<id>/config/shortcuts.vdf), added or updated, with its artwork in
// the user's grid folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvn/steam/artwork.h"
#include "kvn/steam/installation.h"
#include "kvn/steam/vdf.h"

namespace kvn::steam {

inline constexpr std::string_view product_name = "Korvane Tarnixed";

struct Result {
    bool ok = false;
    bool added = false;               // some list received a new entry
    std::int32_t artwork_written = 0; // images written for the last user whose list was replaced
    std::string message;              // the failure when !ok; when ok, why no artwork was added (or empty)
};

// CRC-32 (zlib's) of the quoted executable path followed by the display name,
// with bit 31 set.
std::uint32_t shortcut_app_id(std::string_view quoted_exe, std::string_view display_name);

// A path as the client's command line expects it: between double quotes, with
// the characters that stay special inside them (" \ $ `) escaped by a backslash.
std::string quoted_utf8(const std::filesystem::path& path);
std::string to_utf8(const std::filesystem::path& path);

// The whole file; none when it cannot be opened or read (distinct from empty).
std::optional<Bytes> read_file_bytes(const std::filesystem::path& path);

// The 17 fields of the program's entry for that executable.
std::vector<VdfNode> shortcut_fields(const std::filesystem::path& exe);

// Adds or updates the entry for `exe` in every user's list, in order, and
// writes `artwork` into the grid folder of each user whose list was replaced.
// `artwork_note` becomes the message of a successful run. Stops at the first
// failure; the users before it keep their new lists. Steam worker thread.
Result add_shortcut(const Installation& installation, const std::filesystem::path& exe,
                    const std::vector<ArtworkFile>& artwork, const std::string& artwork_note = {});
// The same for the running program, with artwork made by make_artwork.
Result add_shortcut(const Installation& installation);

} // namespace kvn::steam
