/*
 * Checks that the process-wide save type decides whether EEPROM and SRAM may be used; FlashRam
 * permits neither and Any permits both.
 */
#include <gtest/gtest.h>

#include "tarnix/runtime_state.h"

namespace {

using tarnix::SaveType;

TEST(RuntimeState, SaveTypeDecidesWhichMediaAreAllowed) {
    struct Case {
        SaveType type;
        bool eeprom;
        bool sram;
    };
    for (Case c : {Case{SaveType::None, false, false}, Case{SaveType::Eeprom4Kbit, true, false},
                   Case{SaveType::Eeprom16Kbit, true, false}, Case{SaveType::Sram, false, true},
                   Case{SaveType::FlashRam, false, false}, Case{SaveType::Any, true, true}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        tarnix::set_save_type(c.type);
        EXPECT_EQ(tarnix::get_save_type(), c.type);
        EXPECT_EQ(tarnix::eeprom_allowed(), c.eeprom);
        EXPECT_EQ(tarnix::sram_allowed(), c.sram);
    }
    // The setting outlives the test, so it is put back to None for tests that run later in the
    // process.
    tarnix::set_save_type(SaveType::None);
}

} // namespace
