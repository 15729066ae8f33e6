#include "platform/code_patch.h"

#include "platform/log.h"
#include "platform/virtual_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {

namespace {

struct PageRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    int protection = PROT_NONE;
};

int protection_of(const char* permissions) {
    int protection = PROT_NONE;
    if (permissions[0] == 'r') protection |= PROT_READ;
    if (permissions[1] == 'w') protection |= PROT_WRITE;
    if (permissions[2] == 'x') protection |= PROT_EXEC;
    return protection;
}

// The kernel's account of [begin, end): one range per mapping it meets, cut
// to the span, in address order. False when part of the span is not mapped.
bool mapped_ranges(std::uintptr_t begin, std::uintptr_t end, std::vector<PageRange>& ranges) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return false;
    std::uintptr_t covered = begin;
    char line[4096];
    while (covered < end && std::fgets(line, sizeof line, maps) != nullptr) {
        std::uintptr_t low = 0;
        std::uintptr_t high = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &low, &high, permissions) != 3) continue;
        if (high <= covered) continue;
        if (low > covered) break; // a hole
        const std::uintptr_t stop = std::min(high, end);
        ranges.push_back({covered, stop, protection_of(permissions)});
        covered = stop;
        // A line longer than the buffer leaves its tail for the next read; skip it.
        while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        }
    }
    std::fclose(maps);
    return covered >= end;
}

bool set_protection(const PageRange& range, int protection) {
    return ::mprotect(reinterpret_cast<void*>(range.begin), range.end - range.begin, protection) == 0;
}

void restore(const std::vector<PageRange>& ranges, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!set_protection(ranges[i], ranges[i].protection)) {
            log_error("Code patch: the protection of %#" PRIxPTR "-%#" PRIxPTR " could not be put back",
                      ranges[i].begin, ranges[i].end);
        }
    }
}

} // namespace

bool patch_code(void* at, std::span<const std::uint8_t> bytes, std::span<std::uint8_t> previous) {
    const std::size_t length = std::max(bytes.size(), previous.size());
    if (length == 0) return true;
    const std::uintptr_t page = page_size();
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t first = start & ~(page - 1);
    const std::uintptr_t end = (start + length + page - 1) & ~(page - 1);

    std::vector<PageRange> ranges;
    if (!mapped_ranges(first, end, ranges)) return false;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const int writable = ranges[i].protection | PROT_READ | PROT_WRITE;
        if (!set_protection(ranges[i], writable)) {
            restore(ranges, i);
            return false;
        }
    }
    if (!previous.empty()) std::memcpy(previous.data(), at, previous.size());
    if (!bytes.empty()) {
        std::memcpy(at, bytes.data(), bytes.size());
        __builtin___clear_cache(static_cast<char*>(at), static_cast<char*>(at) + bytes.size());
    }
    // The write has been made: a page whose protection cannot be put back is
    // reported, and the call still succeeds.
    restore(ranges, ranges.size());
    return true;
}

} // namespace platform
