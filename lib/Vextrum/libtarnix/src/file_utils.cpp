#include "tarnix/file_utils.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/durable_file.h"
#include "tarnix/damaged_files.h"

namespace tarnix {

namespace fs = std::filesystem;

fs::path temp_file_path(const fs::path& path) {
    fs::path p = path;
    p += ".temp";
    return p;
}

fs::path backup_file_path(const fs::path& path) {
    fs::path p = path;
    p += ".bak";
    return p;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return {};
    }
    try {
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {}; // a folder in the file's place, or a read error
    }
}

std::vector<std::uint8_t> read_file(const fs::path& path, std::size_t max_bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return {};
    }
    // In steps, so that a short file never costs the whole bound in memory.
    constexpr std::size_t step = 1u << 20;
    std::vector<std::uint8_t> bytes;
    try {
        while (bytes.size() < max_bytes && file) {
            const std::size_t at = bytes.size();
            bytes.resize(at + std::min(step, max_bytes - at));
            file.read(reinterpret_cast<char*>(bytes.data() + at), static_cast<std::streamsize>(bytes.size() - at));
            bytes.resize(at + static_cast<std::size_t>(file.gcount()));
        }
    } catch (const std::ios_base::failure&) {
        return {};
    }
    return bytes;
}

bool write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream file = open_output_file_with_backup(path, std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    const fs::path temp = temp_file_path(path);
    if (!file || !platform::sync_file(temp) || !platform::replace_file(temp, path)) {
        std::error_code ec;
        fs::remove(temp, ec);
        return false;
    }
    platform::sync_parent_folder(path);
    return true;
}

bool read_json(std::istream& in, nlohmann::json& out) {
    try {
        nlohmann::json parsed;
        in >> parsed; // reads the first value; text after it is left alone
        out = std::move(parsed);
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

bool read_json(std::ifstream& file, nlohmann::json& out) {
    return file.is_open() && read_json(static_cast<std::istream&>(file), out);
}

namespace {

bool read_usable_json(std::istream& in, nlohmann::json& out, const JsonCheck& usable) {
    nlohmann::json parsed;
    if (!read_json(in, parsed) || (usable && !usable(parsed))) {
        return false;
    }
    out = std::move(parsed);
    return true;
}

bool read_usable_json(const fs::path& path, nlohmann::json& out, const JsonCheck& usable) {
    std::ifstream file(path);
    return file.is_open() && read_usable_json(static_cast<std::istream&>(file), out, usable);
}

} // namespace

bool read_json_text(std::string_view text, nlohmann::json& out, const JsonCheck& usable) {
    std::istringstream in{std::string(text)};
    return read_usable_json(in, out, usable);
}

bool read_json_with_backups(const fs::path& path, nlohmann::json& out, const JsonCheck& usable) {
    if (read_usable_json(path, out, usable)) {
        return true;
    }
    std::error_code ec;
    const bool damaged = fs::exists(fs::symlink_status(path, ec)) && !fs::is_directory(path, ec);
    // Moved before the backup is read, so that whatever the caller writes next
    // cannot rotate the damaged file over a good backup.
    const fs::path kept_as = damaged ? keep_damaged_file(path) : fs::path{};
    const bool from_backup = read_usable_json(backup_file_path(path), out, usable);
    if (damaged) {
        report_damaged_file(DamagedFile{path, kept_as, from_backup});
    }
    return from_backup;
}

std::ifstream open_backup_input_file(const fs::path& path, std::ios_base::openmode mode) {
    return std::ifstream(backup_file_path(path), mode | std::ios_base::in);
}

std::ifstream open_input_file_with_backup(const fs::path& path, std::ios_base::openmode mode) {
    std::ifstream file(path, mode | std::ios_base::in);
    if (file.is_open()) {
        return file;
    }
    return open_backup_input_file(path, mode);
}

std::ofstream open_output_file_with_backup(const fs::path& path, std::ios_base::openmode mode) {
    return std::ofstream(temp_file_path(path), mode | std::ios_base::out | std::ios_base::trunc);
}

bool finalize_output_file_with_backup(const fs::path& path) {
    // The new contents must be on disk before they take the file's name, or a
    // power loss could leave an empty file under that name.
    const fs::path temp = temp_file_path(path);
    if (!platform::sync_file(temp)) {
        return false;
    }
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (!platform::keep_backup(path, backup_file_path(path))) {
            return false;
        }
    }
    // rename replaces the file atomically: a reader or a crash sees the old or the new file.
    if (!platform::replace_file(temp, path)) {
        return false;
    }
    platform::sync_parent_folder(path);
    return true;
}

std::string json_text(const nlohmann::json& document) {
    // Invalid UTF-8 in a string is replaced rather than thrown out of a save.
    return document.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool save_json_with_backups(const fs::path& path, const nlohmann::json& document) {
    std::ofstream file = open_output_file_with_backup(path);
    if (!file.is_open()) {
        return false;
    }
    file << json_text(document);
    file.close();
    if (!file) {
        return false;
    }
    return finalize_output_file_with_backup(path);
}

} // namespace tarnix
