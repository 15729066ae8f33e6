#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnix {

// A version major.minor.patch with an optional suffix that starts with '-' or '+'.
struct Version {
    std::int32_t major = -1;
    std::int32_t minor = -1;
    std::int32_t patch = -1;
    std::string suffix;

    // True and `out` filled when `text` is a version; false and `out` unchanged otherwise.
    static bool from_string(std::string_view text, Version& out);
    std::string to_string() const;

    friend bool operator==(const Version&, const Version&) = default;
};

} // namespace tarnix
