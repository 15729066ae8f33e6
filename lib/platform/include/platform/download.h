#pragma once

// Downloads over HTTPS into memory, with the system's certificate checks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The body of `url` (https only, redirects to https only), or none when the
// transfer fails, the server answers with an error status, or the body would
// exceed `max_bytes`. Blocks the calling thread for at most about a minute.
std::optional<std::vector<std::uint8_t>> download(const std::string& url, std::size_t max_bytes);

} // namespace platform
