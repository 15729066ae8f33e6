/*
 * Writes, copies and renames files so that their contents can be on disk before a name points at
 * them. For a durable replacement a caller writes a temporary file with the sync option, renames
 * it over the target with replace_file, then calls sync_parent_folder so that the rename itself
 * reaches the disk. Failures come back as false, except from sync_parent_folder, which reports
 * nothing.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace platform {

namespace {

bool sync_fd_of(const std::filesystem::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool copy_synced(const std::filesystem::path& from, const std::filesystem::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A write may take fewer bytes than asked, so it goes on from `done`: of 65536 bytes read,
        // 40000 taken leaves 25536 for the next call.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) {
            break;
        }
    }
    ok = ok && ::fsync(out) == 0;
    // The close stands first so that it runs even when `ok` is already false; an error it reports
    // still fails the copy.
    ok = (::close(out) == 0) && ok;
    ::close(in);
    return ok;
}

// Closes `fd` keeping errno as it was.
void close_keeping_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

} // namespace

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, WriteOptions options) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of zero bytes sets no errno, so the caller is given EIO as the reason.
            if (n == 0) {
                errno = EIO;
            }
            close_keeping_errno(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (options.sync && ::fsync(fd) != 0) {
        close_keeping_errno(fd);
        return false;
    }
    return ::close(fd) == 0;
}

bool sync_file(const std::filesystem::path& path) { return sync_fd_of(path, O_RDONLY); }

bool keep_backup(const std::filesystem::path& path, const std::filesystem::path& backup) {
    // link refuses a name that exists, so the old backup goes first; having none is fine.
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    // Both names now share one file: the original must be replaced by a rename, since write_file
    // truncates in place and would change the backup too.
    if (::link(path.c_str(), backup.c_str()) == 0) {
        return true;
    }
    // File systems without hard links: copy beside the backup, then rename.
    std::filesystem::path staged = backup;
    staged += ".temp";
    if (!copy_synced(path, staged)) {
        ::unlink(staged.c_str());
        return false;
    }
    return replace_file(staged, backup);
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void sync_parent_folder(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    // A bare name such as "a.bin" has no parent part and lies in the working folder.
    if (folder.empty()) {
        folder = ".";
    }
    sync_fd_of(folder, O_RDONLY | O_DIRECTORY);
}

} // namespace platform
