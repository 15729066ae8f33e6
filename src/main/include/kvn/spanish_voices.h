#pragma once

// The Spanish dub's voices. The dub is a patch of the Japanese ROM that also
// changes the game's code, so it can't run on the translated code; instead a
// button extracts its voice bank once into spanish_voices.bin, and with the
// setting on each game start appends the bank to the cart image and points
// the game's voice table and the code that addresses the bank at it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "tarnix/config.h"
#include "tarnix/register_context.h"

namespace kvn::dub {

inline constexpr std::size_t voice_count = 40;
inline constexpr std::size_t header_size = 168;
inline constexpr std::uint32_t bank_size = 12999792;
inline constexpr std::size_t voice_file_size = header_size + bank_size;

// The two patched ROMs told apart by the digest of their voice-bank blocks.
struct DubDigests {
    std::uint64_t dubbed = 0;
    std::uint64_t subtitled = 0;
};
DubDigests build_dub_digests();

std::filesystem::path spanish_voices_path();

void add_spanish_voices_option(tarnix::config::Config& sound);
// The picker's callback of the "Load Spanish ROM" button; every outcome is
// shown as a message.
void extract_spanish_voices(bool chosen, const std::filesystem::path& path);
void extract_spanish_voices(bool chosen, const std::filesystem::path& path, const DubDigests& digests);
void lock_spanish_voices_option();

// The bank of a voice file with its table (offsets into the bank); none when
// the file is not one this program writes: wrong length, magic or an entry
// outside the bank.
struct VoiceBank {
    std::uint32_t table[voice_count];
    std::vector<std::uint8_t> bank;
};
std::optional<VoiceBank> load_voice_file(const std::filesystem::path& path);
// The header check of load_voice_file, for a file of `file_size` bytes that
// starts with `header`: fills `table` and is true when the file is a voice file.
bool read_voice_header(std::span<const std::uint8_t> header, std::uint64_t file_size,
                       std::uint32_t (&table)[voice_count]);

// Both games' on-init callback; does nothing unless every check passes.
void apply_spanish_voices(std::uint8_t* rdram, tarnix::RegisterContext* ctx);

} // namespace kvn::dub
