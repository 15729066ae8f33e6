#pragma once

// Acceptance of ROMs whose whole-file digest is not a supported one: releases
// and translation patches that change text and graphics but keep the game's
// code run with the translated code. The decision rests on a digest of the
// code alone and on the ROM's internal name.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "tarnix/game_definition.h"

namespace kvn {

// The shortest ROM that can hold the code region and the overlay table.
inline constexpr std::size_t rom_accept_min_size = 216000;

// FNV-1a 64 of the normalised main code region followed by the overlay table
// and every overlay it names; none when the ROM is too short or its table is
// malformed. `rom` is in big-endian order.
std::optional<std::uint64_t> rom_code_digest(std::span<const std::uint8_t> rom);

// The runtime's acceptance callback. Thread-safe: the registry may call it
// from the launcher and from the Game Start Thread.
class RomAcceptor {
public:
    explicit RomAcceptor(std::uint64_t stored_code_digest) : stored_code_digest_(stored_code_digest) {}

    bool accept(const tarnix::GameDefinition& game, std::span<const std::uint8_t> rom);

private:
    // The code digest of the last ROM offered, remembered by the ROM's own
    // digest so that another image in the same buffer is never mistaken for it.
    struct Memo {
        std::uint64_t rom_digest = 0;
        std::size_t size = 0;
        bool result = false;
    };

    std::uint64_t stored_code_digest_;
    std::mutex mutex_;
    std::optional<Memo> memo_;
};

// The process-wide acceptor with this build's code digest.
bool kvn_accept_rom(const tarnix::GameDefinition& game, std::span<const std::uint8_t> rom);

} // namespace kvn
