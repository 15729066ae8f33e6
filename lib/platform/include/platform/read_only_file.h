#pragma once

// A regular file opened for reading at any offset, as the pack readers need:
// opening never blocks on a FIFO or a device, and anything but a regular file
// is refused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace platform {

struct ReadOnlyFileOptions {
    // False refuses a path whose last component is a symbolic link.
    bool follow_links = true;
};

class ReadOnlyFile {
public:
    // The file, or none when it cannot be opened or is not a regular file.
    static std::optional<ReadOnlyFile> open(const std::filesystem::path& path, ReadOnlyFileOptions options = {});

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // The size when the file was opened.
    std::uint64_t size() const { return size_; }

    // Fills `out` from `offset` on. False on an error or when the file ends
    // first (it may have shrunk since it was opened). Safe from several threads at once.
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    ReadOnlyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace platform
