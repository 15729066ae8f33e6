/*
 * Checks version parsing and formatting: three numbers from 0 to 65535, then an optional suffix
 * that begins with a minus or plus sign and is kept with that sign.
 */
#include <gtest/gtest.h>

#include "tarnix/version.h"

namespace {

TEST(Version, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        tarnix::Version expected;
    };
    const Case cases[] = {
        {"0.2.12", true, {0, 2, 12, ""}},
        {"01.2.3", true, {1, 2, 3, ""}},
        {"1.2.3-beta", true, {1, 2, 3, "-beta"}},
        {"1.2.3+7", true, {1, 2, 3, "+7"}},
        {"65535.65535.65535", true, {65535, 65535, 65535, ""}},
        {"", false, {}},
        {"1.2", false, {}},
        {"1.2.3x", false, {}},
        {"1.2.65536", false, {}},
        {"1.2.", false, {}},
        {"-1.2.3", false, {}},
        {"1. 2.3", false, {}},
        {"1..3", false, {}},
        {"99999999999999999999.1.1", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Sentinel values show that a failed parse leaves the output as it was, even when earlier
        // parts were valid, as in 1.2.65536.
        tarnix::Version out{9, 9, 9, "unchanged"};
        EXPECT_EQ(tarnix::Version::from_string(c.text, out), c.ok);
        EXPECT_EQ(out, (c.ok ? c.expected : tarnix::Version{9, 9, 9, "unchanged"}));
    }
}

TEST(Version, ToString) {
    EXPECT_EQ((tarnix::Version{0, 2, 12, ""}.to_string()), "0.2.12");
    EXPECT_EQ((tarnix::Version{1, 0, 3, "-rc1"}.to_string()), "1.0.3-rc1");
    // A default-constructed version holds -1 in its three numbers, which no parsed text can
    // produce.
    EXPECT_EQ(tarnix::Version{}.to_string(), "-1.-1.-1");
}

} // namespace
