/*
 * Shared helpers for the Steam tests: temporary folders and environment changes that undo
 * themselves, whole-file reads and writes, and a builder for binary KeyValues data. Tests chain
 * VdfBuilder calls to assemble a list, let program_fields fill in the program's own entry, and
 * compare the bytes with what the program wrote. The expected id comes from zlib, so neither the
 * checksum nor the layout is checked against the program's own code.
 */
#pragma once

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace steam_test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and path_
        // is taken only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "kvn-steam-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets or unsets an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The old value is copied before apply runs, since setenv may invalidate the pointer from
        // getenv. If the variable was unset, old_ stays empty and the destructor unsets it again.
        if (const char* old = std::getenv(name)) old_ = old;
        apply(value);
    }
    ~ScopedVariable() { apply(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            // An empty string sets the variable to an empty value, which is not the same as
            // unsetting it.
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name has to outlive this object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// Writes KeyValues bytes by hand, independently of the program's writer.
struct VdfBuilder {
    Bytes bytes;
    VdfBuilder& raw(std::string_view text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    VdfBuilder& byte(std::uint8_t b) {
        bytes.push_back(b);
        return *this;
    }
    VdfBuilder& z(std::string_view text) { return raw(text).byte(0); }
    VdfBuilder& map(std::string_view key) { return byte(0x00).z(key); }
    VdfBuilder& end() { return byte(0x08); }
    VdfBuilder& str(std::string_view key, std::string_view value) { return byte(0x01).z(key).z(value); }
    // Writes the lowest byte first, so 0x80000011 becomes 11 00 00 80.
    VdfBuilder& i32(std::string_view key, std::uint32_t value) {
        byte(0x02).z(key);
        for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    // The value bytes count up from fill, so size 4 and fill 3 give 03 04 05 06. A shifted or
    // reordered copy would therefore be noticed.
    VdfBuilder& fixed(std::uint8_t type, std::string_view key, std::size_t size, std::uint8_t fill) {
        byte(type).z(key);
        for (std::size_t i = 0; i < size; ++i) byte(static_cast<std::uint8_t>(fill + i));
        return *this;
    }
};

// zlib's CRC-32, the reference the application id is defined by.
inline std::uint32_t zlib_app_id(const std::string& quoted_exe) {
    const std::string data = quoted_exe + "Korvane Tarnixed";
    return static_cast<std::uint32_t>(
               crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))) |
           0x80000000u;
}

// The program's 17 fields, written by hand, for an executable and its folder
// as they appear quoted.
inline void program_fields(VdfBuilder& b, const std::string& quoted_exe, const std::string& quoted_dir,
                           const std::string& exe) {
    b.i32("appid", zlib_app_id(quoted_exe)).str("AppName", "Korvane Tarnixed").str("Exe", quoted_exe);
    b.str("StartDir", quoted_dir).str("icon", exe).str("ShortcutPath", "").str("LaunchOptions", "");
    b.i32("IsHidden", 0).i32("AllowDesktopConfig", 1).i32("AllowOverlay", 1).i32("OpenVR", 0).i32("Devkit", 0);
    b.str("DevkitGameID", "").i32("DevkitOverrideAppID", 0).i32("LastPlayTime", 0).str("FlatpakAppID", "");
    b.map("tags").end();
}

// A file that cannot be opened gives an empty result, just as an empty file does, so tests check
// existence separately where that matters.
inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty input still creates the file, with a length of zero.
inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace steam_test
