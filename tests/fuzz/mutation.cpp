/*
 * Makes a damaged copy of one seed by applying one to four random edits in a row, each to the
 * result of the one before. Every choice is drawn from the caller's generator, so the same seeds
 * and generator state give the same bytes again.
 */
#include "mutation.h"

#include <algorithm>
#include <iterator>

namespace kvn_fuzz {

namespace {

// Sizes, counts and offsets at the edges of their types, and a few text bytes
// that the JSON and markup readers treat specially.
constexpr std::uint32_t edge_words[] = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000,
                                        0xFFFFFFFF, 0xFFFFFFFE, 512, 4096};
constexpr std::uint8_t edge_bytes[] = {0, 0xFF, 0x7F, 0x80, '"', '\\', '{', '}', '[', ']', '<', '>', ',', ':', '#'};

} // namespace

Bytes mutate(const Bytes& base, const Bytes& other, std::mt19937& random) {
    Bytes b = base;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; e++) {
        // An earlier edit may have removed everything; one byte is added so that the modulo below
        // never divides by zero.
        if (b.empty()) {
            b.push_back(static_cast<std::uint8_t>(random()));
        }
        const std::size_t at = random() % b.size();
        const auto pos = b.begin() + static_cast<std::ptrdiff_t>(at);
        switch (random() % 9) {
        case 0: b[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
        case 1: b[at] = static_cast<std::uint8_t>(random()); break;
        case 2: b[at] = edge_bytes[random() % std::size(edge_bytes)]; break;
        case 3: {
            const std::uint32_t v = edge_words[random() % std::size(edge_words)];
            const bool big_endian = random() % 2;
            // Writes up to four bytes and stops at the end of the input. The value 0x100 becomes
            // 00 00 01 00 in big-endian order and 00 01 00 00 in little-endian.
            for (std::size_t k = 0; k < 4 && at + k < b.size(); k++) {
                b[at + k] = static_cast<std::uint8_t>(v >> (big_endian ? 24 - 8 * k : 8 * k));
            }
            break;
        }
        // Keeps the bytes before the chosen position, so position 0 empties the input.
        case 4: b.resize(at); break;
        case 5: b.insert(pos, static_cast<std::uint8_t>(random())); break;
        case 6: b.erase(pos, pos + static_cast<std::ptrdiff_t>(std::min<std::size_t>(b.size() - at, 1 + random() % 8)));
            break;
        case 7: {
            const std::size_t n = std::min<std::size_t>(b.size() - at, 1 + random() % 64);
            // The run is copied out first, because inserting into a vector from its own elements
            // is not allowed.
            const Bytes run(pos, pos + static_cast<std::ptrdiff_t>(n));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(random() % (b.size() + 1)), run.begin(), run.end());
            break;
        }
        default: {
            // The tail of another seed from a random point: mixes two valid structures.
            if (other.empty()) {
                break;
            }
            const std::size_t from = random() % other.size();
            b.resize(at);
            b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            break;
        }
        }
    }
    return b;
}

} // namespace kvn_fuzz
