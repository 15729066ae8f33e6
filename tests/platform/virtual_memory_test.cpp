#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/virtual_memory.h"

namespace {

TEST(VirtualMemory, ReleaseReportsWhetherTheSystemFreedTheRange) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::uint8_t* base = platform::reserve_memory(16 * page);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(platform::protect_memory(base, page, platform::Protection::ReadWrite));
    base[0] = 1;
    // An address off the page grid is refused and leaves the reservation alone.
    EXPECT_FALSE(platform::release_memory(base + 1, 4 * page));
    EXPECT_EQ(base[0], 1);
    EXPECT_TRUE(platform::release_memory(base, 16 * page));
    EXPECT_TRUE(platform::release_memory(nullptr, 16 * page));
}

} // namespace
