#pragma once

// What the mod tests share: an application folder of their own, mods built in
// it (zip containers through libzip, or folders), and manifest text.

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/temp_folder.h"

namespace mod_test {

using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<std::string, Bytes>>;

inline Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A zip archive with the entries, written to `path`; stored (not deflated)
// when `store` is set, so that tests can find an entry's bytes in the file.
inline bool write_zip(const std::filesystem::path& path, const Entries& entries, bool store = false) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return false;
    }
    for (const auto& [name, data] : entries) {
        // libzip reads the buffer when the archive is closed, so it is copied.
        void* copy = nullptr;
        if (!data.empty()) {
            copy = std::malloc(data.size());
            std::memcpy(copy, data.data(), data.size());
        }
        zip_source_t* source = zip_source_buffer(archive, copy, data.size(), 1);
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        if (store) {
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
    }
    return zip_close(archive) == 0;
}

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A valid manifest for `id` and `game`, with `extra` members merged in.
inline nlohmann::json manifest(const std::string& id, const std::string& game = "fixture",
                               const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json m = {{"game_id", game},
                        {"id", id},
                        {"display_name", "Mod " + id},
                        {"version", "1.0.0"},
                        {"authors", {"someone"}},
                        {"minimum_tarnix_version", "0.0.0"}};
    m.update(extra);
    return m;
}

inline Bytes manifest_bytes(const nlohmann::json& m) { return bytes(m.dump()); }

// A folder mod with its files.
inline void write_folder_mod(const std::filesystem::path& folder, const Entries& entries) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, data] : entries) {
        write_bytes(folder / name, data);
    }
}

} // namespace mod_test

namespace mod_test {

// CRC-32 as zip entries carry it, bit by bit.
inline std::uint32_t crc32(const Bytes& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; k++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A one-entry zip, written by hand, whose entry declares `declared_size`
// uncompressed bytes (in a zip64 extra field) while holding `data` stored.
inline Bytes zip_declaring(const std::string& name, std::uint64_t declared_size, const Bytes& data) {
    Bytes out;
    auto u16 = [&](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto u64 = [&](std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    };
    auto zip64_extra = [&]() {
        u16(0x0001);
        u16(16);
        u64(declared_size);
        u64(data.size());
    };
    u32(0x04034b50);
    u16(45), u16(0), u16(0), u16(0), u16(0x21);
    u32(crc32(data));
    u32(0xFFFFFFFF), u32(0xFFFFFFFF);
    u16(static_cast<std::uint32_t>(name.size())), u16(20);
    out.insert(out.end(), name.begin(), name.end());
    zip64_extra();
    out.insert(out.end(), data.begin(), data.end());
    const auto central = static_cast<std::uint32_t>(out.size());
    u32(0x02014b50);
    u16(45), u16(45), u16(0), u16(0), u16(0), u16(0x21);
    u32(crc32(data));
    u32(0xFFFFFFFF), u32(0xFFFFFFFF);
    u16(static_cast<std::uint32_t>(name.size())), u16(20), u16(0), u16(0), u16(0);
    u32(0), u32(0); // attributes, local header offset
    out.insert(out.end(), name.begin(), name.end());
    zip64_extra();
    const auto central_size = static_cast<std::uint32_t>(out.size()) - central;
    u32(0x06054b50);
    u16(0), u16(0), u16(1), u16(1);
    u32(central_size), u32(central);
    u16(0);
    return out;
}

} // namespace mod_test
