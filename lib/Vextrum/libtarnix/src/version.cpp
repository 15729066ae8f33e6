/*
 * Converts between version text and its three numbers plus suffix; parsing fills a local value and
 * assigns the caller's only on success, so a failed parse leaves it unchanged.
 */
#include "tarnix/version.h"

#include <utility>

namespace tarnix {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses a run of decimal digits worth at most 65535.
bool parse_component(std::string_view digits, std::int32_t& out) {
    if (digits.empty()) {
        return false;
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value is at most 65535 before the next multiplication and
        // can't wrap, however long the run. Leading zeros pass.
        if (value > 65535) {
            return false;
        }
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

} // namespace

bool Version::from_string(std::string_view text, Version& out) {
    std::size_t first_dot = text.find('.');
    if (first_dot == std::string_view::npos) {
        return false;
    }
    std::size_t second_dot = text.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) {
        return false;
    }
    Version v;
    // For "1.22.3" the dots are at 1 and 4, so minor takes 2 characters from index 2. An empty
    // part, as in "1..3", fails.
    if (!parse_component(text.substr(0, first_dot), v.major) ||
        !parse_component(text.substr(first_dot + 1, second_dot - first_dot - 1), v.minor)) {
        return false;
    }
    std::string_view rest = text.substr(second_dot + 1);
    std::size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits])) {
        digits++;
    }
    if (!parse_component(rest.substr(0, digits), v.patch)) {
        return false;
    }
    std::string_view suffix = rest.substr(digits);
    if (!suffix.empty() && suffix[0] != '-' && suffix[0] != '+') {
        return false;
    }
    v.suffix = suffix;
    out = std::move(v);
    return true;
}

std::string Version::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
}

} // namespace tarnix
