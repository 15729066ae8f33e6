#pragma once

// Whole-file helpers and the safe-write rule of every file the runtime writes
// (settings, saves, stored ROMs, the mods list): new contents go to P.temp,
// which is flushed to disk and renamed over P, and the previous P is kept as
// P.bak. A reader that cannot use P falls back to P.bak. P itself is always
// either the old or the new contents, whenever the process dies. A P that
// exists but cannot be used is moved aside first (damaged_files.h): a file
// that did not load is never rotated into P.bak.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnix {

std::filesystem::path temp_file_path(const std::filesystem::path& path);   // P.temp
std::filesystem::path backup_file_path(const std::filesystem::path& path); // P.bak

// The file's bytes; empty when it cannot be opened.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
// At most the first max_bytes of the file; empty when it cannot be opened.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path, std::size_t max_bytes);
// Replaces the file with `bytes` through its temporary file (no backup is
// kept); false on failure, with the file unchanged.
bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Parses the first JSON value of an opened file; false when not open or not JSON.
bool read_json(std::ifstream& file, nlohmann::json& out);
bool read_json(std::istream& in, nlohmann::json& out);
// Whether a parsed document is one the reader can use; empty accepts any JSON.
using JsonCheck = std::function<bool(const nlohmann::json&)>;
// read_json of the file, else of its backup, taking only a document that
// `usable` accepts; the last result. A file that exists but gives no usable
// document is kept aside as damaged and reported before the backup is tried.
bool read_json_with_backups(const std::filesystem::path& path, nlohmann::json& out, const JsonCheck& usable = {});
// The same reading of a file's text held in memory: no backup, nothing moved
// aside or reported (the fuzz drivers parse their inputs through it).
bool read_json_text(std::string_view text, nlohmann::json& out, const JsonCheck& usable = {});

std::ifstream open_backup_input_file(const std::filesystem::path& path,
                                     std::ios_base::openmode mode = std::ios_base::in);
// On the file when it opens, else on its backup; the caller checks is_open().
std::ifstream open_input_file_with_backup(const std::filesystem::path& path,
                                          std::ios_base::openmode mode = std::ios_base::in);
// On the temporary file, created or truncated.
std::ofstream open_output_file_with_backup(const std::filesystem::path& path,
                                           std::ios_base::openmode mode = std::ios_base::out);
// Puts the closed temporary file in place of the file, keeping the old file as
// the backup. False (with the file unchanged) on failure.
bool finalize_output_file_with_backup(const std::filesystem::path& path);
// Writes the document (four-space indent, sorted keys) through the rule.
bool save_json_with_backups(const std::filesystem::path& path, const nlohmann::json& document);

// The JSON text form of every file the runtime writes.
std::string json_text(const nlohmann::json& document);

} // namespace tarnix
