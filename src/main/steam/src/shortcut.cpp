/*
 * Adds the program to the shortcut list of each user in an Installation, or refreshes the entry
 * already there. For each user, add_shortcut parses the list into a VdfNode tree, backs up the
 * bytes it read, finds or creates the entry, and puts the new list in place through a staged file
 * before writing artwork. The quoted program path ties this together: it is the stored Exe, the
 * key for finding the entry again, and part of the app id, so it must be built the same way
 * everywhere. An error stops at that user, and lists already replaced for earlier users stay
 * replaced.
 */
#include "kvn/steam/shortcut.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/durable_file.h"
#include "platform/folders.h"

namespace kvn::steam {

namespace fs = std::filesystem;

namespace {

constexpr const char* list_name = "shortcuts.vdf";
constexpr const char* backup_suffix = ".kvntarnix-backup";
constexpr const char* new_suffix = ".kvntarnix-new";

// Takes and returns the raw running value, without the usual inversions at start and end, so that
// calls can be chained: running "a" and then "b" gives the same value as running "ab" once.
std::uint32_t crc32(std::uint32_t crc, std::string_view bytes) {
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, which applies
        // the polynomial without a branch: 2 becomes 1, while 1 becomes 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// The backup holds the list as it was read; the client may later rewrite the
// list in place, so the backup is a copy of its own, never a second name.
void write_backup(const fs::path& backup, const Bytes& bytes) {
    // Written beside the backup first, so a write that fails halfway leaves the previous backup
    // whole. Failure isn't reported to the caller; only the staged file is cleaned up.
    fs::path staged = backup;
    staged += ".temp";
    if (platform::write_file(staged, bytes, {.sync = true}) && platform::replace_file(staged, backup)) return;
    std::error_code ec;
    fs::remove(staged, ec);
}

// Any child named "Exe" is preferred over one named "exe", whatever their order. The pointer leads
// into `entry` and holds only until its children change.
const VdfNode* exe_child(const VdfNode& entry) {
    for (const char* key : {"Exe", "exe"}) {
        for (const VdfNode& child : entry.children) {
            if (child.key == key) return &child;
        }
    }
    return nullptr;
}

std::string unreadable(const fs::path& list) {
    return "Steam's shortcut list (" + to_utf8(list) + ") couldn't be read, so it was left alone.";
}

} // namespace

// The checksum runs over the quoted path followed directly by the name, is inverted, and gets its
// top bit set: 0x12345678 would become 0x92345678. Changing the quoting or the name changes the
// id.
std::uint32_t shortcut_app_id(std::string_view quoted_exe, std::string_view display_name) {
    std::uint32_t crc = crc32(0xFFFFFFFFu, quoted_exe);
    crc = crc32(crc, display_name);
    return ~crc | 0x80000000u;
}

std::string to_utf8(const fs::path& path) { return path.string(); }

// Escapes the characters that stay special inside a shell's double quotes, so /opt/a$b/game
// becomes "/opt/a\$b/game" with the quotes included.
std::string quoted_utf8(const fs::path& path) {
    std::string quoted = "\"";
    for (char c : to_utf8(path)) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// An empty file gives empty Bytes, not nullopt; add_shortcut relies on the difference to tell an
// empty list from an unreadable one.
std::optional<Bytes> read_file_bytes(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::nullopt; // opens, but reads fail
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::vector<VdfNode> shortcut_fields(const fs::path& exe) {
    const std::string quoted_exe = quoted_utf8(exe);
    std::string folder = to_utf8(exe);
    // Cuts from the last slash on: /opt/game/run leaves /opt/game. A path without a slash is
    // erased whole.
    folder.erase(folder.find_last_of('/') == std::string::npos ? 0 : folder.find_last_of('/'));
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    const std::uint32_t id = shortcut_app_id(quoted_exe, product_name);

    std::vector<VdfNode> fields;
    // The id has its top bit set, so it is stored as a negative number with the same 32 bits.
    fields.push_back(make_int32_node("appid", static_cast<std::int32_t>(id)));
    fields.push_back(make_string_node("AppName", std::string(product_name)));
    fields.push_back(make_string_node("Exe", quoted_exe));
    fields.push_back(make_string_node("StartDir", quoted_utf8(folder)));
    fields.push_back(make_string_node("icon", to_utf8(exe)));
    fields.push_back(make_string_node("ShortcutPath", ""));
    fields.push_back(make_string_node("LaunchOptions", ""));
    fields.push_back(make_int32_node("IsHidden", 0));
    fields.push_back(make_int32_node("AllowDesktopConfig", 1));
    fields.push_back(make_int32_node("AllowOverlay", 1));
    fields.push_back(make_int32_node("OpenVR", 0));
    fields.push_back(make_int32_node("Devkit", 0));
    fields.push_back(make_string_node("DevkitGameID", ""));
    fields.push_back(make_int32_node("DevkitOverrideAppID", 0));
    fields.push_back(make_int32_node("LastPlayTime", 0));
    fields.push_back(make_string_node("FlatpakAppID", ""));
    fields.push_back(make_map_node("tags"));
    return fields;
}

// Each early return leaves a message saying what went wrong; `ok` is set only at the end. The
// fields depend on the program path alone, so one set serves all users.
Result add_shortcut(const Installation& installation, const fs::path& exe, const std::vector<ArtworkFile>& artwork,
                    const std::string& artwork_note) {
    Result result;
    if (exe.empty()) {
        result.message = "Couldn't find this program's own file.";
        return result;
    }
    const std::string quoted_exe = quoted_utf8(exe);
    const std::vector<VdfNode> fields = shortcut_fields(exe);

    for (const std::string& user : installation.user_ids) {
        const fs::path config = installation.steam_dir / "userdata" / user / "config";
        std::error_code ec;
        // The error isn't checked here: if the folder is missing, the staged write below fails and
        // reports it.
        fs::create_directories(config, ec);
        const fs::path list = config / list_name;

        VdfNode root;
        const fs::file_status status = fs::status(list, ec);
        // A missing list is fine and starts a new one, though it may set `ec` as well. Any other
        // error must stop here, or an existing list would be taken for absent and overwritten.
        if (ec && status.type() != fs::file_type::not_found) {
            result.message = unreadable(list);
            return result;
        }
        if (fs::exists(status)) {
            std::optional<Bytes> bytes = read_file_bytes(list);
            if (!bytes) {
                result.message = unreadable(list);
                return result;
            }
            std::size_t cursor = 0;
            // parse_vdf needs a closing byte and would refuse an empty file, so that case skips it
            // and leaves `root` without children.
            if (!bytes->empty() && !parse_vdf(*bytes, cursor, root)) {
                result.message = unreadable(list);
                return result;
            }
            // Made only after the list has parsed, so a damaged list can't take the place of a
            // good backup.
            fs::path backup = list;
            backup += backup_suffix;
            write_backup(backup, *bytes);
        }

        VdfNode* shortcuts = nullptr;
        for (VdfNode& child : root.children) {
            if (child.key == "shortcuts") {
                shortcuts = &child;
                break;
            }
        }
        // The pointer leads into root.children, so nothing may be added to that vector from here
        // until the tree is written.
        if (shortcuts == nullptr) shortcuts = &root.children.emplace_back(make_map_node("shortcuts"));

        VdfNode* entry = nullptr;
        bool added_here = false;
        for (VdfNode& candidate : shortcuts->children) {
            const VdfNode* exe_node = exe_child(candidate);
            if (exe_node != nullptr && exe_node->text == quoted_exe) {
                entry = &candidate;
                break;
            }
        }
        if (entry == nullptr) {
            // The key is the number of entries before this one is added: with two already there,
            // the new key is "2".
            entry = &shortcuts->children.emplace_back(make_map_node(std::to_string(shortcuts->children.size())));
            added_here = true;
        }
        // An existing entry keeps its key and its place in the list; its fields are swapped for
        // the fresh set.
        entry->children = fields;

        Bytes out;
        write_vdf(out, root);
        // The list keeps its old content until the staged file is completely written and synced;
        // only then is it replaced.
        fs::path staged = list;
        staged += new_suffix;
        if (!platform::write_file(staged, out, {.sync = true})) {
            result.message = "Couldn't write " + to_utf8(staged) + ".";
            return result;
        }
        if (!platform::replace_file(staged, list)) {
            result.message = "Couldn't replace " + to_utf8(list) + ": " + std::strerror(errno);
            return result;
        }
        platform::sync_parent_folder(list);

        // Stays true once any user got a new entry, even if later users only had theirs updated.
        result.added = result.added || added_here;
        fs::create_directories(config / "grid", ec);
        result.artwork_written = write_artwork(config / "grid", artwork);
    }
    result.ok = true;
    // The note is passed on only when there was no artwork to write.
    result.message = artwork.empty() ? artwork_note : std::string{};
    return result;
}

// An empty path is handed on so that the other overload words the error.
Result add_shortcut(const Installation& installation) {
    const fs::path exe = platform::executable_path();
    if (exe.empty()) return add_shortcut(installation, exe, {});
    std::string note;
    // The id comes from the same quoted path and name as in shortcut_fields, so the artwork is
    // made for the id stored in the entry.
    const std::vector<ArtworkFile> artwork = make_artwork(shortcut_app_id(quoted_utf8(exe), product_name), &note);
    return add_shortcut(installation, exe, artwork, note);
}

} // namespace kvn::steam
