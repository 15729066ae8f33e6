#pragma once

#include <cstddef>
#include <cstdint>

namespace omnivale {

// The sources of external messages; also the index of each one's requeue flag.
enum class EventType : std::uint8_t { Timer, Sp, Si, Ai, Vi, Pi, Dp, Count };

inline constexpr std::size_t event_type_count = static_cast<std::size_t>(EventType::Count);

} // namespace omnivale
