#pragma once

// Access rights for memory that holds generated machine code. Code is written
// while read-write and runs while read-execute, never both at once.

#include <cstddef>
#include <cstdint>

namespace platform {

enum class CodeAccess { ReadWrite, ReadExecute, ReadOnly };

// The granularity of access changes.
std::size_t page_size();

// Changes a page-aligned range inside a reservation made by reserve_memory.
bool set_code_access(std::uint8_t* address, std::size_t size, CodeAccess access);

} // namespace platform
