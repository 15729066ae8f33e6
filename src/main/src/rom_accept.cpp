/*
 * Decides whether a ROM is one the program can run, judging by its code and not by a hash of the
 * whole file. rom_code_digest hashes the main code, with the parts that vary between builds
 * zeroed, and then every overlay its table lists. RomAcceptor compares that with the stored
 * digest, remembers the last answer, and uses the internal name to tell the two games apart.
 */
#include "kvn/rom_accept.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "kvn/build_config.h"
#include "kvn/game_table.h"
#include "tarnix/game_registry.h"

namespace kvn {

namespace {

constexpr std::size_t code_offset = 0x1000;
constexpr std::size_t code_size = 0x31280;
constexpr std::size_t overlay_table_offset = 0x34BAC;
constexpr std::size_t rom_overlay_record_size = 20;

struct Range {
    std::size_t first;
    std::size_t last; // inclusive
};

// Bytes of the code region that differ between otherwise identical builds of
// the code (the header words and addresses that a release relocates).
constexpr std::array<Range, 11> normalised_ranges = {{{0x0, 0xF},
                                                      {0x615C, 0x615F},
                                                      {0x618C, 0x618F},
                                                      {0x6198, 0x619B},
                                                      {0x14F28, 0x14F2F},
                                                      {0x14F78, 0x14F7F},
                                                      {0x14FA4, 0x14FAB},
                                                      {0x14FF0, 0x14FF7},
                                                      {0x16558, 0x1655F},
                                                      {0x16598, 0x1659F},
                                                      {0x165EC, 0x165F3}}};

// FNV-1a in 64 bits: xor comes before the multiplication, and swapping them would give different
// digests. Successive add calls hash as if their bytes were joined.
class Fnv1a64 {
public:
    void add(std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) {
            hash_ = (hash_ ^ b) * 0x100000001B3ull;
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// The caller must make sure that four bytes exist at the offset.
std::uint32_t be32(std::span<const std::uint8_t> rom, std::size_t offset) {
    return (std::uint32_t{rom[offset]} << 24) | (std::uint32_t{rom[offset + 1]} << 16) |
           (std::uint32_t{rom[offset + 2]} << 8) | std::uint32_t{rom[offset + 3]};
}

} // namespace

// Returns nothing for a ROM that is too short or whose overlay table points outside it or never
// ends within it.
std::optional<std::uint64_t> rom_code_digest(std::span<const std::uint8_t> rom) {
    if (rom.size() < rom_accept_min_size) {
        return std::nullopt;
    }
    // Works on a copy, so the ROM itself isn't changed. The normalised ranges count from the start
    // of this region: 0x615C here is 0x715C in the ROM.
    std::vector<std::uint8_t> code(rom.begin() + code_offset, rom.begin() + code_offset + code_size);
    for (const Range& r : normalised_ranges) {
        std::fill(code.begin() + static_cast<std::ptrdiff_t>(r.first),
                  code.begin() + static_cast<std::ptrdiff_t>(r.last + 1), 0);
    }
    Fnv1a64 hash;
    hash.add(code);
    std::size_t record = overlay_table_offset;
    // The minimum size keeps the first record inside the ROM; each later one is checked before it is read.
    for (;;) {
        // Hashed before the end test, so the terminating record is part of the digest too.
        hash.add(rom.subspan(record, rom_overlay_record_size));
        std::uint32_t rom_start = be32(rom, record);
        std::uint32_t load = be32(rom, record + 4);
        std::uint32_t end = be32(rom, record + 8);
        if (rom_start == 0 || load == 0) {
            return hash.value();
        }
        // Without this check the unsigned subtraction below would wrap to a huge length.
        if (end < load) {
            return std::nullopt;
        }
        std::uint64_t length = end - load;
        // The sum is made in 64 bits: in 32, a start of 0xFFFFFFF0 plus 0x20 would wrap to 0x10
        // and pass.
        if (std::uint64_t{rom_start} + length > rom.size()) {
            return std::nullopt;
        }
        hash.add(rom.subspan(rom_start, static_cast<std::size_t>(length)));
        record += rom_overlay_record_size;
        if (record + rom_overlay_record_size > rom.size()) {
            return std::nullopt;
        }
    }
}

bool RomAcceptor::accept(const tarnix::GameDefinition& game, std::span<const std::uint8_t> rom) {
    const std::uint64_t digest = tarnix::rom_digest(rom);
    bool code_matches = false;
    {
        // Held during the computation as well, so a second thread checking the same ROM waits and
        // then finds the answer.
        std::lock_guard lock(mutex_);
        if (memo_ && memo_->rom_digest == digest && memo_->size == rom.size()) {
            code_matches = memo_->result;
        } else {
            std::optional<std::uint64_t> code = rom_code_digest(rom);
            // A ROM without a digest counts as a mismatch, and that result is remembered as well.
            // The memo doesn't depend on the game, so checking one ROM against several games
            // hashes its code once.
            code_matches = code && *code == stored_code_digest_;
            memo_ = Memo{digest, rom.size(), code_matches};
        }
    }
    if (!code_matches) {
        return false;
    }
    // The name field is 14 bytes; the code check already ensured the ROM holds it.
    constexpr std::string_view jp_name = internal_name_jp;
    const bool name_differs = std::memcmp(rom.data() + 0x20, jp_name.data(), jp_name.size()) != 0;
    // The Japanese game is accepted when the name matches, any other when it differs, so one ROM
    // can't pass as both.
    const bool is_jp_game = game.game_id == game_id_jp;
    // The Japanese game keeps the release's name; the translation changed it.
    return name_differs != is_jp_game;
}

bool kvn_accept_rom(const tarnix::GameDefinition& game, std::span<const std::uint8_t> rom) {
    // Made on the first call and kept, so the remembered result carries over between calls.
    static RomAcceptor acceptor(build_config::code_digest);
    return acceptor.accept(game, rom);
}

} // namespace kvn
