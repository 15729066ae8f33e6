#pragma once

// Writing into mapped code (or any mapped memory) whatever its protection:
// the pages are writable only for the moment of the write, and each then gets
// back exactly the protection it had, so a page that was not executable never
// becomes so. Pages that were executable stay executable during the write:
// other threads may be running code on them.

#include <cstdint>
#include <span>

namespace platform {

// Copies the bytes at `at` into `previous` (when given), then writes `bytes`
// there and makes the instruction cache see them. False, with nothing read or
// written, when a page of the range is not mapped or cannot be made writable.
bool patch_code(void* at, std::span<const std::uint8_t> bytes, std::span<std::uint8_t> previous = {});

} // namespace platform
