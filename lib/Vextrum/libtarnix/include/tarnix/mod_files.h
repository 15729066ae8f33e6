#pragma once

// Reading a mod's files, the same for a zip container and for a folder. Names
// are UTF-8, relative to the mod's root, matched exactly (case-sensitive, no
// folder stripping). Nothing here throws for file-system trouble.
//
// A handle has no lock: one thread uses it at a time (the mod mutex's holder,
// or the installer's own flow).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tarnix/mod_errors.h"

struct zip;

namespace tarnix::mods {

// The file-name ending of a code mod's native and offline-translated
// libraries on this system: what the installer copies beside a mod and what
// the loader opens.
#ifdef _WIN32
inline constexpr char native_library_suffix[] = ".dll";
#else
inline constexpr char native_library_suffix[] = ".so";
#endif

// The largest size a mod file may declare before it is read: a hostile entry
// header must not make us allocate gigabytes. By name: "mod.json" 1 MiB, the
// thumbnails 16 MiB, "patch.bps" 256 MiB, code and anything else 512 MiB.
std::uint64_t max_mod_file_size(const std::string& name);

struct ModFileHandle {
    virtual ~ModFileHandle() = default;
    // The whole file; `found` false (and the list empty) when it is missing,
    // unreadable, too large or damaged.
    virtual std::vector<std::uint8_t> read_file(const std::string& name, bool& found) = 0;
    virtual bool file_exists(const std::string& name) = 0;
};

// A zip archive, kept open for the handle's life. Entries are checked against
// their CRC-32 as they are read.
class ZipModFileHandle final : public ModFileHandle {
public:
    // Error 3 when the file cannot be opened, 4 when it is no readable zip.
    ZipModFileHandle(const std::filesystem::path& path, ModOpenError& error);
    // An archive held in memory (the bytes are copied); error 4 when unreadable.
    ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenError& error);
    ~ZipModFileHandle() override;
    ZipModFileHandle(const ZipModFileHandle&) = delete;
    ZipModFileHandle& operator=(const ZipModFileHandle&) = delete;

    std::vector<std::uint8_t> read_file(const std::string& name, bool& found) override;
    bool file_exists(const std::string& name) override;

private:
    std::vector<std::uint8_t> memory_; // the archive when opened from memory
    ::zip* archive_ = nullptr;
};

// A folder. Only regular files are read (links are followed).
class LooseModFileHandle final : public ModFileHandle {
public:
    // Error 3 when the path's attributes cannot be read, 2 when it is no folder.
    LooseModFileHandle(const std::filesystem::path& path, ModOpenError& error);

    std::vector<std::uint8_t> read_file(const std::string& name, bool& found) override;
    bool file_exists(const std::string& name) override;

private:
    std::filesystem::path root_path_;
};

} // namespace tarnix::mods
