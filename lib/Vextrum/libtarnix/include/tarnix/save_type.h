#pragma once

#include <cstdint>

namespace tarnix {

// The save medium a game's code may use.
enum class SaveType : std::uint32_t {
    None = 0,
    Eeprom4Kbit = 1,
    Eeprom16Kbit = 2,
    Sram = 3,
    FlashRam = 4,
    Any = 5,
};

} // namespace tarnix
