#pragma once

// RDRAM and small helpers shared by the console-OS tests.

#include <cstdint>
#include <functional>

#include "omnivale/guest.h"
#include "tarnix/rdram.h"

namespace ovtest {

// One process-wide RDRAM.
std::uint8_t* rdram();

using omnivale::guest;
inline constexpr std::int32_t addr(std::uint32_t address) { return static_cast<std::int32_t>(address); }

// Where the tests keep their records.
inline constexpr std::int32_t thread_addr(int i) { return addr(0x80100000u + 0x100u * i); }
inline constexpr std::int32_t queue_addr(int i) { return addr(0x80110000u + 0x40u * i); }
inline constexpr std::int32_t Q0 = queue_addr(0), Q1 = queue_addr(1);
inline constexpr std::int32_t ring_addr(int i) { return addr(0x80120000u + 0x400u * i); }
inline constexpr std::int32_t word_addr(int i) { return addr(0x80130000u + 4u * i); }
// Zeroes the queues, rings and words above.
void clear_test_area();

// osCreateMesgQueue.
void create_mesg_queue(std::int32_t mq, std::int32_t ring, std::int32_t count);
// Ring contents from the oldest message on.
std::vector<std::uint32_t> ring_messages(std::int32_t mq);

// Runs fn on a new host thread marked like the Game Start Thread (a game
// thread without a record of its own) and waits for it.
void on_game_start_thread(const std::function<void()>& fn);

} // namespace ovtest
