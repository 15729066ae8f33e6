/*
 * Serves files below one root folder by relative path. Lookups go through resolve, which rejects
 * bad spellings first and then compares canonical paths, so links and separators are settled
 * before a file is touched. An empty path means refusal, and the public calls turn it into false,
 * 0 or an empty string. Listing walks the tree separately and hands out sorted names with forward
 * slashes. The root is made canonical again on each call, so nothing about the disk is cached.
 */
#include "packs/file_system_directory.h"

#include <algorithm>
#include <optional>

#include "platform/read_only_file.h"
#include "packs/sorted_path_iterator.h"

namespace Prismo {

namespace fs = std::filesystem;

namespace {

// Whether `path` lies in `root` (both canonical): every component of the root starts it.
bool isUnder(const fs::path& path, const fs::path& root) {
    // Compares whole components, so "packs-old" does not count as lying under "packs", as a plain
    // string prefix would.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue; // the trailing empty component of "dir/"
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// A regular file, opened without following a final link or blocking; none otherwise.
std::optional<platform::ReadOnlyFile> openRegular(const fs::path& path) {
    return platform::ReadOnlyFile::open(path, {.follow_links = false});
}

std::string toKey(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace

bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
    // System calls end a name at the first NUL, so the name checked and the name opened could
    // differ.
    if (path.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        // Only a component that is exactly ".." is refused; "a..b" and "..." pass.
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

FileSystemDirectory::FileSystemDirectory(fs::path root) : root_(std::move(root)) {
    end_ = FileSystemIterator(std::make_shared<SortedPathIterator>());
}

fs::path FileSystemDirectory::resolve(const std::string& path) const {
    if (!isSafeRelativePath(path)) return {};
    std::error_code ec;
    const fs::path root = fs::canonical(root_, ec);
    if (ec) return {};
    // The weak form accepts a missing tail, so a path may resolve although no such file exists.
    const fs::path full = fs::weakly_canonical(root / fs::path(toKey(path)), ec);
    if (ec || !isUnder(full, root) || full == root) return {};
    return full;
}

FileSystemIterator FileSystemDirectory::begin() {
    auto paths = std::make_shared<std::vector<std::string>>();
    std::error_code ec;
    const fs::path root = fs::canonical(root_, ec);
    if (!ec) {
        fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
        const fs::recursive_directory_iterator last;
        // The error_code forms keep the walk from throwing on file system errors. An error ends
        // it, and the names gathered so far are still returned.
        while (!ec && it != last) {
            std::error_code statusError;
            // Links are not listed: a load would refuse them anyway.
            if (it->symlink_status(statusError).type() == fs::file_type::regular && !statusError) {
                paths->push_back(it->path().lexically_relative(root).generic_string());
            }
            it.increment(ec);
        }
    }
    // Directory order is unspecified; sorting makes the listing repeatable.
    std::sort(paths->begin(), paths->end());
    return FileSystemIterator(std::make_shared<SortedPathIterator>(std::move(paths)));
}

FileSystemIterator FileSystemDirectory::end() {
    return end_;
}

bool FileSystemDirectory::load(const std::string& path, u8* buffer, u64 bufferSize) {
    const fs::path full = resolve(path);
    if (full.empty()) return false;
    const std::optional<platform::ReadOnlyFile> file = openRegular(full);
    // A file that shrank since it was opened fails rather than leaving the buffer part-filled.
    return file && file->size() <= bufferSize && file->read_at(0, {buffer, size_t(file->size())});
}

// Returns 0 for an empty file as well as for a refused or unreadable one; exists tells an empty
// file from a missing one.
u64 FileSystemDirectory::getSize(const std::string& path) {
    const fs::path full = resolve(path);
    if (full.empty()) return 0;
    const std::optional<platform::ReadOnlyFile> file = openRegular(full);
    return file ? file->size() : 0;
}

bool FileSystemDirectory::exists(const std::string& path) {
    // Only what load could read counts: folders, FIFOs and devices do not.
    const fs::path full = resolve(path);
    if (full.empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(full, ec) && !ec;
}

// Different spellings of one file give the same name: "a/./b.png" and "a\b.png" both become
// "a/b.png" where no links are involved.
std::string FileSystemDirectory::makeCanonical(const std::string& path) {
    const fs::path full = resolve(path);
    if (full.empty()) return {};
    std::error_code ec;
    const fs::path canonical = fs::canonical(full, ec);
    if (ec || !fs::is_regular_file(canonical, ec) || ec) return {};
    const fs::path root = fs::canonical(root_, ec);
    if (ec || !isUnder(canonical, root)) return {};
    return canonical.lexically_relative(root).generic_string();
}

} // namespace Prismo
