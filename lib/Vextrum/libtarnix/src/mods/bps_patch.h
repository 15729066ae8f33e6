#pragma once

// Applies a BPS patch ("patch.bps") to a ROM image. The trailer's checksums
// are not verified: a patch whose checksums are wrong still applies.

#include <cstdint>
#include <span>
#include <vector>

namespace tarnix::mods {

// The largest result a patch may declare (four times the console's largest
// cartridge); a larger declared target size is refused before any allocation.
inline constexpr std::uint64_t max_bps_target_size = 256ull << 20;

// 0: `output` holds the result. 1: the patch is malformed, an action reaches
// outside its data, a number does not fit 64 bits, the result would exceed the
// cap or differs from the declared target size. 2: the source's size differs from the
// patch's source size. `output` is untouched on failure. `target_cap` is the
// cap (a smaller one lets a fuzzer reach every check without making hundreds
// of MiB per input).
std::int32_t apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                             std::vector<std::uint8_t>& output, std::uint64_t target_cap = max_bps_target_size);

} // namespace tarnix::mods
