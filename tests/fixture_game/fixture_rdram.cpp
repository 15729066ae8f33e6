/*
 * Keeps one RAM block for the whole process, allocated on first use, and zeroes its console-sized
 * part on request.
 */
#include <cstdlib>
#include <cstring>

#include "fixture/fixture_game.h"
#include "tarnix/rdram.h"

namespace fixture {

std::uint8_t* rdram() {
    static tarnix::Rdram ram = tarnix::Rdram::allocate();
    if (!ram) {
        std::abort();
    }
    return ram.base();
}

void clear_console_ram() { std::memset(rdram(), 0, tarnix::rdram_console_size); }

} // namespace fixture
