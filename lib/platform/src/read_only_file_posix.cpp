/*
 * Opens a regular file and reads it by offset, the object owning the descriptor. The type is
 * checked on the opened descriptor, so a path that changes meanwhile cannot pass off another file.
 * A moved-from object holds -1, which the destructor and move assignment skip. Reads go through
 * pread, which leaves the descriptor's file position alone, so that parallel reads do not disturb
 * each other.
 */
#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

std::optional<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path, ReadOnlyFileOptions options) {
    // O_NONBLOCK: opening a FIFO without a writer would wait for one.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (!options.follow_links) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return ReadOnlyFile(fd, static_cast<std::uint64_t>(status.st_size));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::uint8_t* at = out.data();
    std::uint64_t left = out.size();
    while (left > 0) {
        // One call asks for at most 1 GiB, so 2.5 GiB takes at least three; a short read goes on
        // from where it stopped.
        const ssize_t n = ::pread(fd_, at, static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t(1) << 30)),
                                  static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // an error, or the file ends first
        at += n;
        offset += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace platform
