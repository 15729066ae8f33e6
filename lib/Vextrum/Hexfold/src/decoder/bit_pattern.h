#pragma once

// Compile-time reading of the bit patterns of vr4300.inc.

#include <cstdint>
#include <string_view>

namespace Hexfold::detail {

struct BitPattern {
    std::uint32_t mask = 0;
    std::uint32_t expected = 0;
    bool well_formed = false;
};

// Bits a field letter may occupy; a letter elsewhere is a typo in the table.
constexpr std::uint32_t field_bits(char letter) {
    switch (letter) {
    case 's': return 31u << 21;
    case 't':
    case 'T':
    case 'k': return 31u << 16;
    case 'd':
    case 'S': return 31u << 11;
    case 'a':
    case 'D': return 31u << 6;
    case 'i': return 0xFFFFu;
    case 'j': return 0x3FFFFFFu;
    case 'c': return 0x1FFFFFFu << 1 | 1u; // code fields sit anywhere below the opcode
    default: return 0;
    }
}

constexpr BitPattern parse_bit_pattern(std::string_view text) {
    BitPattern pattern;
    int bit = 31;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        if (bit < 0) {
            return {};
        }
        std::uint32_t value = 1u << bit;
        if (c == '0' || c == '1') {
            pattern.mask |= value;
            pattern.expected |= c == '1' ? value : 0;
        } else if ((field_bits(c) & value) == 0) {
            return {};
        }
        --bit;
    }
    pattern.well_formed = bit == -1;
    return pattern;
}

} // namespace Hexfold::detail
