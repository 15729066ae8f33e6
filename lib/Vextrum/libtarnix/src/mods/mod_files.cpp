// Zip and folder access to a mod's files.

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "tarnix/mod_files.h"

namespace tarnix::mods {

namespace fs = std::filesystem;

std::uint64_t max_mod_file_size(const std::string& name) {
    constexpr std::uint64_t mib = 1u << 20;
    if (name == "mod.json") {
        return mib;
    }
    if (name == "thumb.dds" || name == "thumb.png") {
        return 16 * mib;
    }
    if (name == "patch.bps") {
        return 256 * mib;
    }
    return 512 * mib;
}

namespace {

ModOpenError zip_open_error(int code) {
    return code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_NOENT ? ModOpenError::FileError
                                                                              : ModOpenError::InvalidZip;
}

} // namespace

ZipModFileHandle::ZipModFileHandle(const fs::path& path, ModOpenError& error) {
    // Opened once by the C runtime first, so that an unopenable file is told
    // apart from one that is no zip.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = ModOpenError::FileError;
        return;
    }
    std::fclose(file);
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    error = archive_ == nullptr ? zip_open_error(code) : ModOpenError::Good;
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::uint8_t> bytes, ModOpenError& error)
    : memory_(bytes.begin(), bytes.end()) {
    error = ModOpenError::InvalidZip;
    zip_error_t zip_error;
    zip_error_init(&zip_error);
    zip_source_t* source = zip_source_buffer_create(memory_.data(), memory_.size(), 0, &zip_error);
    if (source != nullptr) {
        archive_ = zip_open_from_source(source, ZIP_RDONLY, &zip_error);
        if (archive_ == nullptr) {
            zip_source_free(source);
        } else {
            error = ModOpenError::Good;
        }
    }
    zip_error_fini(&zip_error);
}

ZipModFileHandle::~ZipModFileHandle() {
    if (archive_ != nullptr) {
        zip_discard(archive_);
    }
}

std::vector<std::uint8_t> ZipModFileHandle::read_file(const std::string& name, bool& found) {
    found = false;
    if (archive_ == nullptr) {
        return {};
    }
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_RAW);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > max_mod_file_size(name)) {
        return {};
    }
    zip_file_t* entry = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (entry == nullptr) {
        return {};
    }
    // Grown as the data arrives, not sized from the header: a damaged entry
    // that declares hundreds of MiB but holds little costs only what it holds.
    const auto size = static_cast<std::size_t>(stat.size);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::min<std::size_t>(size, 1u << 20));
    bool ok = true;
    while (bytes.size() < size) {
        const std::size_t done = bytes.size();
        const std::size_t chunk = std::min<std::size_t>(size - done, 1u << 16);
        bytes.resize(done + chunk);
        zip_int64_t n = zip_fread(entry, bytes.data() + done, chunk);
        if (n <= 0) {
            ok = false;
            break;
        }
        bytes.resize(done + static_cast<std::size_t>(n));
    }
    // The CRC is compared when the stream reaches its end, so read once more:
    // anything but a clean end (more data, a CRC or inflate error) is damage.
    std::uint8_t extra;
    ok = ok && zip_fread(entry, &extra, 1) == 0;
    zip_fclose(entry);
    if (!ok) {
        return {};
    }
    found = true;
    return bytes;
}

bool ZipModFileHandle::file_exists(const std::string& name) {
    return archive_ != nullptr && zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_RAW) >= 0;
}

LooseModFileHandle::LooseModFileHandle(const fs::path& path, ModOpenError& error) : root_path_(path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        error = ModOpenError::FileError;
    } else if (!fs::is_directory(status)) {
        error = ModOpenError::NotAFileOrFolder;
    } else {
        error = ModOpenError::Good;
    }
}

std::vector<std::uint8_t> LooseModFileHandle::read_file(const std::string& name, bool& found) {
    found = false;
    const fs::path path = root_path_ / fs::path(name);
    std::error_code ec;
    // Regular files only: a fifo or device would block or never end.
    if (!fs::is_regular_file(path, ec) || ec) {
        return {};
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > max_mod_file_size(name)) {
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!bytes.empty() && !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        return {};
    }
    found = true;
    return bytes;
}

bool LooseModFileHandle::file_exists(const std::string& name) {
    std::error_code ec;
    return fs::is_regular_file(root_path_ / fs::path(name), ec);
}

} // namespace tarnix::mods
