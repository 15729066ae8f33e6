// The BPS patch applier.

#include "bps_patch.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarnix::mods {
namespace {

constexpr std::size_t trailer_size = 12;

class PatchReader {
public:
    explicit PatchReader(std::span<const std::uint8_t> patch) : patch_(patch) {}

    // The variable-length number: seven bits per byte, the last byte marked by
    // bit 7, each continuation adding the next power of 128. False when it runs
    // past the end or does not fit 64 bits.
    bool number(std::uint64_t& out) {
        std::uint64_t value = 0;
        std::uint64_t scale = 1;
        for (;;) {
            if (position_ >= patch_.size()) {
                return false;
            }
            const std::uint8_t b = patch_[position_++];
            const std::uint64_t part = b & 0x7Fu;
            if (part != 0 && scale > std::numeric_limits<std::uint64_t>::max() / part) {
                return false;
            }
            if (value > std::numeric_limits<std::uint64_t>::max() - part * scale) {
                return false;
            }
            value += part * scale;
            if ((b & 0x80u) != 0) {
                out = value;
                return true;
            }
            if (scale > std::numeric_limits<std::uint64_t>::max() / 128) {
                return false;
            }
            scale *= 128;
            if (value > std::numeric_limits<std::uint64_t>::max() - scale) {
                return false;
            }
            value += scale;
        }
    }

    bool signed_number(std::int64_t& out) {
        std::uint64_t v;
        if (!number(v)) {
            return false;
        }
        const auto magnitude = static_cast<std::int64_t>(v >> 1); // below 2^63, so it fits
        out = (v & 1) != 0 ? -magnitude : magnitude;
        return true;
    }

    std::size_t position() const { return position_; }
    void skip(std::size_t n) { position_ += n; }
    std::size_t remaining() const { return patch_.size() - position_; }
    const std::uint8_t* here() const { return patch_.data() + position_; }

private:
    std::span<const std::uint8_t> patch_;
    std::size_t position_ = 0;
};

// Appends `length` bytes copied from `from` onwards, where the copy may read
// bytes it appends itself: a run `period` bytes back repeats. The bytes are
// those of a copy one byte at a time, moved in runs that double each time.
void copy_within_target(std::vector<std::uint8_t>& result, std::size_t from, std::size_t length) {
    const std::size_t start = result.size();
    const std::size_t period = start - from;
    result.resize(start + length);
    std::uint8_t* bytes = result.data();
    std::size_t done = std::min(length, period);
    std::memcpy(bytes + start, bytes + from, done);
    // `done` stays a multiple of the period until the last run, so the bytes
    // from `start` on repeat themselves `done` bytes later.
    while (done < length) {
        const std::size_t run = std::min(done, length - done);
        std::memcpy(bytes + start + done, bytes + start, run);
        done += run;
    }
}

} // namespace

std::int32_t apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                             std::vector<std::uint8_t>& output, std::uint64_t target_cap) {
    if (patch.size() <= 4 || std::memcmp(patch.data(), "BPS1", 4) != 0) {
        return 1;
    }
    PatchReader reader(patch);
    reader.skip(4);
    std::uint64_t source_size;
    std::uint64_t target_size;
    std::uint64_t metadata_size;
    if (!reader.number(source_size) || !reader.number(target_size) || !reader.number(metadata_size)) {
        return 1;
    }
    if (metadata_size >= reader.remaining()) {
        return 1;
    }
    reader.skip(static_cast<std::size_t>(metadata_size));
    if (source_size != source.size()) {
        return 2;
    }
    if (target_size > target_cap) {
        return 1;
    }
    if (patch.size() < trailer_size) {
        return 1;
    }
    std::vector<std::uint8_t> result;
    // The declared size is only a claim until the actions make it: a few bytes
    // of patch declaring the cap would otherwise commit 256 MiB at once.
    result.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(target_size, source.size() + patch.size())));
    std::int64_t source_position = 0;
    std::int64_t target_position = 0;
    const std::size_t actions_end = patch.size() - trailer_size;
    while (reader.position() < actions_end) {
        std::uint64_t command;
        if (!reader.number(command)) {
            return 1;
        }
        const std::uint64_t length = (command >> 2) + 1;
        // Every action appends `length` bytes; the declared target bounds them
        // all, which also bounds an overlapping target copy.
        if (length > target_size - result.size()) {
            return 1;
        }
        const auto n = static_cast<std::size_t>(length);
        switch (command & 3) {
        case 0: // source read
            if (result.size() + n > source.size()) {
                return 1;
            }
            result.insert(result.end(), source.begin() + static_cast<std::ptrdiff_t>(result.size()),
                          source.begin() + static_cast<std::ptrdiff_t>(result.size() + n));
            break;
        case 1: // target read
            if (n > reader.remaining()) {
                return 1;
            }
            result.insert(result.end(), reader.here(), reader.here() + n);
            reader.skip(n);
            break;
        case 2: { // source copy
            std::int64_t offset;
            if (!reader.signed_number(offset)) {
                return 1;
            }
            // Positions stay far below 2^62: offsets of either sign are bounded first.
            if (offset < -source_position || offset > static_cast<std::int64_t>(source.size())) {
                return 1;
            }
            source_position += offset;
            if (static_cast<std::uint64_t>(source_position) + length > source.size()) {
                return 1;
            }
            const auto from = source.begin() + source_position;
            result.insert(result.end(), from, from + static_cast<std::ptrdiff_t>(n));
            source_position += static_cast<std::int64_t>(n);
            break;
        }
        default: { // target copy: it may read what it appends
            std::int64_t offset;
            if (!reader.signed_number(offset)) {
                return 1;
            }
            if (offset < -target_position || offset >= static_cast<std::int64_t>(result.size()) - target_position) {
                return 1;
            }
            target_position += offset;
            copy_within_target(result, static_cast<std::size_t>(target_position), n);
            target_position += static_cast<std::int64_t>(n);
            break;
        }
        }
    }
    if (reader.position() != actions_end) {
        return 1;
    }
    output = std::move(result);
    return 0;
}

} // namespace tarnix::mods
