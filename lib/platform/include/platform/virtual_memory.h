#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Access rights of a range of reserved address space. Generated code is written
// while ReadWrite and runs while ReadExecute, never both at once.
enum class Protection { None, ReadOnly, ReadWrite, ReadExecute };

// The granularity of access changes.
std::size_t page_size();

// The host's physical memory in bytes; 0 when the system cannot tell.
std::uint64_t physical_memory();

// Reserves `size` bytes of address space with no access and no backing store.
// Returns null on failure.
std::uint8_t* reserve_memory(std::size_t size);

// Changes the access rights of a page-aligned range inside a reservation.
// Memory made readable and writable reads as zero until written.
bool protect_memory(std::uint8_t* address, std::size_t size, Protection protection);

// Backs a page-aligned, readable and writable range with zeroed pages now, in
// one call, rather than one fault at a time on first write. Only a hint: false
// when the system cannot, and the pages then arrive on first touch as before.
bool populate_memory(std::uint8_t* address, std::size_t size);

// Backs a page-aligned range inside a reservation with fresh zeroed pages that
// can be read and run there but never written, and maps the same pages a second
// time elsewhere, readable and writable but never run. Code written through the
// second view runs in the first at once, with no change of rights: no mapping is
// ever writable and executable. Returns the writable view, which release_memory
// releases (the range stays part of its reservation); null on failure, the range
// then as it was.
std::uint8_t* map_executable_with_writable_view(std::uint8_t* address, std::size_t size);

// Releases a whole reservation made by reserve_memory. False when the system
// refuses (the range stays as it was); a null address releases nothing and succeeds.
bool release_memory(std::uint8_t* address, std::size_t size);

} // namespace platform
